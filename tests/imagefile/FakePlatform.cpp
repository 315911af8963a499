// The imaging platform's flat operations over scripted in-memory files. See
// FakePlatform.h. Linked into the image-file tests instead of the real platform.
#include "FakePlatform.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>

namespace korvanel::platform {

// A fake bitmap: either opened from a scripted file (its pixels are owned
// here) or made over the caller's 16-bit rows (borrowed, as the real one does).
struct GpImage {
  // Selects which half of the struct holds the picture: true means rows, with pixels left empty;
  // false means pixels, with rows unused.
  bool fromScan0 = false;
  unsigned width = 0;
  unsigned height = 0;
  // Row by row from the top, so (x, y) is at y * width + x. This order holds even when bottomUp is
  // set, which changes only the locked view.
  std::vector<fake::Bgra> pixels;
  int rowPadding = 0;
  bool bottomUp = false;
  fake::Scan0Call rows;

  // The current lock, if any.
  bool locked = false;
  // Kept from the lock so that the unlock can tell whether to copy the view back, and in which
  // format.
  unsigned lockFlags = 0;
  PixelFormat lockFormat = 0;
  std::vector<std::uint8_t> view;
  void* viewScan0 = nullptr;
};

namespace fake {
namespace {

// A function-local static is built on first use, so a test's static initialiser can reach it. The
// encoder list is filled by reset().
FakeState& theState() {
  static FakeState s;
  return s;
}

// Logs the call and returns the status injected into it, if any.
std::optional<Status> enter(Op op) {
  // The call is logged and counted before any failure is looked up, so failed calls show in the
  // log too. The second half of a failOn entry is the call number, counted from 1, or 0 for every
  // call: with 2, the first call passes, the second gets the status and the third passes.
  FakeState& s = state();
  s.calls.push_back(opName(op));
  const int n = ++s.callCount[op];
  const auto it = s.failOn.find(op);
  if (it != s.failOn.end() && (it->second.second == 0 || it->second.second == n)) return it->second.first;
  return std::nullopt;
}

// Zero marks a format the fake cannot lock; GdipBitmapLockBits turns it into InvalidParameter.
unsigned bytesFor(PixelFormat format) {
  if (format == PixelFormat24bppRGB) return 3;
  if (format == PixelFormat32bppARGB) return 4;
  return 0;
}

}  // namespace

const char* opName(Op op) {
  switch (op) {
    case Op::kStartup: return "GdiplusStartup";
    case Op::kShutdown: return "GdiplusShutdown";
    case Op::kCreateFromFile: return "GdipCreateBitmapFromFile";
    case Op::kCreateFromScan0: return "GdipCreateBitmapFromScan0";
    case Op::kGetWidth: return "GdipGetImageWidth";
    case Op::kGetHeight: return "GdipGetImageHeight";
    case Op::kLock: return "GdipBitmapLockBits";
    case Op::kUnlock: return "GdipBitmapUnlockBits";
    case Op::kEncodersSize: return "GdipGetImageEncodersSize";
    case Op::kEncoders: return "GdipGetImageEncoders";
    case Op::kSave: return "GdipSaveImageToFile";
    case Op::kDispose: return "GdipDisposeImage";
  }
  return "?";
}

FakeState& state() { return theState(); }

// The multiples of 17 run from 0x00 to 0xFF over the sixteen bytes, so tag 0xC1 gives C1, D0 and
// so on. The first byte is the tag itself, hence different tags cannot give equal ids.
CLSID clsidOf(std::uint8_t tag) {
  CLSID id{};
  for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(tag ^ (i * 17));
  return id;
}

// Assigns in place, so references from state() stay valid. Open bitmaps are not freed: dispose of
// them before a reset, or their later disposal lowers the fresh liveBitmaps count.
void reset() {
  FakeState& s = theState();
  s = FakeState{};
  // PNG last, so a lookup has to walk the whole list to find it.
  s.encoders = {
      {kBmpClsid, L"image/bmp", L"Built-in BMP Codec"},
      {clsidOf(0xC1), L"image/jpeg", L"Built-in JPEG Codec"},
      {clsidOf(0xC2), L"image/gif", L"Built-in GIF Codec"},
      {clsidOf(0xC3), L"image/tiff", L"Built-in TIFF Codec"},
      {kRaw565LeClsid, L"image/x-rgb565le", L"Raw RGB565 LE"},
      {kRaw565BeClsid, L"image/x-rgb565be", L"Raw RGB565 BE"},
      {kCArrayClsid, L"text/x-c", L"C array"},
      {kPngClsid, L"image/png", L"Built-in PNG Codec"},
  };
}

FakeFile makeFile(unsigned width, unsigned height, const std::function<Bgra(unsigned, unsigned)>& pixel) {
  FakeFile f;
  f.width = width;
  f.height = height;
  // Calls pixel(x, y) with x running fastest: a 2 by 2 file asks for (0,0), (1,0), (0,1), (1,1),
  // the order every y * width + x lookup relies on.
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) f.pixels.push_back(pixel(x, y));
  return f;
}

}  // namespace fake

bool operator==(const CLSID& a, const CLSID& b) { return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0; }

using fake::Op;
using fake::state;

Status GdiplusStartup(std::uintptr_t* token, const GdiplusStartupInput* input, void* output) {
  // An injected failure leaves the token unwritten and startups unchanged.
  if (auto injected = fake::enter(Op::kStartup)) return *injected;
  auto& s = state();
  if (token == nullptr || input == nullptr) return Status::InvalidParameter;
  s.startupInput = *input;
  s.startupOutputGiven = output != nullptr;
  ++s.startups;
  // Built after the increment, so each startup since a reset has its own token and a test can
  // match it with shutdownToken.
  s.lastToken = 0x5EED0000u + static_cast<std::uintptr_t>(s.startups);
  *token = s.lastToken;
  return Status::Ok;
}

// Array new and delete, which the run tests watch to see when arrays go.
void* GdipAlloc(std::size_t size) {
  // The exception must not leave a flat function, so a failed allocation comes back as null.
  try {
    return new unsigned char[size];
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void GdipFree(void* ptr) { delete[] static_cast<unsigned char*>(ptr); }

void GdiplusShutdown(std::uintptr_t token) {
  // There is no status to return, so one injected here has no effect beyond the logged call.
  fake::enter(Op::kShutdown);
  auto& s = state();
  ++s.shutdowns;
  s.shutdownToken = token;
  // Runs last, so the callback sees this shutdown already counted and its token stored.
  if (s.onShutdown) s.onShutdown();
}

Status GdipCreateBitmapFromFile(const wchar_t* filename, GpBitmap** bitmap) {
  auto& s = state();
  // The injected status is held back until the out pointer is cleared and the path recorded, so a
  // failed open still shows which file was asked for.
  const auto injected = fake::enter(Op::kCreateFromFile);
  if (bitmap != nullptr) *bitmap = nullptr;
  if (filename != nullptr) s.openedPaths.emplace_back(filename);
  if (injected) return *injected;
  if (filename == nullptr || bitmap == nullptr) return Status::InvalidParameter;
  const auto it = s.files.find(filename);
  if (it == s.files.end()) return Status::FileNotFound;
  auto image = std::make_unique<GpImage>();
  image->width = it->second.width;
  image->height = it->second.height;
  // A copy: writes made through a lock change this bitmap and leave the scripted file as it was
  // for the next opening.
  image->pixels = it->second.pixels;
  image->rowPadding = it->second.rowPadding;
  image->bottomUp = it->second.bottomUp;
  *bitmap = image.release();
  // Ownership has passed to the caller. GdipDisposeImage deletes the image and takes this count
  // down again.
  ++s.liveBitmaps;
  return Status::Ok;
}

Status GdipCreateBitmapFromScan0(int width, int height, int stride, PixelFormat format, std::uint8_t* scan0,
                                 GpBitmap** bitmap) {
  auto& s = state();
  const auto injected = fake::enter(Op::kCreateFromScan0);
  if (bitmap != nullptr) *bitmap = nullptr;
  const fake::Scan0Call call{width, height, stride, format, scan0};
  // Recorded before the checks, so refused arguments can be inspected too.
  s.scan0Bitmaps.push_back(call);
  if (injected) return *injected;
  // The stride must be a multiple of four that covers two bytes a pixel: for width 3 that is 6
  // bytes, so 8 is the smallest accepted. A negative stride fails the last test, since width is
  // positive by then.
  if (bitmap == nullptr || scan0 == nullptr || width <= 0 || height <= 0 || stride % 4 != 0 ||
      (format != PixelFormat16bppRGB565 && format != PixelFormat24bppRGB565A8) || stride < width * 2)
    return Status::InvalidParameter;
  auto image = std::make_unique<GpImage>();
  image->fromScan0 = true;
  image->width = static_cast<unsigned>(width);
  image->height = static_cast<unsigned>(height);
  // Holds the caller's pointer, not the bytes. The rows must outlive the saves, which read them
  // only then.
  image->rows = call;
  *bitmap = image.release();
  ++s.liveBitmaps;
  return Status::Ok;
}

// The size queries write the value even when a status is injected: the
// callers are meant to ignore that status.
Status GdipGetImageWidth(GpImage* image, unsigned* width) {
  const auto injected = fake::enter(Op::kGetWidth);
  // Null arguments win over an injected status, as there is nowhere to write the value.
  if (image == nullptr || width == nullptr) return Status::InvalidParameter;
  *width = image->width;
  return injected.value_or(Status::Ok);
}

Status GdipGetImageHeight(GpImage* image, unsigned* height) {
  const auto injected = fake::enter(Op::kGetHeight);
  if (image == nullptr || height == nullptr) return Status::InvalidParameter;
  *height = image->height;
  return injected.value_or(Status::Ok);
}

// Locks the whole bitmap by building a separate view of it in the requested format.
// GdipBitmapUnlockBits copies that view back for a write lock, so pixels stay unchanged until
// then.
Status GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, unsigned flags, PixelFormat format,
                          BitmapData* lockedData) {
  auto& s = state();
  const auto injected = fake::enter(Op::kLock);
  s.locks.push_back({rect == nullptr, flags, format});
  if (injected) return *injected;
  const unsigned bpp = fake::bytesFor(format);
  // Only a null rect is taken, meaning the whole picture, and bitmaps over borrowed rows cannot be
  // locked. At least one of the read and write flags must be set, and no other.
  if (bitmap == nullptr || lockedData == nullptr || rect != nullptr || bpp == 0 || bitmap->fromScan0 ||
      (flags & ~(ImageLockModeRead | ImageLockModeWrite)) != 0 || flags == 0)
    return Status::InvalidParameter;
  if (bitmap->locked) return Status::ObjectBusy;

  // Width 3 at 3 bytes a pixel with rowPadding 3 gives 12 bytes a row. The padding is added as
  // scripted, with no rounding.
  const std::size_t rowBytes = std::size_t{bitmap->width} * bpp + static_cast<std::size_t>(bitmap->rowPadding);
  // Filling first leaves the padding bytes at a known value, so code that takes them for pixels
  // shows up.
  bitmap->view.assign(rowBytes * bitmap->height, fake::kPaddingByte);
  // Maps a picture row to its place in the view: bottom-up with height 3, row 0 goes to 2 and row
  // 2 to 0.
  const auto memoryRow = [&](unsigned y) { return bitmap->bottomUp ? bitmap->height - 1 - y : y; };
  for (unsigned y = 0; y < bitmap->height; ++y) {
    std::uint8_t* row = bitmap->view.data() + memoryRow(y) * rowBytes;
    for (unsigned x = 0; x < bitmap->width; ++x)
      std::memcpy(row + x * bpp, bitmap->pixels[std::size_t{y} * bitmap->width + x].data(), bpp);
  }
  bitmap->locked = true;
  bitmap->lockFlags = flags;
  bitmap->lockFormat = format;
  // With no rows, memoryRow(0) would wrap below zero for a bottom-up bitmap, so the start of the
  // view is used.
  bitmap->viewScan0 = bitmap->height == 0 ? bitmap->view.data() : bitmap->view.data() + memoryRow(0) * rowBytes;
  lockedData->Width = bitmap->width;
  lockedData->Height = bitmap->height;
  // Scan0 is the top picture row, and the signed stride leads down from it. With 12-byte rows,
  // height 3 and bottom-up, Scan0 is at offset 24 and row 2 at 24 - 24 = 0.
  lockedData->Stride = (bitmap->bottomUp ? -1 : 1) * static_cast<int>(rowBytes);
  lockedData->PixelFormat = format;
  lockedData->Scan0 = bitmap->viewScan0;
  lockedData->Reserved = 0;
  ++s.lockedViews;
  return Status::Ok;
}

Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedData) {
  auto& s = state();
  // An injected failure leaves the bitmap locked and lockedViews unchanged.
  if (auto injected = fake::enter(Op::kUnlock)) return *injected;
  // Scan0 must be the pointer the lock handed out, so the caller passes back the same data.
  if (bitmap == nullptr || lockedData == nullptr || !bitmap->locked || lockedData->Scan0 != bitmap->viewScan0)
    return Status::InvalidParameter;
  // Edits made under a read-only lock are dropped with the view.
  if (bitmap->lockFlags & ImageLockModeWrite) {
    const unsigned bpp = fake::bytesFor(bitmap->lockFormat);
    for (unsigned y = 0; y < bitmap->height; ++y) {
      // The signed cast keeps a negative stride negative; unsigned arithmetic would wrap and point
      // far outside the view.
      const std::uint8_t* row = static_cast<const std::uint8_t*>(bitmap->viewScan0) +
                                static_cast<std::ptrdiff_t>(y) * lockedData->Stride;
      // At 3 bytes a pixel, the fourth byte of each stored pixel keeps its old value.
      for (unsigned x = 0; x < bitmap->width; ++x)
        std::memcpy(bitmap->pixels[std::size_t{y} * bitmap->width + x].data(), row + x * bpp, bpp);
    }
  }
  bitmap->locked = false;
  bitmap->view.clear();
  --s.lockedViews;
  return Status::Ok;
}

namespace {

// Counts the terminator: a 9-character name takes 10 wide characters.
std::size_t stringBytes(const std::wstring& text) { return (text.size() + 1) * sizeof(wchar_t); }

// Must add up exactly what GdipGetImageEncoders lays out, since that function checks the size for
// equality and then writes without further bounds checks.
std::size_t encoderListBytes(const std::vector<fake::FakeEncoder>& encoders) {
  std::size_t bytes = encoders.size() * sizeof(ImageCodecInfo);
  for (const auto& e : encoders) {
    bytes += stringBytes(e.codecName);
    if (e.mimeType) bytes += stringBytes(*e.mimeType);
  }
  return bytes;
}

}  // namespace

Status GdipGetImageEncodersSize(unsigned* numEncoders, unsigned* size) {
  if (auto injected = fake::enter(Op::kEncodersSize)) return *injected;
  if (numEncoders == nullptr || size == nullptr) return Status::InvalidParameter;
  *numEncoders = static_cast<unsigned>(state().encoders.size());
  *size = static_cast<unsigned>(encoderListBytes(state().encoders));
  return Status::Ok;
}

// Records first, then the strings they point to, all in the caller's buffer.
Status GdipGetImageEncoders(unsigned numEncoders, unsigned size, ImageCodecInfo* encoders) {
  if (auto injected = fake::enter(Op::kEncoders)) return *injected;
  const auto& list = state().encoders;
  // Both numbers must equal those from the size query, so a list altered between the two calls is
  // refused.
  if (encoders == nullptr || numEncoders != list.size() || size != encoderListBytes(list))
    return Status::InvalidParameter;
  // The cursor starts behind the last record, and place moves it on by whole wide strings.
  auto* strings = reinterpret_cast<std::uint8_t*>(encoders) + list.size() * sizeof(ImageCodecInfo);
  const auto place = [&](const std::wstring& text) {
    auto* at = reinterpret_cast<wchar_t*>(strings);
    std::memcpy(at, text.c_str(), stringBytes(text));
    strings += stringBytes(text);
    return at;
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    ImageCodecInfo record{};
    record.Clsid = list[i].clsid;
    record.CodecName = place(list[i].codecName);
    // An encoder without a MIME type gets a null pointer, which a lookup by type has to step over.
    // encoderListBytes counts nothing for it.
    record.MimeType = list[i].mimeType ? place(*list[i].mimeType) : nullptr;
    encoders[i] = record;
  }
  return Status::Ok;
}

Status GdipSaveImageToFile(GpImage* image, const wchar_t* filename, const CLSID* clsidEncoder,
                           const EncoderParameters* encoderParams) {
  // Failed and refused saves return before the push, so saves lists successful ones only.
  if (auto injected = fake::enter(Op::kSave)) return *injected;
  if (image == nullptr || filename == nullptr || clsidEncoder == nullptr || image->locked)
    return Status::InvalidParameter;
  fake::SaveCall call;
  call.path = filename;
  call.clsid = *clsidEncoder;
  call.parametersGiven = encoderParams != nullptr;
  call.width = image->width;
  call.height = image->height;
  call.fromScan0 = image->fromScan0;
  if (image->fromScan0) {
    for (unsigned y = 0; y < image->height; ++y) {
      // Reads the caller's memory now, so the record shows the rows as they are at the save, not
      // at creation.
      const std::uint8_t* row = image->rows.scan0 + static_cast<std::ptrdiff_t>(y) * image->rows.stride;
      for (unsigned x = 0; x < image->width; ++x) {
        std::uint16_t word;
        // Copying avoids an unaligned read; the word is in the machine's own byte order.
        std::memcpy(&word, row + 2 * x, 2);
        call.words.push_back(word);
      }
    }
    if (image->rows.format == PixelFormat24bppRGB565A8) {
      // The alpha plane follows the colour rows at half their stride. For width 3, height 2 and
      // stride 8, it starts at byte 16, its second row at 20, and 3 bytes of each are kept.
      const std::uint8_t* plane = image->rows.scan0 + static_cast<std::ptrdiff_t>(image->height) * image->rows.stride;
      for (unsigned y = 0; y < image->height; ++y) {
        const std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * (image->rows.stride / 2);
        call.alpha.insert(call.alpha.end(), row, row + image->width);
      }
    }
  } else {
    call.pixels = image->pixels;
  }
  state().saves.push_back(std::move(call));
  return Status::Ok;
}

Status GdipDisposeImage(GpImage* image) {
  auto& s = state();
  // An injected status is ignored: the image is deleted regardless, which keeps liveBitmaps true.
  fake::enter(Op::kDispose);
  ++s.disposes;
  if (image == nullptr) {
    ++s.nullDisposes;
    return Status::InvalidParameter;
  }
  // The view dies with the image, so a bitmap disposed while locked must not stay counted.
  if (image->locked) --s.lockedViews;
  delete image;
  --s.liveBitmaps;
  return Status::Ok;
}

// Points into the state's own string, so it holds only until failureCause changes or reset() runs.
const char* lastFailureCause() { return fake::state().failureCause.c_str(); }

std::uint64_t pixelLimit() { return std::uint64_t{1} << 27; }

// The fake's files state no orientation.
Status getImageOrientation(GpImage* image, unsigned* orientation) {
  if (image == nullptr || orientation == nullptr) return Status::InvalidParameter;
  *orientation = 1;
  return Status::Ok;
}

Status getImageColourSpace(GpImage* image, bool* otherThanSrgb) {
  if (image == nullptr || otherThanSrgb == nullptr) return Status::InvalidParameter;
  *otherThanSrgb = false;
  return Status::Ok;
}

// Every profile fits: the real check is the platform's.
Status checkOutputProfile(const std::uint8_t*, std::size_t) { return Status::Ok; }

// The fake compresses nothing on threads of its own.
void setConversionThreads(unsigned) {}

// The fake keeps no decoded picture between openings.
void endThisReading() {}

// The fake's files have no frames of their own: the frame operations are
// the real platform's, tested through it.
Status openImageFrames(const wchar_t*, unsigned*, unsigned*, unsigned*) { return Status::NotImplemented; }
Status selectNextFrame(const wchar_t*, unsigned*) { return Status::NotImplemented; }
Status admitHeldBytes(unsigned, unsigned, std::uint64_t) { return Status::Ok; }
Status saveFramesToFile(GpImage* const*, const std::uint32_t*, unsigned, const wchar_t*, const CLSID*,
                        const EncoderParameters*) {
  return Status::NotImplemented;
}

// The scripted file's pixels, row by row; not logged as an operation.
Status decodeImageRows(const wchar_t* filename, PixelFormat format, const ImageRowSink* sink) {
  // Pushes the picture into the sink: begin once with the size, then row once for each line from
  // the top. No GpImage is made, so liveBitmaps does not move.
  auto& s = state();
  if (filename == nullptr || sink == nullptr) return Status::InvalidParameter;
  s.openedPaths.emplace_back(filename);
  const auto it = s.files.find(filename);
  if (it == s.files.end()) return Status::FileNotFound;
  const fake::FakeFile& file = it->second;
  // Unlike bytesFor, any format other than 32-bit counts as 3 bytes here, so none is refused.
  const unsigned bpp = format == PixelFormat32bppARGB ? 4 : 3;
  std::uint64_t held = 0;
  // A sink that refuses the size gets no rows, and its status goes to the caller unchanged.
  if (Status st = sink->begin(sink->context, file.width, file.height, &held); st != Status::Ok) return st;
  // One buffer serves every row, so the sink must copy what it wants to keep before returning.
  // Rows are packed: rowPadding and bottomUp play no part.
  std::vector<std::uint8_t> row(std::size_t{file.width} * bpp);
  for (unsigned y = 0; y < file.height; ++y) {
    for (unsigned x = 0; x < file.width; ++x) {
      std::memcpy(&row[std::size_t{x} * bpp], file.pixels[std::size_t{y} * file.width + x].data(), bpp);
    }
    // The first status other than Ok ends the reading, and the remaining rows are not delivered.
    if (Status st = sink->row(sink->context, row.data()); st != Status::Ok) return st;
  }
  return Status::Ok;
}

}  // namespace korvanel::platform
