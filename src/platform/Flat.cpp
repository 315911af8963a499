// The flat operations over our own bitmaps and codecs. Nothing but a Status
// leaves this file: allocation failures and every other exception are caught
// at each operation's boundary.
#include "platform/Flat.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/Cause.h"
#include "platform/Codec.h"
#include "platform/Files.h"
#include "platform/PixelViews.h"
#include "platform/Sniff.h"
#include "text/ArgumentText.h"

namespace korvanel::platform {

// A bitmap: owned decoded pixels, or rows borrowed from the caller.
struct GpImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::kBgr24;
  PixelBuffer owned;  // empty for borrowed rows
  std::uint8_t* top = nullptr;
  std::ptrdiff_t stride = 0;

  bool fromFile = false;  // decoded from a file, whose identity follows
  FileIdentity identity;
  bool written = false;  // changed through a view since it was decoded

  bool locked = false;
  unsigned lockFlags = 0;
  Layout viewLayout = Layout::kBgr24;
  PixelBuffer viewBuffer;  // empty when the view is the bitmap's own rows

  ImageView view() const { return {width, height, layout, stride, top}; }
};

namespace {

// Start-ups not yet shut down. The platform keeps no other state.
std::atomic<int> runningCount{0};
constexpr std::uintptr_t kToken = 0x4B6F7276;

bool running() { return runningCount.load() > 0; }

// The last image with alpha decoded from a file and disposed of unchanged.
// Opening the same, untouched file again takes it instead of decoding again:
// the alpha-mode save re-opens the source it has just loaded. Anything that
// changes the file changes its identity, and the copy is not used.
struct RecentDecode {
  FileIdentity identity;
  DecodedImage image;
};
std::unique_ptr<RecentDecode> recentDecode;

// Encoders, identified by made-up but fixed 16-byte class ids.
struct EncoderEntry {
  CLSID clsid;
  CLSID format;
  std::wstring_view name;
  std::wstring_view description;
  std::wstring_view extensions;
  std::wstring_view mimeType;
  CodecStatus (*encode)(const ImageView&, ByteSink&);
};
const EncoderEntry kEncoders[] = {
    {{{0x4B, 0x76, 0x6C, 0x50, 0x4E, 0x47, 0x45, 0x6E, 0x63, 0x6F, 0x64, 0x65, 0x72, 0x00, 0x00, 0x01}},
     {{0x4B, 0x76, 0x6C, 0x50, 0x4E, 0x47, 0x46, 0x6F, 0x72, 0x6D, 0x61, 0x74, 0x00, 0x00, 0x00, 0x01}},
     L"Korvanel PNG encoder", L"PNG", L"*.PNG", L"image/png", &encodePng},
    {{{0x4B, 0x76, 0x6C, 0x42, 0x4D, 0x50, 0x45, 0x6E, 0x63, 0x6F, 0x64, 0x65, 0x72, 0x00, 0x00, 0x02}},
     {{0x4B, 0x76, 0x6C, 0x42, 0x4D, 0x50, 0x46, 0x6F, 0x72, 0x6D, 0x61, 0x74, 0x00, 0x00, 0x00, 0x02}},
     L"Korvanel BMP encoder", L"BMP", L"*.BMP;*.DIB", L"image/bmp", &encodeBmp},
};
constexpr unsigned kEncoderCount = sizeof(kEncoders) / sizeof(kEncoders[0]);

std::size_t encoderStringsSize() {
  std::size_t chars = 0;
  for (const EncoderEntry& e : kEncoders) {
    chars += e.name.size() + e.description.size() + e.extensions.size() + e.mimeType.size() + 4;
  }
  return chars * sizeof(wchar_t);
}

// A codec's failure as a status, with a plain cause when the codec gave none
// of its own.
Status statusOf(CodecStatus status) {
  switch (status) {
    case CodecStatus::kOk: break;
    case CodecStatus::kNotThisFormat: setFailureCause("not an image format Korvanel reads"); break;
    case CodecStatus::kCorrupt: setFailureCause("damaged image data"); break;
    case CodecStatus::kTruncated: setFailureCause("the image data ends early"); break;
    case CodecStatus::kUnsupported: setFailureCause("unsupported variant of the format"); break;
    case CodecStatus::kTooLarge: setFailureCause("image too large for this machine"); break;
    case CodecStatus::kOutOfMemory: setFailureCause("not enough memory"); break;
    case CodecStatus::kWriteFailed: setFailureCause("the output could not be written"); break;
  }
  switch (status) {
    case CodecStatus::kOk: return Status::Ok;
    case CodecStatus::kNotThisFormat: return Status::UnknownImageFormat;
    case CodecStatus::kCorrupt: return Status::CorruptData;
    case CodecStatus::kTruncated: return Status::TruncatedData;
    case CodecStatus::kUnsupported: return Status::NotImplemented;
    case CodecStatus::kTooLarge:
    case CodecStatus::kOutOfMemory: return Status::OutOfMemory;
    case CodecStatus::kWriteFailed: return Status::AccessDenied;
  }
  return Status::GenericError;
}

// Runs an operation's body, turning anything thrown into a status.
template <typename Body>
Status guarded(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  } catch (...) {
    return Status::GenericError;
  }
}

bool layoutOf(PixelFormat format, Layout& layout) {
  switch (format) {
    case PixelFormat24bppRGB: layout = Layout::kBgr24; return true;
    case PixelFormat32bppARGB: layout = Layout::kBgra32; return true;
    case PixelFormat16bppRGB565: layout = Layout::kRgb565; return true;
    default: return false;
  }
}

// Turns an owned, tightly packed 24-bit bitmap into a 32-bit opaque one in
// its own buffer. Pixels are moved from the last to the first, so no source
// byte is overwritten before it is read.
Status widenToBgra(GpImage& image) {
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (!fitsInMemory(pixels * 4)) return Status::OutOfMemory;
  if (!image.owned.grow(static_cast<std::size_t>(pixels * 4))) return Status::OutOfMemory;
  std::uint8_t* base = image.owned.data();
  for (std::uint64_t i = pixels; i-- > 0;) {
    const std::uint8_t* from = base + i * 3;
    std::uint8_t* to = base + i * 4;
    const std::uint8_t b = from[0], g = from[1], r = from[2];
    to[0] = b;
    to[1] = g;
    to[2] = r;
    to[3] = 255;
  }
  image.layout = Layout::kBgra32;
  image.top = base;
  image.stride = static_cast<std::ptrdiff_t>(image.width) * 4;
  return Status::Ok;
}

}  // namespace

Status GdiplusStartup(std::uintptr_t* token, const GdiplusStartupInput* input, void*) {
  if (token == nullptr || input == nullptr) return Status::InvalidParameter;
  if (input->GdiplusVersion != 1) return Status::InvalidParameter;
  ++runningCount;
  *token = kToken;
  return Status::Ok;
}

void GdiplusShutdown(std::uintptr_t token) {
  if (token != kToken) return;
  int count = runningCount.load();
  while (count > 0 && !runningCount.compare_exchange_weak(count, count - 1)) {
  }
  if (!running()) recentDecode.reset();
}

Status GdipCreateBitmapFromFile(const wchar_t* filename, GpBitmap** bitmap) {
  if (bitmap == nullptr) return Status::InvalidParameter;
  *bitmap = nullptr;
  if (!running()) return Status::WrongState;
  if (filename == nullptr) return Status::InvalidParameter;
  clearFailureCause();
  return guarded([&] {
    InputFile input;
    if (Status s = input.open(text::narrowArgument(filename)); s != Status::Ok) return s;
    DecodedImage decoded;
    if (recentDecode && recentDecode->identity == input.identity()) {
      decoded = std::move(recentDecode->image);
      recentDecode.reset();
    } else {
      recentDecode.reset();
      PixelBuffer bytes;
      std::size_t size = 0;
      if (Status s = input.readAll(bytes, size); s != Status::Ok) return s;
      if (Status s = statusOf(decodeImage(FileBytes(bytes.data(), size), decoded, bytes.mapped())); s != Status::Ok) {
        return s;
      }
    }

    auto image = std::make_unique<GpImage>();
    image->width = decoded.width;
    image->height = decoded.height;
    image->layout = decoded.layout;
    image->top = decoded.pixels.data();
    image->stride = static_cast<std::ptrdiff_t>(decoded.width) * bytesPerPixel(decoded.layout);
    image->owned = std::move(decoded.pixels);
    image->fromFile = true;
    image->identity = input.identity();
    *bitmap = image.release();
    return Status::Ok;
  });
}

Status GdipCreateBitmapFromScan0(int width, int height, int stride, PixelFormat format, std::uint8_t* scan0,
                                 GpBitmap** bitmap) {
  if (bitmap == nullptr) return Status::InvalidParameter;
  *bitmap = nullptr;
  if (!running()) return Status::WrongState;
  Layout layout;
  if (!layoutOf(format, layout) || width <= 0 || height <= 0 || scan0 == nullptr) return Status::InvalidParameter;
  const long long rowBytes = static_cast<long long>(width) * bytesPerPixel(layout);
  if (stride % 4 != 0 || (stride < 0 ? -static_cast<long long>(stride) : stride) < rowBytes) {
    return Status::InvalidParameter;
  }
  return guarded([&] {
    auto image = std::make_unique<GpImage>();
    image->width = static_cast<std::uint32_t>(width);
    image->height = static_cast<std::uint32_t>(height);
    image->layout = layout;
    image->top = scan0;
    image->stride = stride;
    *bitmap = image.release();
    return Status::Ok;
  });
}

Status GdipGetImageWidth(GpImage* image, unsigned* width) {
  if (image == nullptr || width == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  *width = image->width;
  return Status::Ok;
}

Status GdipGetImageHeight(GpImage* image, unsigned* height) {
  if (image == nullptr || height == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  *height = image->height;
  return Status::Ok;
}

Status GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, unsigned flags, PixelFormat format,
                          BitmapData* lockedData) {
  if (bitmap == nullptr || lockedData == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  if (bitmap->locked) return Status::ObjectBusy;
  if ((flags & (ImageLockModeRead | ImageLockModeWrite)) == 0) return Status::InvalidParameter;
  Layout viewLayout;
  if (!layoutOf(format, viewLayout)) return Status::InvalidParameter;
  // Only whole-image views are offered.
  if (rect != nullptr && (rect->X != 0 || rect->Y != 0 || rect->Width != static_cast<long long>(bitmap->width) ||
                          rect->Height != static_cast<long long>(bitmap->height))) {
    return Status::InvalidParameter;
  }
  const std::uint64_t viewRowBytes = static_cast<std::uint64_t>(bitmap->width) * bytesPerPixel(viewLayout);
  if (viewRowBytes > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) - 3) return Status::OutOfMemory;

  return guarded([&] {
    if (viewLayout == Layout::kBgra32 && bitmap->layout == Layout::kBgr24 && !bitmap->owned.empty()) {
      // An opaque bitmap of our own asked for 32 bits: widen it in place
      // (opaque alpha is what its 32-bit view shows anyway) instead of holding
      // a second, converted copy of the image beside it.
      if (Status s = widenToBgra(*bitmap); s != Status::Ok) return s;
    }
    std::uint8_t* scan0 = bitmap->top;
    std::ptrdiff_t stride = bitmap->stride;
    PixelBuffer converted;
    if (viewLayout != bitmap->layout) {
      // Converted views have rows padded to 4 bytes, as lock views always are.
      stride = static_cast<std::ptrdiff_t>((viewRowBytes + 3) & ~std::uint64_t{3});
      const std::uint64_t bytes = static_cast<std::uint64_t>(stride) * bitmap->height;
      if (!fitsInMemory(bytes)) return Status::OutOfMemory;
      converted = PixelBuffer::allocate(static_cast<std::size_t>(bytes));
      if (converted.empty()) return Status::OutOfMemory;
      // A write-only view starts undefined, as the caller fills it.
      if (flags & ImageLockModeRead) convertRows(bitmap->view(), viewLayout, converted.data(), stride);
      scan0 = converted.data();
    }
    if (stride > std::numeric_limits<int>::max() || stride < std::numeric_limits<int>::min()) {
      return Status::OutOfMemory;
    }
    bitmap->locked = true;
    bitmap->lockFlags = flags;
    if (flags & ImageLockModeWrite) bitmap->written = true;
    bitmap->viewLayout = viewLayout;
    bitmap->viewBuffer = std::move(converted);
    lockedData->Width = bitmap->width;
    lockedData->Height = bitmap->height;
    lockedData->Stride = static_cast<int>(stride);
    lockedData->PixelFormat = format;
    lockedData->Scan0 = scan0;
    lockedData->Reserved = 0;
    return Status::Ok;
  });
}

Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedData) {
  if (bitmap == nullptr || lockedData == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  if (!bitmap->locked) return Status::WrongState;
  if (bitmap->viewBuffer.empty() ? lockedData->Scan0 != bitmap->top
                                 : lockedData->Scan0 != bitmap->viewBuffer.data()) {
    return Status::InvalidParameter;
  }
  return guarded([&] {
    if (!bitmap->viewBuffer.empty() && (bitmap->lockFlags & ImageLockModeWrite)) {
      const ImageView view{bitmap->width, bitmap->height, bitmap->viewLayout, lockedData->Stride,
                           bitmap->viewBuffer.data()};
      convertRows(view, bitmap->layout, bitmap->top, bitmap->stride, /*keepAlpha=*/true);
    }
    bitmap->viewBuffer = PixelBuffer();
    bitmap->locked = false;
    return Status::Ok;
  });
}

Status GdipGetImageEncodersSize(unsigned* numEncoders, unsigned* size) {
  if (numEncoders == nullptr || size == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  *numEncoders = kEncoderCount;
  *size = static_cast<unsigned>(kEncoderCount * sizeof(ImageCodecInfo) + encoderStringsSize());
  return Status::Ok;
}

Status GdipGetImageEncoders(unsigned numEncoders, unsigned size, ImageCodecInfo* encoders) {
  if (encoders == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  const std::size_t needed = kEncoderCount * sizeof(ImageCodecInfo) + encoderStringsSize();
  if (numEncoders != kEncoderCount || size < needed) return Status::InvalidParameter;
  // Records first, then the strings they point to, all in the caller's buffer.
  auto* strings = reinterpret_cast<wchar_t*>(reinterpret_cast<unsigned char*>(encoders) +
                                             kEncoderCount * sizeof(ImageCodecInfo));
  const auto place = [&strings](std::wstring_view s) {
    const wchar_t* start = strings;
    std::memcpy(strings, s.data(), s.size() * sizeof(wchar_t));
    strings += s.size();
    *strings++ = L'\0';
    return start;
  };
  for (unsigned i = 0; i < kEncoderCount; ++i) {
    const EncoderEntry& e = kEncoders[i];
    ImageCodecInfo& info = encoders[i];
    info.Clsid = e.clsid;
    info.FormatID = e.format;
    info.CodecName = place(e.name);
    info.FormatDescription = place(e.description);
    info.FilenameExtension = place(e.extensions);
    info.MimeType = place(e.mimeType);
    info.Flags = 0;
    info.Version = 1;
  }
  return Status::Ok;
}

Status GdipSaveImageToFile(GpImage* image, const wchar_t* filename, const CLSID* clsidEncoder,
                           const EncoderParameters* encoderParams) {
  if (image == nullptr || filename == nullptr || clsidEncoder == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  if (encoderParams != nullptr) return Status::NotImplemented;
  if (image->locked) return Status::ObjectBusy;
  const EncoderEntry* encoder = nullptr;
  for (const EncoderEntry& e : kEncoders) {
    if (std::memcmp(e.clsid.bytes, clsidEncoder->bytes, sizeof(CLSID)) == 0) encoder = &e;
  }
  if (encoder == nullptr) return Status::InvalidParameter;
  clearFailureCause();
  return guarded([&] {
    OutputTarget file;
    if (Status s = file.open(text::narrowArgument(filename)); s != Status::Ok) return s;
    if (Status s = statusOf(encoder->encode(image->view(), file)); s != Status::Ok) return s;
    return file.commit();
  });
}

Status GdipDisposeImage(GpImage* image) {
  if (image == nullptr) return Status::InvalidParameter;
  if (running() && image->fromFile && !image->written && !image->locked && image->layout == Layout::kBgra32 &&
      !image->owned.empty()) {
    auto recent = std::make_unique<RecentDecode>();
    recent->identity = image->identity;
    recent->image.width = image->width;
    recent->image.height = image->height;
    recent->image.layout = image->layout;
    recent->image.pixels = std::move(image->owned);
    recentDecode = std::move(recent);
  }
  delete image;
  return Status::Ok;
}

}  // namespace korvanel::platform
