// The one internal signature every codec follows. Decoders turn a whole file's
// bytes into a DecodedImage; encoders turn an ImageView into bytes on a sink.
// Codecs never print, never throw and never let a longjmp out: every library
// error becomes a CodecStatus, which Flat.cpp turns into a Status.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/formats/CodecStatus.h"
#include "platform/Flat.h"
#include "platform/formats/EncoderParameters.h"
#include "platform/memory/Budget.h"
#include "platform/image/Pixels.h"
#include "platform/ThreadAllowance.h"
#include "text/CNames.h"

namespace korvanel::platform {

// How the stored rows are to be turned to show the picture upright, as EXIF's
// orientation tag (274) numbers it: 1 as stored, 6 turned a quarter
// clockwise (a phone held upright), and so on. Any other value a file holds
// reads as kIdentity.
enum class Orientation : std::uint8_t {
  kIdentity = 1,
  kFlipHorizontal = 2,
  kRotate180 = 3,
  kFlipVertical = 4,
  kTranspose = 5,
  kRotate90Cw = 6,
  kAntiTranspose = 7,
  kRotate90Ccw = 8,
};

// PNG's own colour chunks as stored; each absent when the file has none.
struct PngColourChunks {
  std::optional<std::uint8_t> srgbIntent;  // sRGB: the rendering intent, 0-3
  std::optional<std::uint32_t> gamma;      // gAMA: the encoding exponent * 100,000 (45455 for 1/2.2)
  // cHRM, each * 100,000: the white point's x and y, then red's, green's, blue's.
  std::optional<std::array<std::uint32_t, 8>> chromaticities;
};

// The colours the file stores its pixels in, which decide the profiles that
// apply to them: grey and CMYK sources are decoded to B, G, R like the rest.
// kOther for stored values no profile describes as decoded (a TIFF's grey
// stored white-is-zero, whose values the decoder inverts).
enum class StoredColours : std::uint8_t { kRgb, kGrey, kCmyk, kOther };

// What a file states about its pixels beside them. Decoders fill in what the
// format carries and apply none of it: the pixels stay as stored, and the
// image's width and height are the stored size (before any turn).
// Anything damaged or oversized is left out, never a failure; only memory
// the run cannot give fails the decode, as it would for the pixels.
struct FileFacts {
  Orientation orientation = Orientation::kIdentity;
  // The ICC profile's bytes as embedded (JPEG APP2, PNG iCCP inflated, WebP
  // ICCP, TIFF tag 34675); empty when there is none.
  std::vector<std::uint8_t> iccProfile;
  PngColourChunks png;
  StoredColours colours = StoredColours::kRgb;
  // The frames the file declares (PNG's acTL, WebP's ANMF chunks); the
  // pixels are the first frame's (PNG's image data). 0 where the format
  // declares no count ahead of its frames: GIF, and TIFF, whose pages are
  // chained one directory to the next.
  std::uint32_t frameCount = 1;
  // QOI's colour space byte as stored (0: sRGB with linear alpha, 1: all
  // channels linear), not applied.
  std::optional<std::uint8_t> qoiColourSpace;
};

// The most of an ICC profile that is kept: real ones stay well under a
// megabyte; a larger one is left out.
inline constexpr std::size_t kMaxIccProfileBytes = std::size_t{4} << 20;

// A profile within that bound is held like the pixels: one the budget
// cannot hold fails the decode (kOutOfMemory) rather than leaving the file
// without it, so that what a file states never depends on the run.
inline CodecStatus admitProfile(std::uint64_t bytes, const Budget& budget = Budget::current()) {
  return fitsInMemory(bytes, budget) ? CodecStatus::kOk : CodecStatus::kOutOfMemory;
}

// A decoded image: rows top-down, tightly packed (width * bytesPerPixel each).
// Decoders produce kBgr24 for opaque sources and kBgra32 when the source
// carries alpha (straight, as stored).
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::kBgr24;
  PixelBuffer pixels;
  FileFacts facts;

  std::uint8_t* row(std::uint32_t y) const {
    return pixels.data() + static_cast<std::size_t>(y) * width * bytesPerPixel(layout);
  }
  ImageView view() const {
    return {width, height, layout, static_cast<std::ptrdiff_t>(width) * bytesPerPixel(layout), pixels.data()};
  }
};

// Sets the size and layout and allocates the pixels, once the budget admits
// the image (Budget::admitImageWhenRoom, which may wait for the jobs beside
// this one): kTooLarge, with the cause set, for an image above the pixel
// limit or a run that would need more memory than this process may use;
// nothing is allocated then. kOutOfMemory when the allocation itself fails;
// kCorrupt for a zero width or height. With zeroed, every byte reads 0
// (transparent black) without being written.
CodecStatus allocateImage(DecodedImage& image, std::uint64_t width, std::uint64_t height, Layout layout,
                          const Budget& budget, bool zeroed = false);
// The same within the run's budget (Budget::current()).
CodecStatus allocateImage(DecodedImage& image, std::uint64_t width, std::uint64_t height, Layout layout,
                          bool zeroed = false);

// Names a decoder's failure in the format's words ("BMP data ends early")
// when the codec set no cause of its own; returns the status.
CodecStatus describeFailure(CodecStatus status, const char* format);

// Receives a decoder's rows as they are decoded, so that the image need not
// be held whole: top row first, in the layout begin names (kBgr24 or
// kBgra32, straight alpha). Anything but kOk from a call stops the decoder,
// which returns that status.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Once, before begin: what the decoder itself holds while it hands the rows
  // over, for the run's limits: rows, its row buffers, counted in rows of the
  // image's width; bytes, all its memory that follows the image's size. A
  // sink that weighs them does so in begin.
  virtual void decoderHolds(std::uint64_t rows, std::uint64_t bytes) {
    static_cast<void>(rows);
    static_cast<void>(bytes);
  }
  // Once, before decoderHolds, from a decoder that draws the picture (SVG)
  // and so can draw it at any size, with its own size: a sink that will
  // resample it answers with the drawing it wants instead (Flat.h), and the
  // decoder hands over that. Empty: its own size.
  virtual std::optional<Drawing> drawAt(std::uint32_t width, std::uint32_t height) {
    static_cast<void>(width);
    static_cast<void>(height);
    return std::nullopt;
  }
  // Once, with the image's size and what the file states about it, before
  // any row.
  virtual CodecStatus begin(std::uint32_t width, std::uint32_t height, Layout layout, const FileFacts& facts) = 0;
  virtual CodecStatus row(const std::uint8_t* pixels) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not be written; the encoder then stops.
  virtual bool write(const void* data, std::size_t size) = 0;
};

using FileBytes = std::span<const std::uint8_t>;

struct ColourTarget;  // colour/Colour.h

// Every decoder works within the budget it is handed (Budget.h): the run's
// when none is, as a call from a test or a fuzz target leaves it. The flat
// operations hand in the run's budget, measured at start-up.
//
// With releaseConsumed, the file's bytes are given back to the system as the
// decoder passes them (they read as zeros afterwards): only for a whole,
// page-aligned mapping the caller no longer needs, such as a large file read
// by the platform. A large PNG then never holds its file and its pixels at once.
CodecStatus decodePng(FileBytes file, DecodedImage& out, bool releaseConsumed = false,
                      const Budget& budget = Budget::current());
CodecStatus decodeJpeg(FileBytes file, DecodedImage& out, const Budget& budget = Budget::current());
CodecStatus decodeGif(FileBytes file, DecodedImage& out, const Budget& budget = Budget::current());
// The rows of a JPEG to a sink as libjpeg yields them. The pixel limit is the
// sink's to apply; a multi-scan file, whose coefficients libjpeg holds whole,
// is admitted by the budget first.
CodecStatus decodeJpegRows(FileBytes file, RowSink& sink, const Budget& budget = Budget::current());
// The same two, a CMYK file that carries a CMYK profile having its inks
// converted through it to the target (colour/Colour.h); every other file's
// rows are as stored, for the caller to convert (convertColours).
CodecStatus decodeJpegInColours(FileBytes file, DecodedImage& out, const ColourTarget& colours,
                                const Budget& budget = Budget::current());
CodecStatus decodeJpegRowsInColours(FileBytes file, RowSink& sink, const ColourTarget& colours,
                                    const Budget& budget = Budget::current());
// The rows of a PNG to a sink as libspng yields them; an interlaced file,
// whose rows are only final after its last pass, is decoded whole first.
CodecStatus decodePngRows(FileBytes file, RowSink& sink, const Budget& budget = Budget::current());
CodecStatus decodeTiff(FileBytes file, DecodedImage& out, const Budget& budget = Budget::current());
CodecStatus decodeWebp(FileBytes file, DecodedImage& out, const Budget& budget = Budget::current());
CodecStatus decodeBmp(FileBytes file, DecodedImage& out, const Budget& budget = Budget::current());
CodecStatus decodeIco(FileBytes file, DecodedImage& out, const Budget& budget = Budget::current());
// Netpbm: PBM, PGM, PPM (P1-P6) and PAM (P7).
CodecStatus decodePnm(FileBytes file, DecodedImage& out, const Budget& budget = Budget::current());
CodecStatus decodeQoi(FileBytes file, DecodedImage& out, const Budget& budget = Budget::current());
// TGA has no signature: whether the bytes end in the TGA 2.0 footer or start
// with a header a TGA writer makes. decodeTga is kNotThisFormat otherwise.
bool looksLikeTga(FileBytes file);
CodecStatus decodeTga(FileBytes file, DecodedImage& out, const Budget& budget = Budget::current());
// An SVG document through librsvg (opened when the first one arrives), drawn
// at its own size: its width and height at 96 dpi, or its viewBox, rounded
// up; always kBgra32 (the page is transparent). Nothing outside the bytes is
// read: a reference to a file or URL draws as missing; data: URLs are drawn.
CodecStatus decodeSvg(FileBytes file, DecodedImage& out, const Budget& budget = Budget::current());
// The same, drawn as the sink's drawAt asks, its rows to the sink.
CodecStatus decodeSvgRows(FileBytes file, RowSink& sink, const Budget& budget = Budget::current());
// HEIC and AVIF through libheif (opened when the first one arrives): the
// primary image with its alpha and ICC profile, 10 and 12 bits to the
// nearest 8-bit value. Its turn (irot, imir) is left to the orientation
// fact; a file that crops (clap) is decoded as libheif shows it, cropped and
// turned, with orientation 1.
CodecStatus decodeHeif(FileBytes file, DecodedImage& out, const Budget& budget = Budget::current());
// JPEG XL through libjxl (opened when the first one arrives): the first frame
// at 8 bits (rounded by libjxl), its alpha straight, an embedded ICC profile
// and the header's orientation as facts, the rows as stored.
CodecStatus decodeJxl(FileBytes file, DecodedImage& out, const Budget& budget = Budget::current());

// The frames of an animation as a player shows them, one after the other:
// each composed on one canvas of the animation's screen (the frame drawn over
// what the one before left, after its disposal), so that only the canvas and
// the frame being drawn are ever held. next draws the next frame onto canvas,
// which the first call allocates (kBgra32, transparent black) and later calls
// must be handed back unchanged; delayMs is then how long it shows, in
// milliseconds, where a delay of 10 ms or less is 100 ms, as browsers show it.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The frames the file holds, known before any is drawn (at least 2).
  virtual std::uint32_t frameCount() const = 0;
  virtual CodecStatus next(DecodedImage& canvas, std::uint32_t& delayMs) = 0;
};

// How long a frame shows: a delay of 10 ms or less is shown for 100 ms, as
// browsers do (GIF writers put 0 or 1 hundredth for "as fast as possible").
inline std::uint32_t shownDelay(std::uint64_t milliseconds) {
  if (milliseconds <= 10) return 100;
  return milliseconds > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(milliseconds);
}

// The animation in a GIF, WebP or APNG file, whose bytes must outlive the
// source. kOk with a null source for a file of a single frame (a still
// picture, or an animation of one frame), which decodeImage shows whole; a
// failure only where the file is refused outright. The first frame is the
// picture decodeImage gives (which also tells a damaged first frame).
CodecStatus openGifFrames(FileBytes file, std::unique_ptr<FrameSource>& source);
CodecStatus openWebpFrames(FileBytes file, std::unique_ptr<FrameSource>& source);
CodecStatus openPngFrames(FileBytes file, std::unique_ptr<FrameSource>& source);

// What an encoder may know of where its bytes go, and what the run lets it use.
struct EncoderContext {
  explicit EncoderContext(std::string_view name, const EncoderParameters& options = {},
                          const ThreadAllowance* allowance = nullptr)
      : baseName(name), parameters(options), threads(allowance) {}

  // The output file's name without its folders and its last extension
  // ("logo" for "art/logo.c"); empty when the output has no name of its own
  // (standard output).
  std::string_view baseName;
  // The format's options (all defaults when the save passed none).
  EncoderParameters parameters;
  // The threads the run allows one conversion (null: all the machine has).
  // They change how fast an encoder is, never its bytes.
  const ThreadAllowance* threads;
};

// kRgb565 is written as 8-bit RGB with each field widened (pixels::widenField) and an
// sBIT of 5, 6, 5; kBgra32 as 8-bit RGBA; kBgr24 as 8-bit RGB.
CodecStatus encodePng(const ImageView& image, ByteSink& out);
// The same, a large image compressed by the threads the context allows.
CodecStatus encodePng(const ImageView& image, ByteSink& out, const EncoderContext& context);
// kRgb565 as 16 bpp BI_BITFIELDS; kBgra32 as 32 bpp with an alpha mask; kBgr24 as 24 bpp BI_RGB.
CodecStatus encodeBmp(const ImageView& image, ByteSink& out);

// The R5G6B5 words of a kRgb565 image alone, top row first, no header and no
// row padding: width * height * 2 bytes, low byte first (Le) or high byte
// first (Be). With an alpha plane, its bytes follow the words (RGB565A8):
// width * height * 3 bytes in all. Other layouts are kUnsupported.
CodecStatus encodeRaw565Le(const ImageView& image, ByteSink& out);
CodecStatus encodeRaw565Be(const ImageView& image, ByteSink& out);
// The same words as C source: a uint16_t array named after the output (see
// cArrayName), with an alpha plane a second, uint8_t array NAME_alpha; in
// program memory on AVR, behind an include guard. The Swapped form holds each
// word with its bytes exchanged, so that the array's bytes in a little-endian
// memory are the big-endian words an SPI panel takes.
CodecStatus encodeCArray(const ImageView& image, ByteSink& out, const EncoderContext& context);
CodecStatus encodeCArraySwapped(const ImageView& image, ByteSink& out, const EncoderContext& context);
// LVGL 9's binary image file: its 12-byte header (magic 0x19, colour format
// RGB565 or RGB565A8, flags, width, height, stride; little-endian), then the
// bytes encodeRaw565Le writes.
// With swappedWords, the words high byte first under RGB565_SWAPPED (0x1B);
// LVGL 9 has no such form of RGB565A8, so an alpha plane is then refused.
CodecStatus encodeLvglBin(const ImageView& image, ByteSink& out, const EncoderParameters& parameters = {});
// A C file an LVGL 9 project compiles as it is: one byte array NAME_map with
// the words (low byte first) and the alpha plane after them, and the public
// const lv_image_dsc_t NAME that describes it.
CodecStatus encodeLvglC(const ImageView& image, ByteSink& out, const EncoderContext& context);
// LVGL 8's image forms, 16-bit colour (LV_COLOR_DEPTH 16): a 4-byte header
// (colour format, width and height of at most 2047), then TRUE_COLOR words or,
// with an alpha plane, TRUE_COLOR_ALPHA's three bytes a pixel (the word, then
// its alpha). The C file holds both byte orders, LV_COLOR_16_SWAP choosing one
// when the project compiles it; the binary file the words low byte first, or
// with swappedWords high byte first (for LV_COLOR_16_SWAP).
CodecStatus encodeLvgl8C(const ImageView& image, ByteSink& out, const EncoderContext& context);
CodecStatus encodeLvgl8Bin(const ImageView& image, ByteSink& out, const EncoderParameters& parameters = {});
// Frames of one size as one file, each frame as the format's encoder above
// writes a picture alone. The raw words: the frames back to back, each
// frame's alpha plane after its words. The LVGL 9 binary image: each frame a
// whole image with its header, back to back. The C arrays: NAME[NAME_FRAMES]
// [NAME_WIDTH * NAME_HEIGHT] (and NAME_alpha alike), with the frames' delays
// in NAME_DELAYS_MS, all in program memory on AVR. LVGL 9's C image: one
// descriptor a frame and the array NAME_frames of them for lv_animimg, with
// the sequence's whole duration.
CodecStatus encodeRaw565Frames(std::span<const ImageView> frames, ByteSink& out, bool bigEndian);
CodecStatus encodeLvglBinFrames(std::span<const ImageView> frames, ByteSink& out, const EncoderParameters& parameters);
CodecStatus encodeCArrayFrames(std::span<const ImageView> frames, std::span<const std::uint32_t> delaysMs,
                               ByteSink& out, const EncoderContext& context, bool swapped);
CodecStatus encodeLvglCFrames(std::span<const ImageView> frames, std::span<const std::uint32_t> delaysMs, ByteSink& out,
                              const EncoderContext& context);
// The C identifier for an output's base name, by the one rule of the tool's
// C files (text/CNames.h).
using text::cArrayName;

}  // namespace korvanel::platform
