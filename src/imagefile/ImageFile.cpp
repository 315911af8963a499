#include "imagefile/ImageFile.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "pixels/Swizzle.h"
#include "reduce/Turn.h"

namespace korvanel::imagefile {

using namespace korvanel::platform;

void checkStatus(Status status) {
  const char* message = nullptr;
  switch (status) {
    case Status::Ok:
      return;
    case Status::OutOfMemory:
      message = "Error: Out of memory.";
      break;
    case Status::FileNotFound:
      message = "Error: File not found.";
      break;
    case Status::AccessDenied:
      message = "Error: Could not write to file.";
      break;
    default:
      message = "GDI+ returned an error.";
      break;
  }
  throw ImagingError(message, lastFailureCause());
}

ImagingRuntime::ImagingRuntime() {
  GdiplusStartupInput input;  // version 1, no callback, nothing suppressed
  checkStatus(GdiplusStartup(&token_, &input, nullptr));
}

ImagingRuntime::ImagingRuntime(std::uint64_t maxPixels, unsigned maxThreads,
                               const platform::OutputFormatRow* sameSizeOutput, const ColourRequest* colours) {
  GdiplusStartupInput input;
  input.MaxPixels = maxPixels;
  input.MaxThreads = maxThreads;
  input.SameSizeOutput = sameSizeOutput;
  if (colours != nullptr && colours->convert) {
    input.ConvertColours = true;
    if (!colours->outputProfile.empty()) {
      input.OutputProfile = colours->outputProfile.data();
      input.OutputProfileSize = colours->outputProfile.size();
    }
  }
  checkStatus(GdiplusStartup(&token_, &input, nullptr));
}

ImagingRuntime::~ImagingRuntime() { GdiplusShutdown(token_); }

bool outputProfileFits(const std::vector<std::uint8_t>& profile, std::string& why) {
  const Status status = checkOutputProfile(profile.data(), profile.size());
  if (status == Status::Ok || status == Status::NotImplemented) return true;
  why = lastFailureCause();
  return false;
}

void shareProcessors(unsigned perConversion) { setConversionThreads(perConversion); }

void letGoOfSource() { endThisReading(); }

namespace {

// Disposes of the bitmap on every path; a null handle (creation failed) too,
// whose status is ignored like every dispose's.
class ScopedBitmap {
 public:
  ScopedBitmap() = default;
  ~ScopedBitmap() { GdipDisposeImage(bitmap_); }
  ScopedBitmap(const ScopedBitmap&) = delete;
  ScopedBitmap& operator=(const ScopedBitmap&) = delete;
  GpBitmap** out() { return &bitmap_; }
  GpBitmap* get() const { return bitmap_; }

 private:
  GpBitmap* bitmap_ = nullptr;
};

unsigned char* rowAt(const BitmapData& data, unsigned y) {
  return static_cast<unsigned char*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
}

}  // namespace

boost::shared_array<unsigned char> runtimeArray(std::size_t bytes) {
  auto* data = static_cast<unsigned char*>(GdipAlloc(bytes));
  if (data == nullptr) throw std::bad_alloc();
  return boost::shared_array<unsigned char>(data, [](unsigned char* p) { GdipFree(p); });
}

namespace {

// The input's working picture, made from a view of it in `format`:
// takeRow(view row, working row, width, height, y) fills each row, top first.
template <typename TakeRow>
reduce::Image24 loadWorkingPicture(const wchar_t* path, PixelFormat format, unsigned* orientation, bool* otherColours,
                                   TakeRow&& takeRow) {
  ScopedBitmap bitmap;
  checkStatus(GdipCreateBitmapFromFile(path, bitmap.out()));
  if (orientation != nullptr) checkStatus(getImageOrientation(bitmap.get(), orientation));
  if (otherColours != nullptr) checkStatus(getImageColourSpace(bitmap.get(), otherColours));

  unsigned width = 0;
  unsigned height = 0;
  GdipGetImageWidth(bitmap.get(), &width);
  GdipGetImageHeight(bitmap.get(), &height);

  if (width > static_cast<unsigned>(INT32_MAX) || height > static_cast<unsigned>(INT32_MAX)) throw std::bad_alloc();
  reduce::Image24 result(static_cast<int>(width), static_cast<int>(height), runtimeArray);

  BitmapData data{};
  checkStatus(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead, format, &data));
  // Row by row, so the view's padding is never copied.
  for (unsigned y = 0; y < height; ++y) {
    takeRow(rowAt(data, y), result.pixels.get() + static_cast<std::size_t>(y) * width * 3, width, height, y);
  }
  checkStatus(GdipBitmapUnlockBits(bitmap.get(), &data));
  return result;
}

// Blue, green, red and straight alpha laid onto the background as red,
// green, blue; true when some pixel is fully transparent.
bool layRowOnColour(const std::uint8_t* bgra, std::uint8_t* rgb, unsigned width, fit::Colour background) {
  bool transparent = false;
  for (unsigned x = 0; x < width; ++x, bgra += 4, rgb += 3) {
    const unsigned a = bgra[3];
    rgb[0] = fit::layOnColour(bgra[2], a, background.red);
    rgb[1] = fit::layOnColour(bgra[1], a, background.green);
    rgb[2] = fit::layOnColour(bgra[0], a, background.blue);
    transparent |= a == 0;
  }
  return transparent;
}

}  // namespace

reduce::Image24 loadImage24(const wchar_t* path, unsigned* orientation, bool* otherColours) {
  // The view holds blue, green, red, the working image red, green, blue.
  const pixels::RowFunction copyRow = pixels::swapRgb24Row();
  return loadWorkingPicture(
      path, PixelFormat24bppRGB, orientation, otherColours,
      [&](const std::uint8_t* in, std::uint8_t* out, unsigned width, unsigned, unsigned) { copyRow(in, out, width); });
}

reduce::Image24 loadImage24OnColour(const wchar_t* path, fit::Colour background, std::vector<std::uint8_t>& pad,
                                    unsigned* orientation, bool* otherColours) {
  // The 32-bit view: straight alpha, opaque where the picture has none. The
  // pad is marked once a pixel is found transparent: an opaque picture has none.
  pad.clear();
  return loadWorkingPicture(
      path, PixelFormat32bppARGB, orientation, otherColours,
      [&](const std::uint8_t* in, std::uint8_t* out, unsigned width, unsigned height, unsigned y) {
        if (!layRowOnColour(in, out, width, background)) return;
        if (pad.empty()) pad.assign(std::size_t{width} * height, 0);
        for (unsigned x = 0; x < width; ++x) {
          pad[std::size_t{y} * width + x] = in[4 * x + 3] == 0;
        }
      });
}

std::vector<std::uint8_t> loadAlpha(const wchar_t* path) {
  ScopedBitmap bitmap;
  checkStatus(GdipCreateBitmapFromFile(path, bitmap.out()));
  unsigned width = 0;
  unsigned height = 0;
  GdipGetImageWidth(bitmap.get(), &width);
  GdipGetImageHeight(bitmap.get(), &height);
  std::vector<std::uint8_t> alpha(std::size_t{width} * height);
  BitmapData data{};
  checkStatus(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data));
  for (unsigned y = 0; y < height; ++y) {
    const unsigned char* q = rowAt(data, y);
    for (unsigned x = 0; x < width; ++x) alpha[std::size_t{y} * width + x] = q[4 * x + 3];
  }
  checkStatus(GdipBitmapUnlockBits(bitmap.get(), &data));
  return alpha;
}

namespace {

const platform::EncoderParameters* parametersOrNone(const platform::EncoderParameters& parameters) {
  return parameters == platform::EncoderParameters{} ? nullptr : &parameters;
}

}  // namespace

CLSID findEncoderClsid(OutputFormat format) {
  const OutputFormatRow* row = findOutputFormat(format);
  if (row == nullptr) throw std::logic_error("Invalid image format.");
  const std::wstring_view mimeType = row->mimeType;

  unsigned count = 0;
  unsigned size = 0;
  checkStatus(GdipGetImageEncodersSize(&count, &size));
  // The records and the strings they point to share one buffer.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  auto* encoders = reinterpret_cast<ImageCodecInfo*>(buffer.get());
  checkStatus(GdipGetImageEncoders(count, size, encoders));

  for (unsigned i = 0; i < count; ++i) {
    // Exact code units, case included.
    if (encoders[i].MimeType != nullptr && mimeType == encoders[i].MimeType) return encoders[i].Clsid;
  }
  throw std::runtime_error("Specified encoder does not exist.");
}

void saveImage16(const reduce::Image16& image, const wchar_t* path, OutputFormat format,
                 const platform::EncoderParameters& parameters) {
  ScopedBitmap bitmap;
  checkStatus(GdipCreateBitmapFromScan0(image.width, image.height, image.stride, PixelFormat16bppRGB565,
                                        reinterpret_cast<std::uint8_t*>(image.pixels.get()), bitmap.out()));
  const CLSID encoder = findEncoderClsid(format);
  checkStatus(GdipSaveImageToFile(bitmap.get(), path, &encoder, parametersOrNone(parameters)));
}

void saveImageWithAlpha(const wchar_t* sourcePath, const reduce::Image24& image, const wchar_t* path,
                        OutputFormat format, const platform::EncoderParameters& parameters) {
  ScopedBitmap bitmap;
  checkStatus(GdipCreateBitmapFromFile(sourcePath, bitmap.out()));

  // The width is compared before the height is even asked for.
  unsigned width = 0;
  GdipGetImageWidth(bitmap.get(), &width);
  if (static_cast<long long>(width) != image.width) throw std::logic_error("Could not save file; dimension mismatch.");
  unsigned height = 0;
  GdipGetImageHeight(bitmap.get(), &height);
  if (static_cast<long long>(height) != image.height) throw std::logic_error("Could not save file; dimension mismatch.");

  BitmapData data{};
  checkStatus(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB,
                                 &data));
  const unsigned char* in = image.pixels.get();
  for (unsigned y = 0; y < height; ++y) {
    unsigned char* q = rowAt(data, y);
    // Colour from the working image, alpha (q[3]) as the source had it.
    pixels::swapRgb24IntoRgba32Row(in, q, width);
    in += std::size_t{width} * 3;
  }
  checkStatus(GdipBitmapUnlockBits(bitmap.get(), &data));

  const CLSID encoder = findEncoderClsid(format);
  checkStatus(GdipSaveImageToFile(bitmap.get(), path, &encoder, parametersOrNone(parameters)));
}

namespace {

// Writes the words with an alpha plane (RGB565A8), one buffer holding both
// planes as the platform lays them out: the words in the image's own rows,
// then an alpha byte per pixel in rows half as long. fillAlpha(alpha,
// alphaStride) writes the plane's rows (the padding byte of an odd row is cleared here).
template <typename FillAlpha>
void saveWordsWithAlphaPlane(const reduce::Image16& image, const wchar_t* path, OutputFormat format,
                             const platform::EncoderParameters& parameters, FillAlpha&& fillAlpha) {
  const std::size_t wordBytes = static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(image.height);
  const std::size_t alphaStride = static_cast<std::size_t>(image.stride) / 2;
  const std::size_t width = static_cast<std::size_t>(image.width);
  std::unique_ptr<std::uint8_t[]> planes(new std::uint8_t[wordBytes + alphaStride * static_cast<std::size_t>(image.height)]);
  std::uint8_t* alpha = planes.get() + wordBytes;
  if (alphaStride > width) {
    for (int y = 0; y < image.height; ++y) alpha[static_cast<std::size_t>(y) * alphaStride + width] = 0;
  }
  fillAlpha(alpha, alphaStride);

  // The words exactly as the pass wrote them: never re-packed from colours.
  std::memcpy(planes.get(), image.pixels.get(), wordBytes);
  ScopedBitmap bitmap;
  checkStatus(GdipCreateBitmapFromScan0(image.width, image.height, image.stride, PixelFormat24bppRGB565A8,
                                        planes.get(), bitmap.out()));
  const CLSID encoder = findEncoderClsid(format);
  checkStatus(GdipSaveImageToFile(bitmap.get(), path, &encoder, parametersOrNone(parameters)));
}

}  // namespace

void saveImage16WithAlpha(const wchar_t* sourcePath, const reduce::Image16& image, const wchar_t* path,
                          OutputFormat format, const platform::EncoderParameters& parameters) {
  saveWordsWithAlphaPlane(image, path, format, parameters, [&](std::uint8_t* alpha, std::size_t alphaStride) {
    ScopedBitmap source;
    checkStatus(GdipCreateBitmapFromFile(sourcePath, source.out()));
    unsigned width = 0;
    GdipGetImageWidth(source.get(), &width);
    if (static_cast<long long>(width) != image.width) {
      throw std::logic_error("Could not save file; dimension mismatch.");
    }
    unsigned height = 0;
    GdipGetImageHeight(source.get(), &height);
    if (static_cast<long long>(height) != image.height) {
      throw std::logic_error("Could not save file; dimension mismatch.");
    }
    BitmapData data{};
    checkStatus(GdipBitmapLockBits(source.get(), nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data));
    for (unsigned y = 0; y < height; ++y, alpha += alphaStride) {
      const unsigned char* q = rowAt(data, y);
      for (unsigned x = 0; x < width; ++x) alpha[x] = q[4 * x + 3];
    }
    checkStatus(GdipBitmapUnlockBits(source.get(), &data));
  });  // the source is let go before the output is encoded
}

namespace {

// Fits the rows the platform hands over. Nothing may be thrown through the
// platform: a failure is kept and thrown again once decodeImageRows returns.
// A turned picture is fitted as turned: the fitter sums each stored row where
// the turn takes it, so no turn holds the source.
struct FittingSink {
  const fit::FitRequest& request;
  bool withAlpha;
  const OutputFormatRow& output;
  const Turning& turning;
  unsigned* statedOrientation;
  std::optional<fit::PictureFitter> fitter = std::nullopt;
  std::exception_ptr failure = nullptr;
  unsigned stated = 1;
  bool* otherColours = nullptr;
  bool drawnAtSize = false;  // the decoder draws the picture as fitted (drawAt)

  static void orientation(void* context, unsigned orientation) {
    static_cast<FittingSink*>(context)->stated = orientation;
  }
  static void colourSpace(void* context, bool otherThanSrgb) {
    auto& self = *static_cast<FittingSink*>(context);
    if (self.otherColours != nullptr) *self.otherColours = otherThanSrgb;
  }

  // A drawn picture (SVG) is drawn at the size it is placed at, as turned:
  // then nothing is resampled. A cover's crop is centred, so it is the same
  // on the picture before the turn.
  static bool drawAt(void* context, unsigned width, unsigned height, Drawing* drawing) {
    auto& self = *static_cast<FittingSink*>(context);
    const bool swap = reduce::swapsSides(turnFor(self.turning, self.stated));
    fit::DrawnPlacement d;
    if (!fit::drawingFor(self.request, swap ? height : width, swap ? width : height, d)) return false;
    *drawing = swap ? Drawing{d.height, d.width, d.top, d.left, d.scaleY, d.scaleX}
                    : Drawing{d.width, d.height, d.left, d.top, d.scaleX, d.scaleY};
    self.drawnAtSize = true;
    return true;
  }

  static Status begin(void* context, unsigned sourceWidth, unsigned sourceHeight, std::uint64_t* heldBytes) {
    auto& self = *static_cast<FittingSink*>(context);
    try {
      if (self.statedOrientation != nullptr) *self.statedOrientation = self.stated;
      const reduce::Turn turn = turnFor(self.turning, self.stated);
      // The size as the fitter sees it: the picture turned.
      const bool swap = reduce::swapsSides(turn);
      const unsigned width = swap ? sourceHeight : sourceWidth;
      const unsigned height = swap ? sourceWidth : sourceHeight;
      const std::string source = "image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
      // Held to the largest side, the picture would be stretched.
      if (const std::uint64_t side = fit::followingSide(self.request, width, height); side > fit::kMaxSide) {
        const bool widthGiven = self.request.width != 0;
        throw ImagingError("GDI+ returned an error.",
                           source + " fitted to a " + (widthGiven ? "width" : "height") + " of " +
                               std::to_string(widthGiven ? self.request.width : self.request.height) + " would be " +
                               std::to_string(side) + " pixels " + (widthGiven ? "high" : "wide") +
                               ", above the largest side of " + std::to_string(fit::kMaxSide) +
                               " (give both sides of the size)");
      }
      self.fitter.emplace(self.request, width, height, self.withAlpha, true, turn, self.drawnAtSize);
      const fit::Placement& placed = self.fitter->placement();
      if (!holdsSize(self.output, placed.canvasWidth, placed.canvasHeight)) {
        throw ImagingError("GDI+ returned an error.", "the fitted picture of " + std::to_string(placed.canvasWidth) +
                                                          "x" + std::to_string(placed.canvasHeight) +
                                                          " pixels is too large: " + sizeLimitText(self.output));
      }
      // The limit applies to the pictures held (the output and the averaged
      // one), not to a source that passes a few rows at a time (the platform
      // weighs the rows it holds).
      const std::uint64_t pixels = self.fitter->heldPixels();
      const std::uint64_t limit = pixelLimit();
      if (limit != 0 && pixels > limit) {
        throw ImagingError("Error: Out of memory.", "the fitted picture is above the pixel limit of " +
                                                        std::to_string(limit) + " pixels");
      }
      *heldBytes = self.fitter->heldBytes();
      // Allocated once the platform has weighed them, with the first row.
      return Status::Ok;
    } catch (...) {
      self.failure = std::current_exception();
      return Status::GenericError;
    }
  }
  static Status row(void* context, const std::uint8_t* pixels) {
    auto& self = *static_cast<FittingSink*>(context);
    try {
      self.fitter->addRow(pixels);
      return Status::Ok;
    } catch (...) {
      self.failure = std::current_exception();
      return Status::GenericError;
    }
  }
};

}  // namespace

reduce::Turn turnFor(const Turning& turning, unsigned statedOrientation) {
  const bool known = statedOrientation >= 1 && statedOrientation <= 8;
  const reduce::Turn upright =
      turning.orient && known ? static_cast<reduce::Turn>(statedOrientation) : reduce::Turn::kNone;
  return reduce::thenTurn(upright, turning.after);
}

fit::FittedPicture loadFittedImage(const wchar_t* path, const fit::FitRequest& request, bool withAlpha,
                                   OutputFormat format, const Turning& turning, unsigned* statedOrientation,
                                   bool* otherColours) {
  const OutputFormatRow* output = findOutputFormat(format);
  if (output == nullptr) throw std::logic_error("Invalid image format.");
  // A flattened picture is fitted with its alpha, then laid onto the background.
  const bool rowsWithAlpha = withAlpha || request.flatten;
  FittingSink fitting{request, rowsWithAlpha, *output, turning, statedOrientation};
  fitting.otherColours = otherColours;
  const ImageRowSink sink{&fitting, &FittingSink::begin, &FittingSink::row, &FittingSink::orientation,
                          &FittingSink::colourSpace, &FittingSink::drawAt};
  const Status status = decodeImageRows(path, rowsWithAlpha ? PixelFormat32bppARGB : PixelFormat24bppRGB, &sink);
  if (fitting.failure) std::rethrow_exception(fitting.failure);
  checkStatus(status);
  return fitting.fitter->finish();
}

void saveFittedWithAlpha(const reduce::Image24& working, const reduce::Image16& words,
                         const std::vector<std::uint8_t>& alpha, const wchar_t* path, OutputFormat format,
                         const platform::EncoderParameters& parameters) {
  const std::size_t width = static_cast<std::size_t>(working.width);
  const std::size_t height = static_cast<std::size_t>(working.height);
  if (alpha.size() != width * height) throw std::logic_error("Could not save file; dimension mismatch.");
  if (storesWords(format)) {
    saveWordsWithAlphaPlane(words, path, format, parameters, [&](std::uint8_t* plane, std::size_t alphaStride) {
      for (std::size_t y = 0; y < height; ++y) std::memcpy(plane + y * alphaStride, &alpha[y * width], width);
    });
    return;
  }
  // Colours as the pass left them, with the fitted alpha, as 32-bit ARGB rows.
  std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[width * height * 4]);
  for (std::size_t i = 0; i < width * height; ++i) rows[4 * i + 3] = alpha[i];
  for (std::size_t y = 0; y < height; ++y) {
    pixels::swapRgb24IntoRgba32Row(working.pixels.get() + y * width * 3, rows.get() + y * width * 4,
                                   static_cast<unsigned>(width));
  }
  ScopedBitmap bitmap;
  checkStatus(GdipCreateBitmapFromScan0(working.width, working.height, working.width * 4, PixelFormat32bppARGB,
                                        rows.get(), bitmap.out()));
  const CLSID encoder = findEncoderClsid(format);
  checkStatus(GdipSaveImageToFile(bitmap.get(), path, &encoder, parametersOrNone(parameters)));
}

Picture readPicture(const wchar_t* path, const PictureRequest& request) {
  // Colour to sRGB comes first, on the rows as the platform hands them over
  // (the run's colour request), before the background or the fit sees them.
  Picture picture;
  picture.keepReading = request.keepReading;
  if (request.fitting.requested()) {
    fit::FittedPicture fitted = loadFittedImage(path, request.fitting, request.alpha, request.format, request.turning,
                                                &picture.statedOrientation, &picture.otherColours);
    picture.colour = std::move(fitted.colour);
    picture.alpha = std::move(fitted.alpha);
    picture.pad = std::move(fitted.pad);
    picture.alphaKept = request.alpha ? Picture::Alpha::kHeld : Picture::Alpha::kNone;
    return picture;
  }
  picture.colour = request.fitting.flatten
                       ? loadImage24OnColour(path, request.fitting.background, picture.pad, &picture.statedOrientation,
                                             &picture.otherColours)
                       : loadImage24(path, &picture.statedOrientation, &picture.otherColours);
  picture.sourceKept = true;
  picture.alphaKept = request.alpha ? Picture::Alpha::kInSource : Picture::Alpha::kNone;
  picture.turnLeft = turnFor(request.turning, picture.statedOrientation);
  return picture;
}

void turnPicture(Picture& picture, const wchar_t* sourcePath) {
  const reduce::Turn turn = picture.turnLeft;
  // The alpha turns with the colours: it is read from the source first.
  if (turn != reduce::Turn::kNone && picture.alphaKept == Picture::Alpha::kInSource) {
    picture.alpha = loadAlpha(sourcePath);
    picture.alphaKept = Picture::Alpha::kHeld;
  }
  if (picture.sourceKept && !picture.keepReading && picture.alphaKept != Picture::Alpha::kInSource) {
    letGoOfSource();
    picture.sourceKept = false;
  }
  if (turn == reduce::Turn::kNone) return;
  const auto width = static_cast<unsigned>(picture.colour.width);
  const auto height = static_cast<unsigned>(picture.colour.height);
  picture.alpha = reduce::turnPlane(picture.alpha, width, height, turn);
  picture.pad = reduce::turnPlane(picture.pad, width, height, turn);
  picture.colour = reduce::turnImage(picture.colour, turn, runtimeArray);
  picture.turnLeft = reduce::Turn::kNone;
}

void savePicture(Picture& picture, const wchar_t* sourcePath, const wchar_t* path, OutputFormat format,
                 const platform::EncoderParameters& parameters) {
  switch (picture.alphaKept) {
    case Picture::Alpha::kNone:
      saveImage16(picture.words, path, format, parameters);
      return;
    case Picture::Alpha::kHeld:
      saveFittedWithAlpha(picture.colour, picture.words, picture.alpha, path, format, parameters);
      return;
    case Picture::Alpha::kInSource:
      // The words themselves, beside the source's alpha: the working colours
      // of the last row and column may pack to other words than the pass wrote.
      if (storesWords(format)) {
        saveImage16WithAlpha(sourcePath, picture.words, path, format, parameters);
        return;
      }
      // The chosen colours are in the working picture: the words are not
      // written, and their image goes before the source is read again.
      picture.words = reduce::Image16();
      saveImageWithAlpha(sourcePath, picture.colour, path, format, parameters);
      return;
  }
}

unsigned openFrames(const wchar_t* path, unsigned& width, unsigned& height) {
  unsigned count = 0;
  checkStatus(openImageFrames(path, &count, &width, &height));
  return count;
}

unsigned selectNextFrame(const wchar_t* path) {
  unsigned delay = 0;
  checkStatus(platform::selectNextFrame(path, &delay));
  return delay;
}

void admitHeldBytes(unsigned width, unsigned height, std::uint64_t bytes) {
  checkStatus(platform::admitHeldBytes(width, height, bytes));
}

FrameWords keepFrameWords(const reduce::Image16& words, const std::vector<std::uint8_t>& alpha) {
  FrameWords frame;
  frame.width = words.width;
  frame.height = words.height;
  frame.stride = words.stride;
  frame.alpha = !alpha.empty();
  const std::size_t width = static_cast<std::size_t>(words.width);
  const std::size_t height = static_cast<std::size_t>(words.height);
  if (frame.alpha && alpha.size() != width * height) throw std::logic_error("Could not save file; dimension mismatch.");
  const std::size_t wordBytes = static_cast<std::size_t>(words.stride) * height;
  const std::size_t alphaStride = static_cast<std::size_t>(words.stride) / 2;
  frame.planes.reset(new std::uint8_t[wordBytes + (frame.alpha ? alphaStride * height : 0)]);
  std::memcpy(frame.planes.get(), words.pixels.get(), wordBytes);
  if (frame.alpha) {
    std::uint8_t* plane = frame.planes.get() + wordBytes;
    for (std::size_t y = 0; y < height; ++y) {
      std::memcpy(plane + y * alphaStride, &alpha[y * width], width);
      if (alphaStride > width) plane[y * alphaStride + width] = 0;
    }
  }
  return frame;
}

void saveFrames16(const std::vector<FrameWords>& frames, const wchar_t* path, OutputFormat format,
                  const platform::EncoderParameters& parameters) {
  std::vector<std::unique_ptr<ScopedBitmap>> bitmaps;
  std::vector<GpImage*> images;
  std::vector<std::uint32_t> delays;
  for (const FrameWords& frame : frames) {
    bitmaps.push_back(std::make_unique<ScopedBitmap>());
    checkStatus(GdipCreateBitmapFromScan0(frame.width, frame.height, frame.stride,
                                          frame.alpha ? PixelFormat24bppRGB565A8 : PixelFormat16bppRGB565,
                                          frame.planes.get(), bitmaps.back()->out()));
    images.push_back(bitmaps.back()->get());
    delays.push_back(frame.delayMs);
  }
  const CLSID encoder = findEncoderClsid(format);
  checkStatus(saveFramesToFile(images.data(), delays.data(), static_cast<unsigned>(images.size()), path, &encoder,
                               parametersOrNone(parameters)));
}

}  // namespace korvanel::imagefile
