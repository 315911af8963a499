// Shared pieces of the codec tests: fixture files, a byte sink, and libpng as
// the independent PNG decoder the PNG codec (and PNG twins of other formats)
// are checked against.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory/Budget.h"
#include "platform/formats/Codec.h"

namespace korvanel::platform::testing {

inline std::string dataPath(const std::string& relative) { return std::string(KORVANEL_TEST_DATA) + "/" + relative; }

inline std::vector<std::uint8_t> readFile(const std::string& relative) {
  std::ifstream in(dataPath(relative), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// For a child process: limits its address space so that the budget finds
// `room` bytes above what the process already holds (seen first under a
// generous limit), and has the budget measure again. False when a limit
// cannot be set.
inline bool leaveRoomOf(std::uint64_t room) {
  const std::uint64_t generous = std::uint64_t{4} << 30;
  rlimit limit{generous, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  Budget::refresh(kDefaultMaxPixels);
  limit.rlim_cur = generous - Budget::current().ceiling() + room;
  if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  Budget::refresh(kDefaultMaxPixels);
  return true;
}

// Runs `body` (returning an exit status) in a forked child, where limits may
// be set without touching the test process; its exit status, or -1 when the
// child could not start or did not exit normally.
template <typename Body>
int exitStatusOfChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline const char* statusName(CodecStatus status) {
  switch (status) {
    case CodecStatus::kOk: return "kOk";
    case CodecStatus::kNotThisFormat: return "kNotThisFormat";
    case CodecStatus::kCorrupt: return "kCorrupt";
    case CodecStatus::kTruncated: return "kTruncated";
    case CodecStatus::kUnsupported: return "kUnsupported";
    case CodecStatus::kTooLarge: return "kTooLarge";
    case CodecStatus::kOutOfMemory: return "kOutOfMemory";
    case CodecStatus::kWriteFailed: return "kWriteFailed";
  }
  return "?";
}

// An input a decoder must refuse: a readable name, its bytes (built in code
// or read from a fixture), the status owed for it, and the reason in words
// where the name alone does not say it.
struct FailCase {
  std::string name;
  std::vector<std::uint8_t> file;
  CodecStatus expected;
  std::string reason = {};
};
inline void PrintTo(const FailCase& c, std::ostream* os) {
  *os << c.name << " -> " << statusName(c.expected);
  if (!c.reason.empty()) *os << " (" << c.reason << ")";
}
// The case of a fixture file; `relative` is under the test data folder.
inline FailCase failingFixture(std::string name, const std::string& relative, CodecStatus expected,
                               std::string reason) {
  return {std::move(name), readFile(relative), expected, std::move(reason)};
}
// Test names of a table of FailCase: the case's own name.
inline std::string failCaseName(const ::testing::TestParamInfo<FailCase>& info) { return info.param.name; }

// Collects everything written. Like a full disk, it refuses the write that
// would pass `limit` bytes and every write after it, and keeps what was
// offered after that first refusal (an encoder should offer nothing more).
class VectorSink : public ByteSink {
 public:
  explicit VectorSink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  bool write(const void* data, std::size_t size) override {
    if (refused) {
      offeredAfterRefusal += size;
      return false;
    }
    if (bytes.size() + size > limit_) {
      refused = true;
      return false;
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    largestWrite = std::max(largestWrite, size);
    return true;
  }
  std::vector<std::uint8_t> bytes;
  std::size_t largestWrite = 0;  // the most handed over at once
  bool refused = false;
  std::size_t offeredAfterRefusal = 0;

 private:
  std::size_t limit_;
};

// A PNG decoded by libpng to 8-bit RGBA, without gamma or any colour
// handling; 16-bit samples rounded to the nearest 8-bit value.
struct ReferencePng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colorType = 0;
  int bitDepth = 0;
  bool alpha = false;  // colour type with alpha, or tRNS
  bool hasSbit = false;
  png_color_8 sbit{};
  std::vector<std::uint8_t> rgba;

  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
};

namespace detail {

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

inline void readMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (count > reader->size - reader->offset) png_error(png, "end of data");
  std::memcpy(out, reader->data + reader->offset, count);
  reader->offset += count;
}

inline void quietError(png_structp, png_const_charp) {}  // libpng then longjmps
inline void quietWarning(png_structp, png_const_charp) {}

// Both phases hold a setjmp and own nothing with a destructor.
inline bool readHeader(png_structp png, png_infop info, ReferencePng& ref, std::size_t& rowBytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  ref.width = png_get_image_width(png, info);
  ref.height = png_get_image_height(png, info);
  ref.colorType = png_get_color_type(png, info);
  ref.bitDepth = png_get_bit_depth(png, info);
  ref.alpha = (ref.colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_color_8p sbit = nullptr;
  if (png_get_sBIT(png, info, &sbit) != 0 && sbit != nullptr) {
    ref.hasSbit = true;
    ref.sbit = *sbit;
  }
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_gray_to_rgb(png);
  if (!ref.alpha) png_set_filler(png, 0xFFFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  rowBytes = png_get_rowbytes(png, info);
  return true;
}

inline bool readRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

}  // namespace detail

inline bool decodeWithLibpng(const std::vector<std::uint8_t>& file, ReferencePng& ref) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::quietError, detail::quietWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  struct Destroy {
    png_structp* png;
    png_infop* info;
    ~Destroy() { png_destroy_read_struct(png, info, nullptr); }
  } destroy{&png, &info};
  if (info == nullptr) return false;
  detail::MemoryReader reader{file.data(), file.size(), 0};
  png_set_read_fn(png, &reader, detail::readMemory);

  std::size_t rowBytes = 0;
  if (!detail::readHeader(png, info, ref, rowBytes)) return false;
  std::vector<std::uint8_t> raw(rowBytes * ref.height);
  std::vector<png_bytep> rows(ref.height);
  for (std::uint32_t y = 0; y < ref.height; ++y) rows[y] = raw.data() + y * rowBytes;
  if (!detail::readRows(png, rows.data())) return false;

  // Four samples per pixel now, big-endian when 16-bit.
  const bool wide = ref.bitDepth == 16;
  ref.rgba.resize(static_cast<std::size_t>(ref.width) * ref.height * 4);
  for (std::size_t i = 0; i < ref.rgba.size(); ++i) {
    if (wide) {
      const unsigned v = (raw[2 * i] << 8) | raw[2 * i + 1];
      ref.rgba[i] = static_cast<std::uint8_t>((v + 128) / 257);  // nearest: v / 257 is never a half
    } else {
      ref.rgba[i] = raw[i];
    }
  }
  return true;
}

// The stored pixel that shows at (u, v) of the picture turned upright as
// EXIF's orientation says, for a stored picture of width x height.
inline void storedPixel(Orientation o, std::uint32_t width, std::uint32_t height, std::uint32_t u, std::uint32_t v,
                        std::uint32_t& x, std::uint32_t& y) {
  switch (o) {
    case Orientation::kIdentity:
      x = u, y = v;
      break;
    case Orientation::kFlipHorizontal:
      x = width - 1 - u, y = v;
      break;
    case Orientation::kRotate180:
      x = width - 1 - u, y = height - 1 - v;
      break;
    case Orientation::kFlipVertical:
      x = u, y = height - 1 - v;
      break;
    case Orientation::kTranspose:
      x = v, y = u;
      break;
    case Orientation::kRotate90Cw:
      x = v, y = height - 1 - u;
      break;
    case Orientation::kAntiTranspose:
      x = width - 1 - v, y = height - 1 - u;
      break;
    case Orientation::kRotate90Ccw:
      x = width - 1 - v, y = u;
      break;
  }
}

// The largest difference of any channel between the image, turned upright
// by its orientation, and the reference; -1 when the sizes or the presence
// of alpha differ.
inline int uprightDifference(const DecodedImage& image, const ReferencePng& reference) {
  const bool swaps = static_cast<unsigned>(image.facts.orientation) >= 5;
  const std::uint32_t width = swaps ? image.height : image.width, height = swaps ? image.width : image.height;
  if (width != reference.width || height != reference.height || (image.layout == Layout::kBgra32) != reference.alpha) {
    return -1;
  }
  const unsigned channels = bytesPerPixel(image.layout);
  int largest = 0;
  for (std::uint32_t v = 0; v < height; ++v) {
    for (std::uint32_t u = 0; u < width; ++u) {
      std::uint32_t x = 0, y = 0;
      storedPixel(image.facts.orientation, image.width, image.height, u, v, x, y);
      const std::uint8_t* p = image.row(y) + x * channels;
      const std::uint8_t* q = reference.pixel(u, v);
      for (unsigned c = 0; c < 3; ++c) largest = std::max(largest, std::abs(p[c] - q[2 - c]));
      if (channels == 4) largest = std::max(largest, std::abs(p[3] - q[3]));
    }
  }
  return largest;
}

// Chunk types of a PNG, in order; empty when the structure is broken.
inline std::vector<std::string> chunkTypes(const std::vector<std::uint8_t>& file) {
  std::vector<std::string> types;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) |
                                 (std::uint32_t{file[at + 2]} << 8) | file[at + 3];
    types.emplace_back(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    at += 12 + std::size_t{length};
  }
  if (at != file.size()) return {};
  return types;
}

}  // namespace korvanel::platform::testing

namespace korvanel::platform {
inline void PrintTo(CodecStatus status, std::ostream* os) { *os << testing::statusName(status); }
}  // namespace korvanel::platform
