// QOI decoding, the whole format: a 14-byte header, then a stream of ops
// (RGB, RGBA, INDEX, DIFF, LUMA, RUN) and the end marker, seven zero bytes and
// a one.
//
// Failures use BmpCodec.cpp's vocabulary: no "qoif" is kNotThisFormat; a
// header that contradicts itself (zero size, channels other than 3 or 4, a
// colour space other than 0 or 1) or ops that run past the last pixel are
// kCorrupt; a stream that ends before its last pixel or its end marker is
// kTruncated; a declared size beyond the budget is kTooLarge, decided before
// any pixel memory is touched.
//
// The colour space byte (0: sRGB with linear alpha, 1: all channels linear)
// is kept in the facts and not applied: the pixels stay as stored. Bytes after
// the end marker are ignored.

#include <cstring>
#include <utility>

#include "platform/formats/Codec.h"
#include "platform/memory/Budget.h"

namespace korvanel::platform {
namespace {

constexpr std::size_t kHeaderSize = 14;
constexpr std::uint8_t kEndMarker[8] = {0, 0, 0, 0, 0, 0, 0, 1};

constexpr unsigned kOpRgb = 0xFE;
constexpr unsigned kOpRgba = 0xFF;
constexpr unsigned kOpIndex = 0x00;  // the top two bits of the others
constexpr unsigned kOpDiff = 0x40;
constexpr unsigned kOpLuma = 0x80;
constexpr unsigned kOpRun = 0xC0;

std::uint32_t readU32be(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

unsigned hashOf(const Rgba& p) { return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) % 64u; }

CodecStatus decodeOps(FileBytes file, DecodedImage& out, bool alpha) {
  const std::uint8_t* data = file.data();
  const std::size_t size = file.size();
  const std::uint64_t total = std::uint64_t{out.width} * out.height;
  const unsigned bpp = alpha ? 4 : 3;
  std::uint8_t* dst = out.pixels.data();
  Rgba index[64] = {};
  Rgba px{0, 0, 0, 255};
  std::size_t pos = kHeaderSize;
  std::uint64_t n = 0;
  while (n < total) {
    if (pos >= size) return CodecStatus::kTruncated;
    const unsigned op = data[pos++];
    std::uint64_t run = 1;
    if (op == kOpRgb || op == kOpRgba) {
      const std::size_t bytes = op == kOpRgb ? 3 : 4;
      if (size - pos < bytes) return CodecStatus::kTruncated;
      px.r = data[pos];
      px.g = data[pos + 1];
      px.b = data[pos + 2];
      if (op == kOpRgba) px.a = data[pos + 3];
      pos += bytes;
    } else if ((op & 0xC0) == kOpIndex) {
      px = index[op];
    } else if ((op & 0xC0) == kOpDiff) {
      // Each channel's difference from the previous pixel, biased by 2; the
      // arithmetic wraps, as the format defines.
      px.r = static_cast<std::uint8_t>(px.r + ((op >> 4) & 3) - 2);
      px.g = static_cast<std::uint8_t>(px.g + ((op >> 2) & 3) - 2);
      px.b = static_cast<std::uint8_t>(px.b + (op & 3) - 2);
    } else if ((op & 0xC0) == kOpLuma) {
      if (pos >= size) return CodecStatus::kTruncated;
      const unsigned second = data[pos++];
      const int dg = static_cast<int>(op & 0x3F) - 32;
      const int drdg = static_cast<int>(second >> 4) - 8, dbdg = static_cast<int>(second & 15) - 8;
      px.r = static_cast<std::uint8_t>(px.r + dg + drdg);
      px.g = static_cast<std::uint8_t>(px.g + dg);
      px.b = static_cast<std::uint8_t>(px.b + dg + dbdg);
    } else {
      static_assert(kOpRun == 0xC0, "the only tag left: a run");
      // A run of the previous pixel, 1 to 62 long (63 and 64 are the RGB and
      // RGBA tags). A run past the last pixel is no image of this size.
      run = (op & 0x3F) + 1u;
      if (run > total - n) return CodecStatus::kCorrupt;
    }
    index[hashOf(px)] = px;
    for (std::uint64_t i = 0; i < run; ++i, ++n, dst += bpp) {
      dst[0] = px.b;
      dst[1] = px.g;
      dst[2] = px.r;
      if (alpha) dst[3] = px.a;
    }
  }
  if (size - pos < sizeof kEndMarker) return CodecStatus::kTruncated;
  if (std::memcmp(data + pos, kEndMarker, sizeof kEndMarker) != 0) return CodecStatus::kCorrupt;
  return CodecStatus::kOk;
}

CodecStatus decode(FileBytes file, DecodedImage& out, const Budget& budget) {
  if (file.size() < 4 || std::memcmp(file.data(), "qoif", 4) != 0) return CodecStatus::kNotThisFormat;
  if (file.size() < kHeaderSize) return CodecStatus::kTruncated;
  const std::uint32_t width = readU32be(file.data() + 4);  // big-endian, like every field
  const std::uint32_t height = readU32be(file.data() + 8);
  const unsigned channels = file[12];     // 3: RGB, 4: RGBA
  const unsigned colourSpace = file[13];  // 0: sRGB, linear alpha; 1: all linear
  if (width == 0 || height == 0 || (channels != 3 && channels != 4) || colourSpace > 1) return CodecStatus::kCorrupt;
  const Layout layout = channels == 4 ? Layout::kBgra32 : Layout::kBgr24;
  if (CodecStatus s = budget.admitImageWhenRoom(width, height, layout); s != CodecStatus::kOk) return s;
  // A byte gives at most 62 pixels (a run), and the end marker follows: a
  // file too short for its declared size costs no allocation.
  const std::uint64_t opBytes = file.size() - kHeaderSize;
  if (opBytes < sizeof kEndMarker || std::uint64_t{width} * height > (opBytes - sizeof kEndMarker) * 62) {
    return CodecStatus::kTruncated;
  }
  DecodedImage image;
  if (CodecStatus s = allocateImage(image, width, height, layout, budget); s != CodecStatus::kOk) return s;
  if (CodecStatus s = decodeOps(file, image, channels == 4); s != CodecStatus::kOk) return s;
  image.facts.qoiColourSpace = static_cast<std::uint8_t>(colourSpace);
  out = std::move(image);
  return CodecStatus::kOk;
}

}  // namespace

CodecStatus decodeQoi(FileBytes file, DecodedImage& out, const Budget& budget) {
  return describeFailure(decode(file, out, budget), "QOI");
}

}  // namespace korvanel::platform
