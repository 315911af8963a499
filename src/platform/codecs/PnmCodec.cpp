// Netpbm decoding: PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6), and PAM
// (P7) with the grey, RGB and black-and-white tuple types, with or without
// alpha. The first image of a file is read; anything after it is ignored.
//
// Failures use BmpCodec.cpp's vocabulary: kNotThisFormat without the magic,
// kCorrupt for a header that contradicts itself or a sample above maxval,
// kUnsupported for other PAM tuple types (CMYK...), kTruncated for data that
// ends early, kTooLarge for a declared size beyond the budget, decided before
// any pixel memory is touched.
//
// Samples above 8 bits are two bytes, most significant first. Every maxval
// other than 255 scales to 8 bits by rounding, (v * 255 + maxval / 2) /
// maxval, as Netpbm's pamdepth does. PBM's 1 is black; PAM's BLACKANDWHITE is
// a grey of maxval 1, where 1 is white. Comments (# to the end of the line)
// may stand wherever white space may, in the header and in a plain raster.

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pixels/Swizzle.h"
#include "platform/codecs/Pnm.h"
#include "platform/formats/Codec.h"
#include "platform/memory/Budget.h"

namespace korvanel::platform {
namespace {

bool isSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Reads tokens from a header or a plain raster.
class Tokens {
 public:
  Tokens(FileBytes file, std::size_t at) : p_(file.data()), size_(file.size()), at_(at) {}

  std::size_t at() const { return at_; }
  bool atEnd() const { return at_ >= size_; }

  void skipSpace() {
    while (at_ < size_) {
      if (isSpace(p_[at_])) {
        ++at_;
      } else if (p_[at_] == '#') {
        while (at_ < size_ && p_[at_] != '\n' && p_[at_] != '\r') ++at_;
      } else {
        break;
      }
    }
  }

  // A decimal number after white space; values past `most` are kCorrupt. A
  // number the bytes end in is kTruncated: more digits may follow in a stream.
  CodecStatus number(std::uint32_t most, std::uint32_t& value) {
    skipSpace();
    if (at_ >= size_) return CodecStatus::kTruncated;
    if (!isDigit(p_[at_])) return CodecStatus::kCorrupt;
    std::uint64_t v = 0;
    while (at_ < size_ && isDigit(p_[at_])) {
      v = v * 10 + (p_[at_++] - '0');
      if (v > most) return CodecStatus::kCorrupt;
    }
    if (at_ >= size_ && !tailMayEnd_) return CodecStatus::kTruncated;
    value = static_cast<std::uint32_t>(v);
    return CodecStatus::kOk;
  }

  // One PBM pixel of a plain raster: a single 0 or 1, with or without white
  // space around it.
  CodecStatus bit(std::uint32_t& value) {
    skipSpace();
    if (at_ >= size_) return CodecStatus::kTruncated;
    const std::uint8_t c = p_[at_++];
    if (c != '0' && c != '1') return CodecStatus::kCorrupt;
    value = c - '0';
    return CodecStatus::kOk;
  }

  // A PAM keyword or value: the characters up to white space.
  std::string_view word() {
    skipSpace();
    const std::size_t start = at_;
    while (at_ < size_ && !isSpace(p_[at_])) ++at_;
    return {reinterpret_cast<const char*>(p_ + start), at_ - start};
  }

  // The rest of the line, without white space at either end.
  std::string_view restOfLine() {
    while (at_ < size_ && (p_[at_] == ' ' || p_[at_] == '\t')) ++at_;
    const std::size_t start = at_;
    while (at_ < size_ && p_[at_] != '\n' && p_[at_] != '\r') ++at_;
    std::size_t end = at_;
    while (end > start && isSpace(p_[end - 1])) --end;
    return {reinterpret_cast<const char*>(p_ + start), end - start};
  }

  // The single white space that ends a header; false when the bytes end
  // first or something else stands there.
  CodecStatus oneSpace() {
    if (at_ >= size_) return CodecStatus::kTruncated;
    if (!isSpace(p_[at_])) return CodecStatus::kCorrupt;
    ++at_;
    return CodecStatus::kOk;
  }

  // In a plain raster the last number may end the file.
  void letTailEnd() { tailMayEnd_ = true; }

 private:
  const std::uint8_t* p_;
  std::size_t size_;
  std::size_t at_;
  bool tailMayEnd_ = false;
};

CodecStatus readPamHeader(Tokens& t, PnmHeader& h) {
  std::uint32_t width = 0, height = 0, depth = 0, maxval = 0;
  bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
  std::string tupleType;
  for (;;) {
    t.skipSpace();
    if (t.atEnd()) return CodecStatus::kTruncated;
    const std::string_view key = t.word();
    if (t.atEnd()) return CodecStatus::kTruncated;
    if (key == "ENDHDR") {
      // The raster starts after the end of this line.
      t.restOfLine();
      if (CodecStatus s = t.oneSpace(); s != CodecStatus::kOk) return s;
      break;
    }
    CodecStatus s = CodecStatus::kOk;
    if (key == "WIDTH") {
      s = t.number(0xFFFFFFFF, width);
      haveWidth = true;
    } else if (key == "HEIGHT") {
      s = t.number(0xFFFFFFFF, height);
      haveHeight = true;
    } else if (key == "DEPTH") {
      s = t.number(0xFFFF, depth);
      haveDepth = true;
    } else if (key == "MAXVAL") {
      s = t.number(0xFFFFFF, maxval);
      haveMaxval = true;
    } else if (key == "TUPLTYPE") {
      // Repeated lines are one type, joined by a space.
      const std::string_view value = t.restOfLine();
      if (t.atEnd()) return CodecStatus::kTruncated;
      if (!tupleType.empty()) tupleType += ' ';
      tupleType += value;
    } else {
      return CodecStatus::kCorrupt;
    }
    if (s != CodecStatus::kOk) return s;
  }
  if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval) return CodecStatus::kCorrupt;
  struct TupleType {
    std::string_view name;
    unsigned depth;
  };
  static constexpr TupleType kTypes[] = {
      {"BLACKANDWHITE", 1},       {"GRAYSCALE", 1},       {"RGB", 3},
      {"BLACKANDWHITE_ALPHA", 2}, {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4},
  };
  if (tupleType.empty()) {
    // No type: the depth alone says what the samples are, as Netpbm's own
    // converters read them.
    if (depth == 0) return CodecStatus::kCorrupt;
    if (depth > 4) return CodecStatus::kUnsupported;
  } else {
    const TupleType* known = nullptr;
    for (const TupleType& type : kTypes) {
      if (tupleType == type.name) known = &type;
    }
    if (known == nullptr) return CodecStatus::kUnsupported;
    // A type of more samples than the depth gives leaves samples undefined.
    if (depth != known->depth) return CodecStatus::kCorrupt;
    if (tupleType.rfind("BLACKANDWHITE", 0) == 0 && maxval != 1) return CodecStatus::kCorrupt;
  }
  h.width = width;
  h.height = height;
  h.depth = depth;
  h.maxval = maxval;
  return CodecStatus::kOk;
}

}  // namespace

CodecStatus readPnmHeader(FileBytes file, PnmHeader& h) {
  if (file.size() < 2 || file[0] != 'P' || file[1] < '1' || file[1] > '7') return CodecStatus::kNotThisFormat;
  if (file.size() < 3) return CodecStatus::kTruncated;
  if (!isSpace(file[2])) return CodecStatus::kNotThisFormat;
  h = PnmHeader{};
  h.kind = file[1] - '0';
  Tokens t(file, 2);
  if (h.kind == 7) {
    if (CodecStatus s = readPamHeader(t, h); s != CodecStatus::kOk) return s;
  } else {
    if (CodecStatus s = t.number(0xFFFFFFFF, h.width); s != CodecStatus::kOk) return s;
    if (CodecStatus s = t.number(0xFFFFFFFF, h.height); s != CodecStatus::kOk) return s;
    h.maxval = 1;
    if (!h.bits()) {
      if (CodecStatus s = t.number(0xFFFFFF, h.maxval); s != CodecStatus::kOk) return s;
    }
    h.depth = h.kind == 3 || h.kind == 6 ? 3 : 1;
    // One white space ends the header of a raw file; a plain raster may
    // start after any amount of it.
    if (CodecStatus s = t.oneSpace(); s != CodecStatus::kOk) return s;
  }
  if (h.width == 0 || h.height == 0 || h.maxval == 0 || h.maxval > 0xFFFF) return CodecStatus::kCorrupt;
  h.rasterStart = t.at();
  return CodecStatus::kOk;
}

namespace {

// Writes one pixel's samples, already 8-bit, as B, G, R[, A].
void putPixel(std::uint8_t* d, const std::uint8_t* s, unsigned depth, bool alphaOut) {
  if (depth <= 2) {
    d[0] = d[1] = d[2] = s[0];
  } else {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
  }
  if (alphaOut) d[3] = depth == 2 || depth == 4 ? s[depth - 1] : 255;
}

CodecStatus decode(FileBytes file, DecodedImage& out, const Budget& budget) {
  PnmHeader h;
  if (CodecStatus s = readPnmHeader(file, h); s != CodecStatus::kOk) return s;
  const bool alpha = h.depth == 2 || h.depth == 4;
  const Layout layout = alpha ? Layout::kBgra32 : Layout::kBgr24;
  // Refuse impossible sizes before looking at how much data there is.
  if (CodecStatus s = budget.admitImageWhenRoom(h.width, h.height, layout); s != CodecStatus::kOk) return s;

  const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
  const std::uint64_t samples = pixels * h.depth;  // no overflow: the budget admitted the pixels
  const std::uint64_t rest = file.size() - h.rasterStart;
  const unsigned sampleBytes = h.maxval > 255 ? 2 : 1;
  const std::uint64_t rowBytes =
      h.kind == 4 ? (std::uint64_t{h.width} + 7) / 8 : std::uint64_t{h.width} * h.depth * sampleBytes;
  // A plain raster needs a character a sample, and white space between
  // numbers: a file far too short for its size costs no allocation.
  const std::uint64_t least = h.kind == 1 ? samples : h.plain() ? 2 * samples - 1 : rowBytes * h.height;
  if (rest < least) return CodecStatus::kTruncated;

  DecodedImage image;
  if (CodecStatus s = allocateImage(image, h.width, h.height, layout, budget); s != CodecStatus::kOk) return s;
  const unsigned outBytes = bytesPerPixel(layout);

  // Every sample value to 8 bits, once; values above maxval stay out of reach.
  std::vector<std::uint8_t> scale;
  if (h.maxval != 255) {
    scale.resize(std::size_t{h.maxval} + 1);
    for (std::uint32_t v = 0; v <= h.maxval; ++v) {
      scale[v] = static_cast<std::uint8_t>((std::uint64_t{v} * 255 + h.maxval / 2) / h.maxval);
    }
  }
  const auto to8 = [&](std::uint32_t v) { return h.maxval == 255 ? static_cast<std::uint8_t>(v) : scale[v]; };

  if (h.kind == 4) {
    const std::uint8_t* src = file.data() + h.rasterStart;
    for (std::uint32_t y = 0; y < h.height; ++y, src += rowBytes) {
      std::uint8_t* d = image.row(y);
      for (std::uint32_t x = 0; x < h.width; ++x, d += outBytes) {
        const std::uint8_t grey = (src[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;  // the leftmost pixel is the top bit
        d[0] = d[1] = d[2] = grey;
      }
    }
  } else if (h.plain()) {
    Tokens t(file, h.rasterStart);
    t.letTailEnd();
    std::uint8_t sample[4];
    for (std::uint32_t y = 0; y < h.height; ++y) {
      std::uint8_t* d = image.row(y);
      for (std::uint32_t x = 0; x < h.width; ++x, d += outBytes) {
        for (unsigned c = 0; c < h.depth; ++c) {
          std::uint32_t v = 0;
          const CodecStatus s = h.bits() ? t.bit(v) : t.number(h.maxval, v);
          if (s != CodecStatus::kOk) return s;
          sample[c] = h.bits() ? (v != 0 ? 0 : 255) : to8(v);
        }
        putPixel(d, sample, h.depth, alpha);
      }
    }
  } else if (h.maxval == 255 && (h.depth == 3 || h.depth == 4)) {
    // The common case: 8-bit RGB(A) rows, R and B swapped.
    const std::uint8_t* src = file.data() + h.rasterStart;
    const pixels::RowFunction swap = h.depth == 3 ? pixels::swapRgb24Row() : &pixels::swapRgba32Row;
    for (std::uint32_t y = 0; y < h.height; ++y, src += rowBytes) swap(src, image.row(y), h.width);
  } else {
    const std::uint8_t* src = file.data() + h.rasterStart;
    std::uint8_t sample[4];
    for (std::uint32_t y = 0; y < h.height; ++y) {
      std::uint8_t* d = image.row(y);
      for (std::uint32_t x = 0; x < h.width; ++x, d += outBytes) {
        for (unsigned c = 0; c < h.depth; ++c, src += sampleBytes) {
          const std::uint32_t v = sampleBytes == 2 ? (std::uint32_t{src[0]} << 8) | src[1] : src[0];
          if (v > h.maxval) return CodecStatus::kCorrupt;
          sample[c] = to8(v);
        }
        putPixel(d, sample, h.depth, alpha);
      }
    }
  }
  out = std::move(image);
  return CodecStatus::kOk;
}

}  // namespace

CodecStatus decodePnm(FileBytes file, DecodedImage& out, const Budget& budget) {
  return describeFailure(decode(file, out, budget), "PNM");
}

}  // namespace korvanel::platform
