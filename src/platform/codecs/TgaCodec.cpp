// Truevision TGA decoding: colour-mapped (8-bit indexes into a map of 15,
// 16, 24 or 32-bit entries), true colour (15, 16, 24, 32 bits) and grey (8
// bits; 16 with alpha), each uncompressed or run-length encoded.
//
// TGA has no signature. A file is taken as TGA when it ends in the TGA 2.0
// footer ("TRUEVISION-XFILE.\0"), or when its 18-byte header is one that a
// TGA writer makes (the plausibility test ImageMagick and Pillow apply: a
// known image type, a colour map type of 0 or 1, a non-zero size, a depth the
// type allows). Every other format is tested before this one.
//
// Failures use BmpCodec.cpp's vocabulary: a header that is no TGA's is
// kNotThisFormat; one that contradicts itself, an index outside the colour
// map, or a run-length packet past the last pixel is kCorrupt; interleaved
// rows, 16-bit indexes and Huffman-coded types are kUnsupported; data that
// ends early is kTruncated; a declared size beyond the budget is kTooLarge,
// decided before any pixel memory is touched.
//
// Choices where files and readers disagree:
// - Alpha comes from the attribute bits the descriptor declares (writers give
//   8 for 32-bit pixels and 16-bit grey, 1 for 16-bit colour); without them
//   the pixels are opaque whatever their extra bits hold. A TGA 2.0 extension area's
//   attribute type overrides them: 0, 1 and 2 (no alpha, undefined data) make
//   the image opaque, 3 keeps the alpha and 4 (premultiplied) has the colours
//   divided by it, rounding. A colour-mapped image takes its alpha from 16 or
//   32-bit map entries in the same way.
// - Run-length packets may run on from one row into the next, as most
//   writers make them, but not past the last pixel.
// - Fields of 5 bits widen as every narrow field does (pixels::widenBits).
// - The x and y origin fields and the developer area do not affect pixels.

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "pixels/Swizzle.h"
#include "platform/codecs/Dib.h"
#include "platform/formats/Codec.h"
#include "platform/memory/Budget.h"

namespace korvanel::platform {
namespace {

constexpr std::size_t kHeaderSize = 18;
constexpr std::size_t kFooterSize = 26;
constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";  // and its terminating zero: 18 bytes
constexpr std::size_t kExtensionSize = 495;

enum class Kind { kMapped, kTrueColour, kGrey };

struct TgaHeader {
  unsigned idLength = 0;
  unsigned mapType = 0;
  unsigned imageType = 0;
  unsigned mapFirst = 0;
  unsigned mapLength = 0;
  unsigned mapBits = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned depth = 0;
  unsigned attributeBits = 0;
  bool rightToLeft = false;
  bool topDown = false;
  unsigned interleave = 0;

  Kind kind() const {
    return (imageType & 7) == 1 ? Kind::kMapped : (imageType & 7) == 2 ? Kind::kTrueColour : Kind::kGrey;
  }
  bool rle() const { return (imageType & 8) != 0; }
};

TgaHeader readHeader(FileBytes f) {
  TgaHeader h;
  h.idLength = f[0];               // bytes of the image ID after the header
  h.mapType = f[1];                // 1: a colour map follows the ID
  h.imageType = f[2];              // 1-3 uncompressed, 9-11 run-length encoded
  h.mapFirst = readU16le(&f[3]);   // the index of the map's first entry
  h.mapLength = readU16le(&f[5]);  // entries in the map
  h.mapBits = f[7];                // bits per map entry
  // The x and y origin (8, 10) place the image on a screen and are ignored.
  h.width = readU16le(&f[12]);
  h.height = readU16le(&f[14]);
  h.depth = f[16];                      // bits per pixel
  h.attributeBits = f[17] & 15;         // alpha bits in each pixel
  h.rightToLeft = (f[17] & 0x10) != 0;  // the first pixel of a row is its rightmost
  h.topDown = (f[17] & 0x20) != 0;      // the first row is the top one
  h.interleave = f[17] >> 6;
  return h;
}

bool validEntryBits(unsigned bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

bool hasFooter(FileBytes f) {
  return f.size() >= kHeaderSize + kFooterSize &&
         std::memcmp(f.data() + f.size() - 18, kFooterSignature, sizeof kFooterSignature) == 0;
}

bool plausibleHeader(FileBytes f) {
  if (f.size() < kHeaderSize) return false;
  const TgaHeader h = readHeader(f);
  if (h.mapType > 1 || h.width == 0 || h.height == 0 || h.interleave > 1 || h.attributeBits > 8) return false;
  if (h.mapType == 1 && !validEntryBits(h.mapBits)) return false;
  switch (h.imageType) {
    case 1:
    case 9:
      return h.mapType == 1 && h.mapLength != 0 && (h.depth == 8 || h.depth == 16);
    case 2:
    case 10:
      return validEntryBits(h.depth);
    case 3:
    case 11:
      return h.depth == 8 || h.depth == 16;
    default:
      return false;
  }
}

// The extension area's attribute type, or -1 when the file has none.
int attributeType(FileBytes f) {
  if (!hasFooter(f)) return -1;
  const std::uint64_t at = readU32le(f.data() + f.size() - kFooterSize);
  if (at < kHeaderSize || at + kExtensionSize > f.size() - kFooterSize) return -1;
  if (readU16le(f.data() + at) < kExtensionSize) return -1;  // its own size field
  return f[static_cast<std::size_t>(at) + 494];
}

// One stored pixel to B, G, R, A.
class PixelReader {
 public:
  PixelReader(Kind kind, unsigned bits, bool alpha) : kind_(kind), bits_(bits), alpha_(alpha) {}

  void read(const std::uint8_t* s, std::uint8_t* bgra) const {
    switch (bits_) {
      case 8:
        bgra[0] = bgra[1] = bgra[2] = s[0];
        bgra[3] = 255;
        break;
      case 15:
      case 16:
        if (kind_ == Kind::kGrey) {
          bgra[0] = bgra[1] = bgra[2] = s[0];
          bgra[3] = alpha_ ? s[1] : 255;
        } else {
          // A1R5G5B5, little-endian; the top bit is the attribute.
          const unsigned w = readU16le(s);
          bgra[0] = pixels::widenBits(w & 31, 5);
          bgra[1] = pixels::widenBits((w >> 5) & 31, 5);
          bgra[2] = pixels::widenBits((w >> 10) & 31, 5);
          bgra[3] = alpha_ && bits_ == 16 && (w & 0x8000) == 0 ? 0 : 255;
        }
        break;
      case 24:
        std::memcpy(bgra, s, 3);
        bgra[3] = 255;
        break;
      default:
        std::memcpy(bgra, s, 4);
        if (!alpha_) bgra[3] = 255;
        break;
    }
  }

 private:
  Kind kind_;
  unsigned bits_;
  bool alpha_;
};

// The colour map as B, G, R, A for each 8-bit index; an index the map does
// not cover is marked so.
struct ColourMap {
  std::uint8_t bgra[256][4] = {};
  bool covered[256] = {};
};

// Turns rows of stored pixels, in file order, into the image's rows: bottom-up
// unless topDown, each from the right unless rightToLeft.
class RowWriter {
 public:
  RowWriter(DecodedImage& image, const TgaHeader& h, const PixelReader& reader, const ColourMap& map)
      : image_(image), h_(h), reader_(reader), map_(map), bytes_(bytesPerPixel(image.layout)) {}

  // False for an index the colour map does not cover.
  bool write(const std::uint8_t* src) {
    std::uint8_t* dst = image_.row(h_.topDown ? row_ : h_.height - 1 - row_);
    ++row_;
    const bool converted = bytes_ == 3 ? convert<3>(src, dst) : convert<4>(src, dst);
    if (converted && h_.rightToLeft) {
      for (std::uint32_t l = 0, r = h_.width - 1; l < r; ++l, --r) {
        std::uint8_t t[4];
        std::memcpy(t, dst + std::size_t{l} * bytes_, bytes_);
        std::memcpy(dst + std::size_t{l} * bytes_, dst + std::size_t{r} * bytes_, bytes_);
        std::memcpy(dst + std::size_t{r} * bytes_, t, bytes_);
      }
    }
    return converted;
  }

 private:
  template <unsigned kOut>
  bool convert(const std::uint8_t* src, std::uint8_t* dst) const {
    const std::uint32_t width = h_.width;
    if (h_.kind() == Kind::kMapped) {
      for (std::uint32_t x = 0; x < width; ++x) {
        if (!map_.covered[src[x]]) return false;
        std::memcpy(dst + kOut * x, map_.bgra[src[x]], kOut);
      }
    } else if (h_.depth == 24 && kOut == 3) {
      std::memcpy(dst, src, std::size_t{width} * 3);
    } else if (h_.depth == 32 && kOut == 4) {
      std::memcpy(dst, src, std::size_t{width} * 4);
    } else if (h_.depth == 32) {
      pixels::bgraToBgrRow(src, dst, width);
    } else {
      const unsigned stored = (h_.depth + 7) / 8;
      std::uint8_t bgra[4];
      for (std::uint32_t x = 0; x < width; ++x) {
        reader_.read(src + stored * x, bgra);
        std::memcpy(dst + kOut * x, bgra, kOut);
      }
    }
    return true;
  }

  DecodedImage& image_;
  const TgaHeader& h_;
  const PixelReader& reader_;
  const ColourMap& map_;
  unsigned bytes_;
  std::uint32_t row_ = 0;
};

CodecStatus decode(FileBytes file, DecodedImage& out, const Budget& budget) {
  // Shorter than a header, a file cannot look like one.
  if (!looksLikeTga(file)) return CodecStatus::kNotThisFormat;
  const TgaHeader h = readHeader(file);
  switch (h.imageType) {
    case 1:
    case 2:
    case 3:
    case 9:
    case 10:
    case 11:
      break;
    case 32:
    case 33:
      return CodecStatus::kUnsupported;  // Huffman, delta and quadtree coded
    default:
      return CodecStatus::kCorrupt;
  }
  if (h.interleave != 0) return CodecStatus::kUnsupported;
  if (h.mapType > 1 || (h.mapType == 1 && !validEntryBits(h.mapBits))) return CodecStatus::kCorrupt;
  const Kind kind = h.kind();
  switch (kind) {
    case Kind::kMapped:
      if (h.mapType != 1 || h.mapLength == 0) return CodecStatus::kCorrupt;
      if (h.depth == 16) return CodecStatus::kUnsupported;
      if (h.depth != 8) return CodecStatus::kCorrupt;
      break;
    case Kind::kTrueColour:
      if (!validEntryBits(h.depth)) return CodecStatus::kCorrupt;
      break;
    case Kind::kGrey:
      if (h.depth != 8 && h.depth != 16) return CodecStatus::kCorrupt;
      break;
  }
  if (h.width == 0 || h.height == 0) return CodecStatus::kCorrupt;

  // Alpha as the descriptor declares it, unless the extension area says otherwise.
  const unsigned valueBits = kind == Kind::kMapped ? h.mapBits : h.depth;
  const bool alphaBits = valueBits == 32 || valueBits == 16;
  const int type = attributeType(file);
  const bool alpha = alphaBits && (type >= 0 ? type == 3 || type == 4 : h.attributeBits != 0);
  const bool premultiplied = alpha && type == 4;
  const Layout layout = alpha ? Layout::kBgra32 : Layout::kBgr24;
  const PixelReader reader(kind, valueBits, alpha);

  std::uint64_t at = kHeaderSize + h.idLength;
  ColourMap map;
  if (h.mapType == 1) {
    const unsigned entryBytes = (h.mapBits + 7) / 8;
    const std::uint64_t mapEnd = at + std::uint64_t{h.mapLength} * entryBytes;
    if (mapEnd > file.size()) return CodecStatus::kTruncated;
    if (kind == Kind::kMapped) {
      for (unsigned i = 0; i < h.mapLength && h.mapFirst + i < 256; ++i) {
        reader.read(file.data() + at + std::size_t{i} * entryBytes, map.bgra[h.mapFirst + i]);
        map.covered[h.mapFirst + i] = true;
      }
    }
    at = mapEnd;
  }

  if (CodecStatus s = budget.admitImageWhenRoom(h.width, h.height, layout); s != CodecStatus::kOk) return s;
  const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
  const unsigned stored = (h.depth + 7) / 8;
  const std::uint64_t rest = at <= file.size() ? file.size() - at : 0;
  // Uncompressed pixels must all be there; a packet gives at most 128 pixels
  // from 1 + stored bytes. Either way a file far too short for its size costs
  // no allocation.
  if (h.rle() ? pixels > (rest / (1 + stored) + 1) * 128 : rest < pixels * stored) return CodecStatus::kTruncated;

  DecodedImage image;
  if (CodecStatus s = allocateImage(image, h.width, h.height, layout, budget); s != CodecStatus::kOk) return s;
  RowWriter rows(image, h, reader, map);
  const std::uint8_t* p = file.data() + at;
  const std::size_t rowBytes = std::size_t{h.width} * stored;
  if (!h.rle()) {
    for (std::uint32_t y = 0; y < h.height; ++y, p += rowBytes) {
      if (!rows.write(p)) return CodecStatus::kCorrupt;
    }
  } else {
    // Packets expand into one row of stored pixels at a time; a packet may
    // fill the end of one row and the start of the next.
    std::vector<std::uint8_t> row(rowBytes);
    std::size_t filled = 0;
    std::uint64_t left = rest;
    for (std::uint64_t n = 0; n < pixels;) {
      if (left < 1) return CodecStatus::kTruncated;
      const unsigned packet = *p++;
      --left;
      const std::uint64_t count = (packet & 0x7F) + 1u;
      if (count > pixels - n) return CodecStatus::kCorrupt;
      const bool run = (packet & 0x80) != 0;  // one value repeated; otherwise count values
      const std::uint64_t bytes = run ? stored : count * stored;
      if (left < bytes) return CodecStatus::kTruncated;
      for (std::uint64_t i = 0; i < count;) {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - i, (rowBytes - filled) / stored));
        if (run) {
          for (std::size_t k = 0; k < take; ++k) std::memcpy(row.data() + filled + k * stored, p, stored);
        } else {
          std::memcpy(row.data() + filled, p + i * stored, take * stored);
        }
        filled += take * stored;
        i += take;
        if (filled == rowBytes) {
          if (!rows.write(row.data())) return CodecStatus::kCorrupt;
          filled = 0;
        }
      }
      p += bytes;
      left -= bytes;
      n += count;
    }
  }

  if (premultiplied) {
    for (std::uint32_t y = 0; y < image.height; ++y) {
      std::uint8_t* d = image.row(y);
      for (std::uint32_t x = 0; x < image.width; ++x, d += 4) {
        const unsigned a = d[3];
        for (int c = 0; c < 3; ++c) {
          d[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (d[c] * 255u + a / 2) / a));
        }
      }
    }
  }
  out = std::move(image);
  return CodecStatus::kOk;
}

}  // namespace

bool looksLikeTga(FileBytes file) { return hasFooter(file) || plausibleHeader(file); }

CodecStatus decodeTga(FileBytes file, DecodedImage& out, const Budget& budget) {
  return describeFailure(decode(file, out, budget), "TGA");
}

}  // namespace korvanel::platform
