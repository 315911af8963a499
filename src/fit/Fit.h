// Fitting a picture to a display's size: where it lands (geometry, plain
// arithmetic) and the resampling itself (PictureFitter), between the decoded
// picture and the reduction.
//
// Resampling is done in linear light with alpha premultiplied: each source
// row is decoded from sRGB through a table and area-averaged on the fly into
// a picture at most a few times the output's size, which a Catmull-Rom cubic
// (stb_image_resize) then brings to the output size. So what is held
// follows the output, not the input: the rows can come straight from a
// decoder, one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "reduce/Image.h"
#include "reduce/Turn.h"

namespace korvanel::fit {

// The names CSS made familiar (object-fit), and ImageMagick's -resize rule.
// None and ScaleDown need both sides of the size (the command line refuses
// one side alone); given one, they follow it as the other modes do.
enum class FitMode {
  Contain,    // the whole picture inside the size, aspect kept, the rest padded
  Cover,      // fills the size, aspect kept, the overflow cropped around the centre
  Fill,       // exactly the size, aspect not kept
  Inside,     // aspect kept, no padding: the output is at most the size
  None,       // the picture at its own size, centred, padded or cropped to the size
  ScaleDown,  // as Contain, but never enlarged: a picture within the size is placed as None places it
};

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// The largest side a size may ask for, and that a side following the
// picture's aspect may reach: 16 bits, the widest side field of the device
// formats (LVGL 9's height). A format may hold less (LVGL 9's width: 32767,
// bound by its 16-bit row stride); its row in platform/formats/OutputFormats.h says
// so, and runs check it apart.
inline constexpr unsigned kMaxSide = 65535;

// The run's fit parameters, one value carried from the command line into the
// pipeline. width or height 0: that side follows from the other and the
// picture's aspect (then the mode makes no difference).
struct FitRequest {
  unsigned width = 0;
  unsigned height = 0;
  FitMode mode = FitMode::Contain;
  Colour background;  // the pad of an opaque output; alpha outputs pad transparent
  // An output without alpha shows the picture's transparency laid onto the
  // background (--background given); otherwise its colours are taken as
  // stored, whatever their alpha. Holds without a size too.
  bool flatten = false;

  bool requested() const { return width != 0 || height != 0; }
};

// A colour of straight alpha laid onto the background as browsers and design
// tools show it: mixed in sRGB code values, (c * a + b * (255 - a)) / 255,
// rounded to the nearest (never halfway: 255 is odd).
constexpr std::uint8_t layOnColour(unsigned colour, unsigned alpha, unsigned background) {
  return static_cast<std::uint8_t>((colour * alpha + background * (255 - alpha) + 127) / 255);
}

// Where the picture lands on the output canvas, and which part of the source
// it shows (in source pixels; cover crops, and none crops whole pixels where
// the picture is larger than the size; the other modes show it all). For a
// pad or a crop of an odd number of pixels, the odd one falls on the right or
// at the bottom.
struct Placement {
  unsigned canvasWidth = 0;
  unsigned canvasHeight = 0;
  unsigned left = 0;  // the resampled picture's rectangle on the canvas
  unsigned top = 0;
  unsigned width = 0;
  unsigned height = 0;
  double cropLeft = 0;
  double cropTop = 0;
  double cropWidth = 0;
  double cropHeight = 0;
};

// The placement for a source of this size (both at least 1). Each side is at
// least 1 pixel; a side that follows the aspect is rounded to the nearest
// pixel, and held to kMaxSide (see followingSide).
Placement placePicture(const FitRequest& request, unsigned sourceWidth, unsigned sourceHeight);

// For a request of one side: the other side as the source's aspect gives it,
// rounded to the nearest pixel, at least 1, before placePicture holds it to
// kMaxSide (where the aspect would be lost, so a run refuses it). 0 for a
// request of both sides.
std::uint64_t followingSide(const FitRequest& request, unsigned sourceWidth, unsigned sourceHeight);

// For a picture that is drawn rather than stored (SVG) at its own size of
// sourceWidth x sourceHeight: what to draw so that the fit is already done,
// the placed picture at its placed size (Placement's width and height; a
// cover's crop drawn away), which a PictureFitter with drawnAtSize then places
// as it is. Empty for the modes that place the picture at its own size (none,
// and scale-down within the size) and for a side beyond kMaxSide.
struct DrawnPlacement {
  unsigned width = 0;
  unsigned height = 0;
  double left = 0;  // where the source's top-left corner lands, in drawn pixels
  double top = 0;
  double scaleX = 1;  // drawn pixels per source pixel
  double scaleY = 1;
};
bool drawingFor(const FitRequest& request, unsigned sourceWidth, unsigned sourceHeight, DrawnPlacement& drawing);

// A fitted picture: the colours, and one straight alpha byte per pixel (same
// rows, no padding) when the source's alpha was asked for, else empty. An
// opaque picture marks its pad, the pixels that show the background alone
// (one byte per pixel, non-zero there; empty when there is none): the bars
// around the picture, and for a flattened one every pixel left fully
// transparent.
struct FittedPicture {
  reduce::Image24 colour;
  std::vector<std::uint8_t> alpha;
  std::vector<std::uint8_t> pad;
};

// Resamples a picture given row by row, top to bottom, each row width * 3
// bytes (blue, green, red) or width * 4 (blue, green, red, straight alpha),
// turned on the way if asked.
// Rows outside the part a cover crop shows are read and let go.
class PictureFitter {
 public:
  // withAlpha: the rows carry alpha, and the result keeps it (padded
  // transparent), unless the request flattens: then the result is laid onto
  // the background once resampled (alpha premultiplied, as a browser
  // scales a picture before it lays it on the page). preShrink false: the filter alone does the whole reduction
  // over the full-size linear picture (the reference the streamed path is
  // tested against; it holds the whole picture).
  //
  // turn: the picture fitted is the source turned, and sourceWidth and
  // sourceHeight are the turned picture's; the rows still come as stored
  // (rows of sourceHeight pixels when the turn swaps the sides). Each lands
  // where the turn takes it as it is summed, so a quarter turn holds no
  // more than an upright picture, and the result is the turned picture's,
  // to the byte.
  //
  // drawnAtSize: the rows were drawn at the size they are placed at (an SVG
  // drawn as drawingFor says), so they are placed as they are, with no
  // resampling.
  PictureFitter(const FitRequest& request, unsigned sourceWidth, unsigned sourceHeight, bool withAlpha,
                bool preShrink = true, reduce::Turn turn = reduce::Turn::kNone, bool drawnAtSize = false);
  ~PictureFitter();
  PictureFitter(const PictureFitter&) = delete;
  PictureFitter& operator=(const PictureFitter&) = delete;

  const Placement& placement() const;
  // What the fitter will hold at most, for the limits: the larger of the
  // area-averaged picture and the output in pixels, and all its working
  // memory in bytes (an estimate from above). Nothing is allocated before the
  // first row.
  std::uint64_t heldPixels() const;
  std::uint64_t heldBytes() const;

  void addRow(const std::uint8_t* row);
  // Once every row was given: the output picture. Throws std::logic_error
  // when rows are missing.
  FittedPicture finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvanel::fit
