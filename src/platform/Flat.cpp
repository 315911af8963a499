// The flat operations over our own bitmaps and codecs. Nothing but a Status
// leaves this file: allocation failures and every other exception are caught
// at each operation's boundary.
#include "platform/Flat.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image/Bitmap.h"
#include "platform/memory/Budget.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/io/InputFile.h"
#include "platform/formats/OutputFormats.h"
#include "platform/io/OutputTarget.h"
#include "platform/image/PixelViews.h"
#include "platform/io/Reading.h"
#include "platform/memory/RunMemory.h"
#include "platform/ThreadAllowance.h"
#include "platform/formats/Sniff.h"
#include "platform/colour/Colour.h"
#include "text/ArgumentText.h"

namespace korvanel::platform {

namespace {

// Start-ups not yet shut down. The only other state is each job's reading
// of its input (Reading.h), one per thread.
std::atomic<int> runningCount{0};
// What the run converts decoded pictures to, as its first start-up asked;
// unset: nothing.
bool runConverts = false;
// Written by the start-up that finds nothing running, and read afterwards through runColourTarget.
// Its threads member points at the shared allowance, so a later change of the allowance reaches
// colour conversion without touching this object.
ColourTarget runColours;

// Null means pixels stay as stored. The result can go straight to decodeImage, while code that
// converts by itself has to test it first. The pointer refers to the one static object, so its
// contents change when a new run starts up.
const ColourTarget* runColourTarget() { return runConverts ? &runColours : nullptr; }

// The same value is handed to each start-up, so a token does not tell one runtime from another. It
// only lets GdiplusShutdown ignore a number that did not come from here.
constexpr std::uintptr_t kToken = 0x4B6F7276;

bool running() { return runningCount.load() > 0; }

// What the run lets each conversion use in threads: set at the first
// start-up, narrowed as a batch shares the processors, handed to the encoders.
ThreadAllowance& runThreads() {
  // Built at first use and never moved, so runColours and the encoder contexts can keep its
  // address.
  static ThreadAllowance allowance;
  return allowance;
}
// Start-ups on this thread not yet shut down: a job's runtime and those
// nested in it.
thread_local int threadRuntimes = 0;

// Taken from the table, so a new output format enlarges the encoder list and its buffer size
// without a change here.
constexpr unsigned kEncoderCount = std::size(kOutputFormats);

// Encoders, one for each row of the output-format table and in its order,
// identified by made-up but fixed 16-byte class ids that carry the format's
// value in their last byte.
CLSID encoderClsid(OutputFormat format) {
  // The last byte is the format's value plus one: value 3 ends in 4. Saving compares all 16 bytes,
  // so changing a letter of the prefix changes the id that callers must pass.
  return {{'K', 'v', 'l', 'E', 'n', 'c', 'o', 'd', 'e', 'r', 0, 0, 0, 0, 0,
           static_cast<std::uint8_t>(static_cast<int>(format) + 1)}};
}
// The prefix differs from the encoder's, so a FormatID passed to GdipSaveImageToFile by mistake
// matches no encoder and gives InvalidParameter.
CLSID formatId(OutputFormat format) {
  return {{'K', 'v', 'l', 'F', 'o', 'r', 'm', 'a', 't', 0, 0, 0, 0, 0, 0,
           static_cast<std::uint8_t>(static_cast<int>(format) + 1)}};
}

// The strings of an encoder's record: codec name, format description, file
// name pattern ("*.PNG") and MIME type.
struct EncoderStrings {
  // These strings own their text and last for one table row's turn: GdipGetImageEncoders copies
  // them into the caller's buffer before they go.
  std::wstring name;
  std::wstring description;
  std::wstring extensions;
  std::wstring mimeType;
};
EncoderStrings encoderStrings(const OutputFormatRow& row) {
  EncoderStrings s{L"Korvanel " + std::wstring(row.description) + L" encoder", std::wstring(row.description), L"*",
                   std::wstring(row.mimeType)};
  // Upper-cased by hand, so the locale has no say. Characters outside a to z, such as the dot or a
  // digit, pass unchanged: ".png" gives "*.PNG".
  for (const char c : row.extension) s.extensions += static_cast<wchar_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

// Must count exactly what GdipGetImageEncoders writes after the records. Both build their strings
// with encoderStrings, which keeps the two in step.
std::size_t encoderStringsSize() {
  std::size_t chars = 0;
  for (const OutputFormatRow& row : kOutputFormats) {
    const EncoderStrings s = encoderStrings(row);
    // The 4 is one terminator for each of the four strings. Lengths of 20, 3, 5 and 9 make 37
    // characters plus 4, so 41, or 164 bytes where wchar_t has 4.
    chars += s.name.size() + s.description.size() + s.extensions.size() + s.mimeType.size() + 4;
  }
  return chars * sizeof(wchar_t);
}

// A codec's failure as a status, with a plain cause when the codec gave none
// of its own.
Status statusOf(CodecStatus status) {
  // The cause is set apart from the status because several codec failures share a status or map to
  // a broad one, and the text is then what tells them apart.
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
    // Too large and out of memory give the caller the same status; the cause set above still says
    // which it was.
    case CodecStatus::kTooLarge:
    case CodecStatus::kOutOfMemory: return Status::OutOfMemory;
    case CodecStatus::kWriteFailed: return Status::AccessDenied;
  }
  // Reached only by a value outside the enumerators listed above, for which no cause was set here
  // either.
  return Status::GenericError;
}

// Runs an operation's body, turning anything thrown into a status.
template <typename Body>
Status guarded(Body&& body) {
  try {
    // When the body throws, its locals are destroyed before a handler returns, so files, buffers
    // and a half-built bitmap still held by a unique_ptr are given up on the way out.
    return body();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory;
  } catch (...) {
    // Also takes standard exceptions other than bad_alloc, such as the length_error of a vector
    // asked for an impossible size.
    return Status::GenericError;
  }
}

// Leaves layout untouched when it returns false, so callers must test the result before using it.
// The two-plane RGB565A8 format is refused here; GdipCreateBitmapFromScan0 handles that one
// itself.
bool layoutOf(PixelFormat format, Layout& layout) {
  switch (format) {
    case PixelFormat24bppRGB: layout = Layout::kBgr24; return true;
    case PixelFormat32bppARGB: layout = Layout::kBgra32; return true;
    case PixelFormat16bppRGB565: layout = Layout::kRgb565; return true;
    default: return false;
  }
}

// The output's file name without folders and its last extension, for
// encoders that name what they write. "-" is standard output, which has no
// name; a leading dot starts a name, not an extension.
std::string outputBaseName(const std::string& path) {
  if (path == "-") return {};
  // Folders go first, since a dot in a folder name would otherwise be taken for the extension:
  // "a.d/pic" would shrink to "a".
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // Only the last extension is cut: "photos/cat.small.png" becomes "cat.small". With the dot at
  // position 0, as in ".png", the name is kept whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

Status GdiplusStartup(std::uintptr_t* token, const GdiplusStartupInput* input, void*) {
  // Refused before anything is counted, so a start-up that fails here needs no matching shut-down.
  if (token == nullptr || input == nullptr) return Status::InvalidParameter;
  if (input->GdiplusVersion != 1) return Status::InvalidParameter;
  // The run's limits, measured once: every decode and buffer asks them.
  if (!running()) {
    applyMemoryPolicy();
    Budget::refresh(input->MaxPixels, input->SameSizeOutput);
    runThreads().share(input->MaxThreads);
    runConverts = input->ConvertColours;
    // After a complete shut-down the process can start up again. Clearing keeps the earlier run's
    // profile from being used when the new one gives none.
    runColours.profile.clear();
    runColours.threads = &runThreads();
    if (runConverts && input->OutputProfile != nullptr) {
      runColours.profile.assign(input->OutputProfile, input->OutputProfile + input->OutputProfileSize);
    }
  }
  // Two counts, one for the process and one for the thread. A runtime on one thread, and a job
  // with one nested runtime on another, give a runningCount of 3 and threadRuntimes of 1 and 2.
  ++runningCount;
  ++threadRuntimes;
  *token = kToken;
  return Status::Ok;
}

void GdiplusShutdown(std::uintptr_t token) {
  // A start-up must be shut down on its own thread, because the reading ended below and
  // threadRuntimes both belong to the calling thread.
  if (token != kToken) return;
  int count = runningCount.load();
  // A plain decrement could take the count below zero after one shut-down too many. When another
  // thread changes the count first, the failed exchange reloads it and the loop tests it against
  // zero again.
  while (count > 0 && !runningCount.compare_exchange_weak(count, count - 1)) {
  }
  // A runtime's reading ends with it; the memory the thread's job holds,
  // with the thread's outermost runtime, which is the job's.
  endReading();
  // With a job's runtime and one nested in it, the inner shut-down takes the count from 2 to 1 and
  // keeps the memory, and the outer one takes it to 0 and releases it. The first test stops a
  // surplus shut-down from making the count negative.
  if (threadRuntimes > 0 && --threadRuntimes == 0) releaseRunMemory();
}

Status GdipCreateBitmapFromFile(const wchar_t* filename, GpBitmap** bitmap) {
  if (bitmap == nullptr) return Status::InvalidParameter;
  *bitmap = nullptr;
  if (!running()) return Status::WrongState;
  if (filename == nullptr) return Status::InvalidParameter;
  clearFailureCause();
  return guarded([&] {
    const std::string name = text::narrowArgument(filename);
    // An empty result means this name is not the thread's reading, so the file has to be read and
    // decoded. Otherwise the whole block below is skipped and the bitmap is set up over the kept
    // picture.
    SharedPicture picture = keptPicture(name);
    if (!picture) {
      InputFile input;
      if (Status s = input.open(name); s != Status::Ok) return s;
      const Budget& budget = Budget::current();
      // Holds the encoded file through the decoding. It goes at the end of this block, before the
      // bitmap is made, leaving just the decoded picture.
      PixelBuffer bytes;
      std::size_t size = 0;
      if (Status s = input.readAll(bytes, size, budget); s != Status::Ok) return s;
      DecodedImage decoded;
      if (Status s = statusOf(decodeImage(FileBytes(bytes.data(), size), decoded, bytes.mapped(), budget,
                                          runColourTarget()));
          s != Status::Ok) {
        return s;
      }
      picture = std::make_shared<DecodedImage>(std::move(decoded));
      // Reached only after a complete decode, so a damaged file is never kept under its name.
      keepPicture(name, picture);
    }

    auto image = std::make_unique<GpImage>();
    image->width = picture->width;
    image->height = picture->height;
    image->layout = picture->layout;
    // Points into the shared picture's own pixels; nothing is copied. The reference stored in
    // shared below is what keeps them alive once the reading has ended.
    image->top = picture->pixels.data();
    // Decoded rows are packed with no padding: 5 pixels of 3 bytes give a stride of 15, not 16.
    // The rule that strides are multiples of 4 applies to the caller's rows alone.
    image->stride = static_cast<std::ptrdiff_t>(picture->width) * bytesPerPixel(picture->layout);
    // Must come after the lines above, which read through picture: the move empties it.
    image->shared = std::move(picture);
    *bitmap = image.release();
    return Status::Ok;
  });
}

Status GdipCreateBitmapFromScan0(int width, int height, int stride, PixelFormat format, std::uint8_t* scan0,
                                 GpBitmap** bitmap) {
  if (bitmap == nullptr) return Status::InvalidParameter;
  *bitmap = nullptr;
  if (!running()) return Status::WrongState;
  const bool alphaPlane = format == PixelFormat24bppRGB565A8;
  // This starting value is the colour plane's layout for RGB565A8, for which layoutOf is not
  // called. For the other formats layoutOf replaces it.
  Layout layout = Layout::kRgb565;
  if ((!alphaPlane && !layoutOf(format, layout)) || width <= 0 || height <= 0 || scan0 == nullptr) {
    return Status::InvalidParameter;
  }
  // The alpha plane lies after the colour rows, which must run top-down.
  if (alphaPlane && stride <= 0) return Status::InvalidParameter;
  const long long rowBytes = static_cast<long long>(width) * bytesPerPixel(layout);
  // Stride may be negative for rows stored bottom-up, so its size is what counts, negated in 64
  // bits because the lowest int has no positive twin. At 5 pixels of 3 bytes a row needs 15, so 16
  // and -16 pass while 12 and 15 do not.
  if (stride % 4 != 0 || (stride < 0 ? -static_cast<long long>(stride) : stride) < rowBytes) {
    return Status::InvalidParameter;
  }
  return guarded([&] {
    // shared stays empty for such a bitmap, which is how getImageOrientation and
    // getImageColourSpace know that no file stands behind it.
    auto image = std::make_unique<GpImage>();
    image->width = static_cast<std::uint32_t>(width);
    image->height = static_cast<std::uint32_t>(height);
    image->layout = layout;
    image->top = scan0;
    image->stride = stride;
    if (alphaPlane) {
      // For 3 pixels by 10 rows with a stride of 8, the alpha plane starts at byte 80 and its rows
      // are 4 bytes apart. The checks above make the halved stride whole and at least as wide as
      // the row: a 565 row takes 2 bytes a pixel, alpha takes 1.
      image->alphaTop = scan0 + static_cast<std::ptrdiff_t>(height) * stride;
      image->alphaStride = stride / 2;
    }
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

Status getImageOrientation(GpImage* image, unsigned* orientation) {
  if (image == nullptr || orientation == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  *orientation = image->shared ? static_cast<unsigned>(image->shared->facts.orientation) : 1;
  return Status::Ok;
}

Status getImageColourSpace(GpImage* image, bool* otherThanSrgb) {
  if (image == nullptr || otherThanSrgb == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  *otherThanSrgb = image->shared && describesOtherColours(image->shared->facts);
  return Status::Ok;
}

// A bitmap has one view at a time, even for reading. The rectangle's signed sides are compared
// with the unsigned sizes in 64 bits, so a Width of -1 cannot match a width of 4294967295.
Status GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, unsigned flags, PixelFormat format,
                          BitmapData* lockedData) {
  if (bitmap == nullptr || lockedData == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  if (bitmap->locked) return Status::ObjectBusy;
  // No view shows both planes of an RGB565A8 bitmap.
  if (bitmap->alphaTop != nullptr) return Status::NotImplemented;
  // One of the two bits is enough and both may be set; other bits are not refused here but go on
  // to lockBitmap.
  if ((flags & (ImageLockModeRead | ImageLockModeWrite)) == 0) return Status::InvalidParameter;
  Layout viewLayout;
  if (!layoutOf(format, viewLayout)) return Status::InvalidParameter;
  // Only whole-image views are offered.
  if (rect != nullptr && (rect->X != 0 || rect->Y != 0 || rect->Width != static_cast<long long>(bitmap->width) ||
                          rect->Height != static_cast<long long>(bitmap->height))) {
    return Status::InvalidParameter;
  }
  return guarded([&] { return lockBitmap(*bitmap, flags, viewLayout, format, *lockedData); });
}

Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedData) {
  if (bitmap == nullptr || lockedData == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  if (!bitmap->locked) return Status::WrongState;
  // A record refused here leaves the bitmap locked, so it cannot be locked again or saved until
  // the right record is handed back.
  if (!isBitmapView(*bitmap, *lockedData)) return Status::InvalidParameter;
  return guarded([&] {
    unlockBitmap(*bitmap, *lockedData);
    return Status::Ok;
  });
}

// First half of a pair: the caller allocates size bytes and passes both numbers on to
// GdipGetImageEncoders.
Status GdipGetImageEncodersSize(unsigned* numEncoders, unsigned* size) {
  if (numEncoders == nullptr || size == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  return guarded([&] {
    *numEncoders = kEncoderCount;
    *size = static_cast<unsigned>(kEncoderCount * sizeof(ImageCodecInfo) + encoderStringsSize());
    return Status::Ok;
  });
}

Status GdipGetImageEncoders(unsigned numEncoders, unsigned size, ImageCodecInfo* encoders) {
  if (encoders == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  return guarded([&] {
    const std::size_t needed = kEncoderCount * sizeof(ImageCodecInfo) + encoderStringsSize();
    // The count must match exactly, while a larger buffer is accepted. Nothing is written to the
    // buffer before this test.
    if (numEncoders != kEncoderCount || size < needed) return Status::InvalidParameter;
    // Records first, then the strings they point to, all in the caller's buffer.
    auto* strings = reinterpret_cast<wchar_t*>(reinterpret_cast<unsigned char*>(encoders) +
                                               kEncoderCount * sizeof(ImageCodecInfo));
    // Captures the cursor by reference, so each call continues where the last one stopped. The
    // pointer it returns lies in the caller's buffer, so the records are valid only as long as
    // that buffer stays where it is.
    const auto place = [&strings](std::wstring_view s) {
      const wchar_t* start = strings;
      // A string_view promises no terminator, so the characters are copied by length and the zero
      // is added by hand.
      std::memcpy(strings, s.data(), s.size() * sizeof(wchar_t));
      strings += s.size();
      *strings++ = L'\0';
      return start;
    };
    for (unsigned i = 0; i < kEncoderCount; ++i) {
      const OutputFormatRow& row = kOutputFormats[i];
      const EncoderStrings s = encoderStrings(row);
      ImageCodecInfo& info = encoders[i];
      info.Clsid = encoderClsid(row.format);
      info.FormatID = formatId(row.format);
      info.CodecName = place(s.name);
      info.FormatDescription = place(s.description);
      info.FilenameExtension = place(s.extensions);
      info.MimeType = place(s.mimeType);
      info.Flags = 0;
      info.Version = 1;
    }
    return Status::Ok;
  });
}

Status GdipSaveImageToFile(GpImage* image, const wchar_t* filename, const CLSID* clsidEncoder,
                           const EncoderParameters* encoderParams) {
  if (image == nullptr || filename == nullptr || clsidEncoder == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  // The holder of an open view could still be changing pixels while the encoder reads them.
  if (image->locked) return Status::ObjectBusy;
  const OutputFormatRow* encoder = nullptr;
  for (const OutputFormatRow& row : kOutputFormats) {
    const CLSID clsid = encoderClsid(row.format);
    if (std::memcmp(clsid.bytes, clsidEncoder->bytes, sizeof(CLSID)) == 0) encoder = &row;
  }
  if (encoder == nullptr) return Status::InvalidParameter;
  // A null pointer suits all encoders. A record that is given is refused by a format that takes
  // none, rather than silently ignored.
  if (encoderParams != nullptr && !encoder->takesParameters) return Status::NotImplemented;
  clearFailureCause();
  // An alpha plane is never dropped without a word: only the formats that
  // store the words keep it.
  if (image->alphaTop != nullptr && !encoder->storesWords) {
    setFailureCause("this output format keeps no alpha plane");
    return Status::NotImplemented;
  }
  return guarded([&] {
    const std::string path = text::narrowArgument(filename);
    const std::string baseName = outputBaseName(path);
    OutputTarget file;
    if (Status s = file.open(path); s != Status::Ok) return s;
    // A file rewritten in place holds the whole output in memory beside the
    // images; no encoder writes more than 4 bytes a pixel.
    if (file.holdsWholeOutput()) {
      // Weighs the image at 4 bytes a pixel when it has alpha in either form, and at 3 otherwise,
      // 565 words included. The 4 passed below is the bound on the output's bytes per pixel.
      const Layout layout = image->alphaTop != nullptr || image->layout == Layout::kBgra32 ? Layout::kBgra32
                                                                                          : Layout::kBgr24;
      if (Budget::current().admitImageWhenRoom(image->width, image->height, layout, 4) != CodecStatus::kOk) {
        return Status::OutOfMemory;
      }
    }
    const EncoderContext context(baseName, encoderParams != nullptr ? *encoderParams : EncoderParameters{},
                                 &runThreads());
    if (Status s = statusOf(encoder->encode(image->view(), file, context)); s != Status::Ok) {
      return s;
    }
    // Reached only when the encoder succeeded; the failures above return without committing.
    if (Status s = file.commit(); s != Status::Ok) return s;
    // The run wrote that name itself: opening it again reads what it wrote.
    endReadingOf(path);
    return Status::Ok;
  });
}

namespace {

// The flat sink as a codec's, each row turned into the layout asked for.
class FlatRowSink : public RowSink {
 public:
  // Keeps references to the sink and the budget, so both must outlive this object. A decoder may
  // call drawAt and decoderHolds first, then begin, then row once per row from the top.
  FlatRowSink(const ImageRowSink& sink, Layout layout, const Budget& budget)
      : sink_(sink), layout_(layout), budget_(budget) {}
  Status status = Status::Ok;  // the sink's own failure, passed on as it is

  std::optional<Drawing> drawAt(std::uint32_t width, std::uint32_t height) override {
    Drawing drawing;
    // A sink without the callback, or one that returns false, takes the picture at its own size.
    if (sink_.drawAt == nullptr || !sink_.drawAt(sink_.context, width, height, &drawing)) return std::nullopt;
    return drawing;
  }
  // Counts only when called before begin, which is where the two numbers are weighed. A decoder
  // that never calls it is weighed as holding nothing.
  void decoderHolds(std::uint64_t rows, std::uint64_t bytes) override {
    decoderRows_ = rows;
    decoderBytes_ = bytes;
  }
  CodecStatus begin(std::uint32_t width, std::uint32_t height, Layout layout, const FileFacts& facts) override {
    tellOrientation(facts);
    width_ = width;
    from_ = layout;
    if (const ColourTarget* target = runColourTarget(); target != nullptr) {
      // Set up for the layout asked for, not the decoder's, because row changes the layout first
      // and the colours second. A failure here returns before the caller's sink has been begun.
      if (CodecStatus s = ColourConversion::forRows(*target, facts, layout_, colour_); s != CodecStatus::kOk) return s;
    }
    // Rows in another layout, or in other colours, are turned into the ones
    // asked for in a row of our own.
    const bool convert = from_ != layout_ || colour_.active();
    const std::uint64_t convertedBytes = convert ? std::uint64_t{width} * bytesPerPixel(layout_) : 0;
    // The limits are asked before converted_ is allocated. For 1000 pixels turned from 3 to 4
    // bytes each, this adds one row and 4000 bytes to what the decoder reported.
    if (CodecStatus s = beginSink(width, height, decoderRows_ + (convert ? 1 : 0), decoderBytes_ + convertedBytes);
        s != CodecStatus::kOk) {
      return s;
    }
    if (convert) converted_.resize(static_cast<std::size_t>(convertedBytes));
    return CodecStatus::kOk;
  }
  CodecStatus row(const std::uint8_t* pixels) override {
    // With nothing to change, the decoder's own row goes to the sink without a copy. The pointer
    // should be taken as good for this call alone.
    if (from_ == layout_ && !colour_.active()) return pass(sink_.row(sink_.context, pixels));
    if (from_ != layout_) {
      // The view is a single row, so its stride is never used to reach another one and can be 0.
      convertRows(ImageView{width_, 1, from_, 0, pixels}, layout_, converted_.data(), 0, false);
      pixels = converted_.data();
    }
    // After a layout change, source and target are the same row, converted in place. Otherwise the
    // decoder's row is read and left unchanged. This also runs when only the layout differs and no
    // colour conversion is active.
    colour_.convert(pixels, converted_.data(), width_);
    return pass(sink_.row(sink_.context, converted_.data()));
  }
  // A whole decoded image's rows, in any layout; its colours are as the
  // decode left them.
  CodecStatus rowsOf(const DecodedImage& image) {
    // The image was admitted whole, under the pixel limit: only its bytes count here.
    const std::uint64_t decoded = std::uint64_t{image.width} * image.height * bytesPerPixel(image.layout);
    // Counted even when the layouts agree, since the row buffer below is allocated either way. A
    // 1000 x 500 picture at 4 bytes a pixel, asked for at 3, weighs 2,000,000 + 3,000 bytes.
    const std::uint64_t convertedBytes = std::uint64_t{image.width} * bytesPerPixel(layout_);
    tellOrientation(image.facts);
    if (CodecStatus s = beginSink(image.width, image.height, 0, decoded + convertedBytes); s != CodecStatus::kOk) {
      return s;
    }
    std::vector<std::uint8_t> converted(static_cast<std::size_t>(convertedBytes));
    for (std::uint32_t y = 0; y < image.height; ++y) {
      const std::uint8_t* row = image.row(y);
      if (image.layout != layout_) {
        // Converts into the spare row and never into the image, which may be the selected frame of
        // a reading and be shown again.
        convertRows(ImageView{image.width, 1, image.layout, 0, row}, layout_, converted.data(), 0, false);
        row = converted.data();
      }
      if (CodecStatus s = pass(sink_.row(sink_.context, row)); s != CodecStatus::kOk) return s;
    }
    return CodecStatus::kOk;
  }

 private:
  // Both callbacks are optional. begin and rowsOf each call this ahead of beginSink, which keeps
  // the order the sink was promised.
  void tellOrientation(const FileFacts& facts) {
    if (sink_.orientation != nullptr) sink_.orientation(sink_.context, static_cast<unsigned>(facts.orientation));
    if (sink_.colourSpace != nullptr) sink_.colourSpace(sink_.context, describesOtherColours(facts));
  }
  // The sink's begin, then the run's limits over its memory and what the
  // platform holds beside it: the decoder's rows and buffers, or a whole
  // decoded image, and the row of the layout asked for.
  CodecStatus beginSink(std::uint32_t width, std::uint32_t height, std::uint64_t rowsHere, std::uint64_t heldHere) {
    std::uint64_t held = 0;
    if (CodecStatus s = pass(sink_.begin(sink_.context, width, height, &held)); s != CodecStatus::kOk) return s;
    // The sum stops at the largest value instead of wrapping. If a sink claimed 10 bytes less than
    // the maximum and 100 were held here, a wrapped sum would be 89 and pass the limits.
    const std::uint64_t bytes = held > std::numeric_limits<std::uint64_t>::max() - heldHere
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : held + heldHere;
    // A refusal here comes after the sink's own begin, so a sink can be begun and then receive no
    // row. status is still Ok then, and the budget's answer is what the caller gets.
    return budget_.admitStreamWhenRoom(width, height, rowsHere, bytes);
  }
  // Any failure stops the codec; which one is kept in status.
  CodecStatus pass(Status s) {
    status = s;
    // kWriteFailed merely tells the codec to stop. decodeImageRows looks at status first, so a
    // sink's failure is not reported as an output that could not be written.
    return s == Status::Ok ? CodecStatus::kOk : CodecStatus::kWriteFailed;
  }
  const ImageRowSink& sink_;
  Layout layout_;
  const Budget& budget_;
  // The layout the decoder delivers, known once begin has been called.
  Layout from_ = Layout::kBgr24;
  std::uint32_t width_ = 0;
  std::uint64_t decoderRows_ = 0;
  std::uint64_t decoderBytes_ = 0;
  // Stays empty when rows pass straight through.
  std::vector<std::uint8_t> converted_;
  ColourConversion colour_;
};

}  // namespace

Status decodeImageRows(const wchar_t* filename, PixelFormat format, const ImageRowSink* sink) {
  if (!running()) return Status::WrongState;
  Layout layout;
  // The order matters: sink is tested before its members are read, and layoutOf fills layout
  // before it is compared. 565 rows are refused because sinks are promised bytes, not words.
  if (filename == nullptr || sink == nullptr || sink->begin == nullptr || sink->row == nullptr ||
      !layoutOf(format, layout) || layout == Layout::kRgb565) {
    return Status::InvalidParameter;
  }
  clearFailureCause();
  return guarded([&] {
    const std::string name = text::narrowArgument(filename);
    // A name opened for its frames shows the frame selected.
    if (const FrameReading* frames = keptFrames(name)) {
      // The file is not opened again: the rows come from the frame already composed in memory.
      FlatRowSink rows(*sink, layout, Budget::current());
      const CodecStatus status = rows.rowsOf(frames->frame());
      if (rows.status != Status::Ok) return rows.status;
      return statusOf(status);
    }
    InputFile input;
    if (Status s = input.open(name); s != Status::Ok) return s;
    const Budget& budget = Budget::current();
    PixelBuffer bytes;
    std::size_t size = 0;
    if (Status s = input.readAll(bytes, size, budget); s != Status::Ok) return s;
    const FileBytes file(bytes.data(), size);
    FlatRowSink rows(*sink, layout, budget);
    CodecStatus status;
    const ColourTarget* colours = runColourTarget();
    // Asked for only when the run converts colours. A decoder that does the conversion itself
    // comes first, then a plain row decoder whose rows FlatRowSink converts, and last a whole
    // decode.
    const RowDecoderInColours decodeRowsInColours = colours != nullptr ? rowDecoderInColoursOf(file) : nullptr;
    if (decodeRowsInColours != nullptr) {
      status = decodeRowsInColours(file, rows, *colours, budget);
    } else if (const RowDecoder decodeRows = rowDecoderOf(file); decodeRows != nullptr) {
      // Data that proves damaged halfway fails after the sink has already taken rows, so a caller
      // must not rely on them until the final status is known.
      status = decodeRows(file, rows, budget);
    } else {
      DecodedImage decoded;
      status = decodeImage(file, decoded, bytes.mapped(), budget, runColourTarget());
      // A whole decode that fails never reaches the sink, not even its begin.
      if (status == CodecStatus::kOk) status = rows.rowsOf(decoded);
    }
    // The sink's own status wins, because the codec saw it only as a general stop signal.
    if (rows.status != Status::Ok) return rows.status;
    return statusOf(status);
  });
}

Status openImageFrames(const wchar_t* filename, unsigned* count, unsigned* width, unsigned* height) {
  if (filename == nullptr || count == nullptr || width == nullptr || height == nullptr) {
    return Status::InvalidParameter;
  }
  if (!running()) return Status::WrongState;
  clearFailureCause();
  return guarded([&] {
    const std::string name = text::narrowArgument(filename);
    // Ends the previous reading before the new file is read, so the two are not held together. If
    // the opening then fails, the thread is left without a reading.
    endReading();
    auto frames = std::make_unique<FrameReading>();
    InputFile input;
    if (Status s = input.open(name); s != Status::Ok) return s;
    if (Status s = input.readAll(frames->file, frames->fileSize); s != Status::Ok) return s;
    // A view into bytes that the FrameReading owns. The frame source is opened over it, so the
    // bytes must live as long as the source does.
    const FileBytes file(frames->file.data(), frames->fileSize);
    // The first frame as a still view shows it: its refusals, and the file's
    // facts, are the picture's. Its bytes stay for the later frames.
    auto first = std::make_shared<DecodedImage>();
    if (Status s = statusOf(decodeImage(file, *first, false, Budget::current(), runColourTarget())); s != Status::Ok) {
      return s;
    }
    if (Status s = statusOf(openFrames(file, frames->source)); s != Status::Ok) return s;
    *width = first->width;
    *height = first->height;
    // Without a source the file is a still picture, and the decoded image itself becomes the one
    // frame.
    if (frames->source) {
      frames->count = frames->source->frameCount();
      // With the default limit of 134,217,728 pixels, 1000 frames of 500 x 400 make 200,000,000
      // and are refused, although one frame alone would pass easily.
      const std::uint64_t pixels = std::uint64_t{first->width} * first->height * frames->count;
      if (const std::uint64_t limit = Budget::current().maxPixels(); limit != 0 && pixels > limit) {
        setFailureCause(std::to_string(frames->count) + " frames of " + std::to_string(first->width) + "x" +
                        std::to_string(first->height) + " pixels are " + std::to_string(pixels) +
                        " pixels, above the limit of " + std::to_string(limit) + " pixels (--max-pixels raises it)");
        return Status::OutOfMemory;
      }
      // Starts without pixels, since the source draws the first frame again when it is selected.
      // The facts move over so that frames keep the file's orientation and colour description.
      frames->canvas = std::make_shared<DecodedImage>();
      frames->canvas->facts = std::move(first->facts);
    } else {
      frames->canvas = std::move(first);
    }
    *count = frames->count;
    // Hands over the pointer, not the record, so the file bytes and the source's view of them stay
    // at the same address.
    keepFrames(name, std::move(frames));
    return Status::Ok;
  });
}

Status selectNextFrame(const wchar_t* filename, unsigned* delayMs) {
  if (filename == nullptr || delayMs == nullptr) return Status::InvalidParameter;
  if (!running()) return Status::WrongState;
  clearFailureCause();
  return guarded([&] {
    FrameReading* frames = keptFrames(text::narrowArgument(filename));
    if (frames == nullptr) return Status::WrongState;
    // shown counts the frames already selected: with 3 frames, the fourth call finds 3 >= 3 and is
    // refused.
    if (frames->shown >= frames->count) return Status::InvalidParameter;
    std::uint32_t delay = 0;
    // A still picture skips all of this: openImageFrames had it decoded in the run's colours
    // already, and its delay stays 0.
    if (frames->source) {
      if (Status s = statusOf(frames->source->next(*frames->canvas, delay)); s != Status::Ok) return s;
      // In the run's colours, the composed frame converted as a whole picture is.
      if (const ColourTarget* colours = runColourTarget(); colours != nullptr) {
        const DecodedImage& canvas = *frames->canvas;
        // The conversion works on a copy because the source composes the next frame on the canvas.
        // Converted pixels there would mix with unconverted ones and be converted again. The copy
        // is allocated once and reused, as the frames share one size.
        if (!frames->converted) {
          auto copy = std::make_shared<DecodedImage>();
          if (Status s = statusOf(allocateImage(*copy, canvas.width, canvas.height, canvas.layout)); s != Status::Ok) {
            return s;
          }
          frames->converted = std::move(copy);
        }
        DecodedImage& shown = *frames->converted;
        std::memcpy(shown.pixels.data(), canvas.pixels.data(),
                    std::size_t{canvas.width} * canvas.height * bytesPerPixel(canvas.layout));
        // convertColours receives only the target and the picture, so the file's description of
        // its colours has to be in place before the call, and is renewed for each frame.
        shown.facts = canvas.facts;
        if (Status s = statusOf(convertColours(*colours, shown)); s != Status::Ok) return s;
        showFrame(frames->converted);
      }
    }
    // Counted only after the steps above succeeded, so a failed frame is not taken as selected.
    ++frames->shown;
    *delayMs = delay;
    return Status::Ok;
  });
}

Status admitHeldBytes(unsigned width, unsigned height, std::uint64_t bytes) {
  if (!running()) return Status::WrongState;
  // The picture is weighed at 4 bytes a pixel with the given bytes on top. Whatever the reason for
  // a refusal, the caller sees OutOfMemory.
  return Budget::current().admitImageWhenRoom(width, height, Layout::kBgra32, 0, bytes) == CodecStatus::kOk
             ? Status::Ok
             : Status::OutOfMemory;
}

Status saveFramesToFile(GpImage* const* frames, const std::uint32_t* delaysMs, unsigned count, const wchar_t* filename,
                        const CLSID* clsidEncoder, const EncoderParameters* encoderParams) {
  if (frames == nullptr || delaysMs == nullptr || count == 0 || filename == nullptr || clsidEncoder == nullptr) {
    return Status::InvalidParameter;
  }
  if (!running()) return Status::WrongState;
  const OutputFormatRow* encoder = nullptr;
  for (const OutputFormatRow& row : kOutputFormats) {
    const CLSID clsid = encoderClsid(row.format);
    if (std::memcmp(clsid.bytes, clsidEncoder->bytes, sizeof(CLSID)) == 0) encoder = &row;
  }
  if (encoder == nullptr) return Status::InvalidParameter;
  if (encoder->encodeFrames == nullptr) return Status::NotImplemented;
  if (encoderParams != nullptr && !encoder->takesParameters) return Status::NotImplemented;
  clearFailureCause();
  std::vector<ImageView> views;
  for (unsigned i = 0; i < count; ++i) {
    const GpImage* frame = frames[i];
    if (frame == nullptr || frame->locked || frame->layout != Layout::kRgb565) return Status::InvalidParameter;
    // On the first pass frames[0] is compared with itself, just after the null test above, so
    // later passes can read it freely. Either all frames have an alpha plane or none has.
    if (frame->width != frames[0]->width || frame->height != frames[0]->height ||
        (frame->alphaTop == nullptr) != (frames[0]->alphaTop == nullptr)) {
      return Status::InvalidParameter;
    }
    views.push_back(frame->view());
  }
  const EncoderParameters parameters = encoderParams != nullptr ? *encoderParams : EncoderParameters{};
  return guarded([&] {
    const std::string path = text::narrowArgument(filename);
    const std::string baseName = outputBaseName(path);
    const EncoderContext context(baseName, parameters, &runThreads());
    // Nothing here can check the array's length: the caller must supply count delays, one for each
    // frame.
    const std::span<const std::uint32_t> delays(delaysMs, count);
    OutputTarget file;
    if (Status s = file.open(path); s != Status::Ok) return s;
    // A file rewritten in place holds the whole output in memory beside the
    // frames; no encoder writes more than 4 bytes a pixel.
    if (file.holdsWholeOutput()) {
      // The bound covers the whole sequence: 10 frames of 100 x 50 at 4 bytes make 200,000. The
      // per-pixel argument below is therefore 0, where GdipSaveImageToFile passes 4.
      const std::uint64_t bytes = std::uint64_t{views[0].width} * views[0].height * 4 * count;
      if (Budget::current().admitImageWhenRoom(views[0].width, views[0].height, Layout::kBgra32, 0, bytes) !=
          CodecStatus::kOk) {
        return Status::OutOfMemory;
      }
    }
    const CodecStatus status = encoder->encodeFrames(views, delays, file, context);
    if (Status s = statusOf(status); s != Status::Ok) return s;
    if (Status s = file.commit(); s != Status::Ok) return s;
    // Ends the thread's reading of this name, which would otherwise go on showing the file as it
    // was before the write.
    endReadingOf(path);
    return Status::Ok;
  });
}

std::uint64_t pixelLimit() { return Budget::current().maxPixels(); }

Status checkOutputProfile(const std::uint8_t* profile, std::size_t size) {
  // A null pointer with size 0 is let through as an empty profile, for the check below to judge.
  if (profile == nullptr && size != 0) return Status::InvalidParameter;
  clearFailureCause();
  return guarded([&] {
    switch (checkProfileAsOutput(std::span<const std::uint8_t>(profile, size))) {
      case CodecStatus::kOk: return Status::Ok;
      // In this call the value means that the colour library could not be opened, not that the
      // profile is bad, so it gets a status of its own.
      case CodecStatus::kNotThisFormat:
        setFailureCause("colour conversion needs liblcms2.so.2 (Debian's package liblcms2-2), which cannot be opened");
        return Status::NotImplemented;
      default: return Status::InvalidParameter;
    }
  });
}

// Changes the one shared allowance, which encoder contexts and the colour target hold by address.
void setConversionThreads(unsigned threads) { runThreads().share(threads); }

void endThisReading() { endReading(); }

Status GdipDisposeImage(GpImage* image) {
  if (image == nullptr) return Status::InvalidParameter;
  // Needs no running platform, so bitmaps may be disposed of after the shut-down. A decoded
  // picture lives on while the reading or another bitmap still shares it.
  delete image;
  return Status::Ok;
}

}  // namespace korvanel::platform
