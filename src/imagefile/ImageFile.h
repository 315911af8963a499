// Reading and writing image files through the imaging platform's flat
// operations. Every failure is thrown (see checkStatus for the messages); no
// platform handle leaves the function that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fit/Fit.h"
#include "platform/Flat.h"
#include "platform/formats/OutputFormats.h"
#include "reduce/Image.h"
#include "reduce/Turn.h"

namespace korvanel::imagefile {

// The output formats and their table (platform/formats/OutputFormats.h), for
// the command line as for the save steps: names, extensions, MIME types,
// whether a format is text, stores the words themselves or defines C names,
// and the largest picture it describes. The command line reads them here, so
// it sees the formats as the steps that write them do, and nothing else of
// the platform's codecs.
using platform::CNames;
using platform::findOutputFormat;
using platform::holdsSize;
using platform::OutputFormat;
using platform::outputFormatNames;
using platform::OutputFormatRow;
using platform::sizeLimitText;
using platform::storesWords;

// A failed platform operation: what() is the status's fixed message, cause()
// what the platform could tell of why (empty when nothing more is known).
class ImagingError : public std::runtime_error {
 public:
  ImagingError(const char* message, std::string cause) : std::runtime_error(message), cause_(std::move(cause)) {}
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

// Returns for Status::Ok; throws an ImagingError (a std::runtime_error) with
// the status's fixed message for anything else.
void checkStatus(platform::Status status);

// What the colours of decoded pictures are converted to (see
// platform::GdiplusStartupInput): nothing unless convert; then sRGB, or the
// output profile's space when it holds an ICC profile.
struct ColourRequest {
  bool convert = false;
  std::vector<std::uint8_t> outputProfile;
};

// Whether an ICC profile can be converted to (an RGB profile of a display,
// an output device or a colour space): false, with why set, when it cannot;
// true also when the colour library is missing and nothing can be told
// (the conversion fails then, saying so).
bool outputProfileFits(const std::vector<std::uint8_t>& profile, std::string& why);

// The scope in which the imaging platform runs: started on construction
// (a failed start throws and leaves nothing to shut down), shut down on
// destruction.
class ImagingRuntime {
 public:
  ImagingRuntime();
  // With a pixel limit of its own (0: none), the processors one conversion
  // may keep busy (0: all) and the format decoded images are written in at
  // their own size (null: none, or they are fitted), and what their colours
  // are converted to (null: nothing), when it is the first runtime.
  explicit ImagingRuntime(std::uint64_t maxPixels, unsigned maxThreads = 0,
                          const platform::OutputFormatRow* sameSizeOutput = nullptr,
                          const ColourRequest* colours = nullptr);
  ~ImagingRuntime();
  ImagingRuntime(const ImagingRuntime&) = delete;
  ImagingRuntime& operator=(const ImagingRuntime&) = delete;

 private:
  std::uintptr_t token_ = 0;
};

// The source read last on this thread will not be opened again: its decoded
// picture is let go now rather than when the runtime ends.
void letGoOfSource();

// The processors each conversion may keep busy from now on (0: all), for a
// run whose conversions side by side share them.
void shareProcessors(unsigned perConversion);

// A pixel array from the imaging platform (GdipAlloc), for images of any
// size: a reduce::ArraySource. std::bad_alloc when none can be had.
boost::shared_array<unsigned char> runtimeArray(std::size_t bytes);

// How a picture is turned after it is read: upright as the file states
// (orient), then `after` (a rotation and a flip).
struct Turning {
  bool orient = false;
  reduce::Turn after = reduce::Turn::kNone;
};

// The whole turn for a file that states this orientation (EXIF's 1-8; any
// other value as 1).
reduce::Turn turnFor(const Turning& turning, unsigned statedOrientation);

// The whole input file as red, green, blue bytes, top row first, as stored
// (in the colours the runtime converts to); orientation (when given) is set
// to what the file states (getImageOrientation), otherColours (when given)
// to whether it describes colours other than sRGB (getImageColourSpace).
reduce::Image24 loadImage24(const wchar_t* path, unsigned* orientation = nullptr, bool* otherColours = nullptr);

// The same, its transparency laid onto the background (fit::layOnColour);
// pad marks the fully transparent pixels, one byte per pixel (empty when
// there are none).
reduce::Image24 loadImage24OnColour(const wchar_t* path, fit::Colour background, std::vector<std::uint8_t>& pad,
                                    unsigned* orientation = nullptr, bool* otherColours = nullptr);

// The input's alpha as stored, one byte per pixel (255 for an opaque source).
std::vector<std::uint8_t> loadAlpha(const wchar_t* path);

// The encoder whose MIME type is exactly the format's row's ("image/png",
// "image/bmp", ...); "Invalid image format." for a value outside the table.
platform::CLSID findEncoderClsid(OutputFormat format);

// The save functions pass the format's parameters (platform/formats/EncoderParameters.h)
// to the platform only when one differs from the default.

// Writes the R5G6B5 image.
void saveImage16(const reduce::Image16& image, const wchar_t* path, OutputFormat format,
                 const platform::EncoderParameters& parameters = {});

// Re-opens sourcePath as 32-bit ARGB, replaces every pixel's colour with the
// image's and keeps the source's alpha, then writes it.
void saveImageWithAlpha(const wchar_t* sourcePath, const reduce::Image24& image, const wchar_t* path,
                        OutputFormat format, const platform::EncoderParameters& parameters = {});

// Re-opens sourcePath as 32-bit ARGB and writes the image's words with the
// source's alpha as a second plane (RGB565A8), for the formats that store
// words. The same size checks and messages as saveImageWithAlpha.
void saveImage16WithAlpha(const wchar_t* sourcePath, const reduce::Image16& image, const wchar_t* path,
                          OutputFormat format, const platform::EncoderParameters& parameters = {});

// The input resampled to the request (fit/Fit.h); with withAlpha, its alpha
// too (padded transparent); otherwise, when the request flattens, laid onto
// the background once resampled. An opaque result marks its pad. Refused once the input's size is known, before
// its pixels are read: with "Error: Out of memory." an output of more pixels
// than the limit, or rows the run cannot hold; with "GDI+ returned an
// error." a side that follows the aspect beyond fit::kMaxSide, or an output
// larger than the format it is written in describes.
// The picture is fitted as turning turns it (the request names the turned
// picture's size); statedOrientation, when given, is set to what the file
// states, and otherColours as loadImage24 sets it. A turn other than a
// mirror holds the source's rows whole, within the same limits.
fit::FittedPicture loadFittedImage(const wchar_t* path, const fit::FitRequest& request, bool withAlpha,
                                   OutputFormat format, const Turning& turning = {},
                                   unsigned* statedOrientation = nullptr, bool* otherColours = nullptr);

// What a job asks of the picture it reads, step by step.
struct PictureRequest {
  Turning turning;                          // orientation, rotation, flip
  fit::FitRequest fitting;                  // the background, and the size to fit to
  bool alpha = false;                       // the alpha is written with the colours (-a)
  OutputFormat format = OutputFormat::Png;  // the format a fitted picture must fit in
  bool keepReading = false;                 // a frame of a sequence: the reading stays for the next frame
};

// One picture on its way through a job: its colours and their alpha together,
// then its words.
struct Picture {
  // Where the alpha to write is: none (an output without alpha); held here
  // (fitted, or turned with the colours); or still in the source as stored,
  // read again when the picture is written.
  enum class Alpha { kNone, kHeld, kInSource };

  reduce::Image24 colour;
  Alpha alphaKept = Alpha::kNone;
  std::vector<std::uint8_t> alpha;  // straight, one byte a pixel, when held
  // The pixels that show the background alone, one byte a pixel (empty when
  // none): the bars around a fitted picture, the transparent parts of one
  // laid onto the background. They reduce to one flat word.
  std::vector<std::uint8_t> pad;
  reduce::Image16 words;           // once reduced
  unsigned statedOrientation = 1;  // as the file states it (EXIF's 1-8)
  bool otherColours = false;       // the file describes colours other than sRGB's (left as stored or converted)
  // The turn still to be made on the whole picture; a fitted one was turned
  // as its rows arrived.
  reduce::Turn turnLeft = reduce::Turn::kNone;
  bool sourceKept = false;  // the platform holds the decoded source (a whole reading)
  bool keepReading = false;  // and keeps it, a frame of a sequence, for the next frame
};

// Decodes the file and does, as its rows arrive, every step of the request
// that a row allows: the colour step (the run's, ImagingRuntime's colour
// request, made where the platform hands the rows over), the transparency onto the background and, with a size, the turn
// and the fit (loadFittedImage: the source is never held whole, and a
// flattened picture is laid onto the background once resampled). Without a
// size the picture is read whole (loadImage24, loadImage24OnColour) and its
// turn is left to turnPicture.
Picture readPicture(const wchar_t* path, const PictureRequest& request);

// The turn left to make, on the whole picture, with its alpha (read from
// sourcePath first) and its pad. The source is let go first, unless the
// alpha is still to be read from it when the picture is written: the run then
// never holds three whole pictures.
void turnPicture(Picture& picture, const wchar_t* sourcePath);

// Encodes the words (or, for a format that does not store them, the colours
// with the alpha) and puts the file in place, as the format's row says:
// saveImage16, saveFittedWithAlpha, saveImage16WithAlpha or
// saveImageWithAlpha. The words go before the source is read again when
// they are not written.
void savePicture(Picture& picture, const wchar_t* sourcePath, const wchar_t* path, OutputFormat format,
                 const platform::EncoderParameters& parameters = {});

// Writes a fitted (or turned) picture with its alpha: for the formats that store words,
// the pass's words and the alpha as a second plane; otherwise the working
// colours (as the pass left them) with the alpha, as 32-bit ARGB.
void saveFittedWithAlpha(const reduce::Image24& working, const reduce::Image16& words,
                         const std::vector<std::uint8_t>& alpha, const wchar_t* path, OutputFormat format,
                         const platform::EncoderParameters& parameters = {});

// An animation's frames, one after the other (platform/Flat.h,
// openImageFrames): the file is read once and becomes the thread's reading;
// a still picture is one frame. The frames' size is set.
unsigned openFrames(const wchar_t* path, unsigned& width, unsigned& height);
// The next frame becomes what every loading of the path shows; returns how
// long it shows, in milliseconds (0 for a still picture).
unsigned selectNextFrame(const wchar_t* path);
// Throws "Error: Out of memory." when the run cannot hold this many bytes
// beside pictures of width x height.
void admitHeldBytes(unsigned width, unsigned height, std::uint64_t bytes);

// One frame's words as a multi-frame output keeps them: the 565 rows and,
// with alpha, the alpha plane after them, laid out as the platform's RGB565A8.
struct FrameWords {
  int width = 0;
  int height = 0;
  int stride = 0;
  bool alpha = false;
  unsigned delayMs = 0;
  std::unique_ptr<std::uint8_t[]> planes;
};
// The words as they are, and alpha (one byte a pixel; empty: none).
FrameWords keepFrameWords(const reduce::Image16& words, const std::vector<std::uint8_t>& alpha);
// Writes the frames (all of one size and kind) as one file of the format.
void saveFrames16(const std::vector<FrameWords>& frames, const wchar_t* path, OutputFormat format,
                  const platform::EncoderParameters& parameters = {});

}  // namespace korvanel::imagefile
