#include "platform/codecs/WebpTables.h"

#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "platform/memory/Budget.h"
#include "platform/image/Pixels.h"

namespace korvanel::platform {
namespace {

// Entries of one group's lookup tables, by colour cache bits (0: no cache):
// 630 for each of red, blue and alpha, 410 for distances, and the green
// table that grows with the cache. libwebp's kTableSize; 4 bytes an entry.
constexpr std::array<std::uint32_t, 12> kTableEntries = {2300 + 654, 2300 + 656,  2300 + 658,  2300 + 662,
                                                         2300 + 670, 2300 + 686,  2300 + 718,  2300 + 782,
                                                         2300 + 912, 2300 + 1168, 2300 + 1680, 2300 + 2704};
constexpr std::uint64_t kTableEntryBytes = 4;
// One group's record beside its tables: five table pointers, four flags and
// a packed table of 64 eight-byte entries.
constexpr std::uint64_t kGroupRecordBytes = 5 * 8 + 4 * 4 + 64 * 8;
// Up to this many groups libwebp allocates as many as the largest index
// names; beyond it (or beyond the image's pixels) only the indices in use.
constexpr std::uint32_t kDenseGroupLimit = 1000;

constexpr unsigned kLiteralCodes = 256;
constexpr unsigned kLengthCodes = 24;
constexpr unsigned kDistanceCodes = 40;
constexpr unsigned kCodeLengthCodes = 19;
constexpr std::array<std::uint8_t, kCodeLengthCodes> kCodeLengthOrder = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                                                         7,  8,  9, 10, 11, 12, 13, 14, 15};
// Distance codes 1..120 name a nearby pixel by its offset in x and y.
constexpr std::array<std::uint8_t, 120> kPlaneOffsets = {
    0x18, 0x07, 0x17, 0x19, 0x28, 0x06, 0x27, 0x29, 0x16, 0x1a, 0x26, 0x2a, 0x38, 0x05, 0x37, 0x39, 0x15, 0x1b,
    0x36, 0x3a, 0x25, 0x2b, 0x48, 0x04, 0x47, 0x49, 0x14, 0x1c, 0x35, 0x3b, 0x46, 0x4a, 0x24, 0x2c, 0x58, 0x45,
    0x4b, 0x34, 0x3c, 0x03, 0x57, 0x59, 0x13, 0x1d, 0x56, 0x5a, 0x23, 0x2d, 0x44, 0x4c, 0x55, 0x5b, 0x33, 0x3d,
    0x68, 0x02, 0x67, 0x69, 0x12, 0x1e, 0x66, 0x6a, 0x22, 0x2e, 0x54, 0x5c, 0x43, 0x4d, 0x65, 0x6b, 0x32, 0x3e,
    0x78, 0x01, 0x77, 0x79, 0x53, 0x5d, 0x11, 0x1f, 0x64, 0x6c, 0x42, 0x4e, 0x76, 0x7a, 0x21, 0x2f, 0x75, 0x7b,
    0x31, 0x3f, 0x63, 0x6d, 0x52, 0x5e, 0x00, 0x74, 0x7c, 0x41, 0x4f, 0x10, 0x20, 0x62, 0x6e, 0x30, 0x73, 0x7d,
    0x51, 0x5f, 0x40, 0x72, 0x7e, 0x61, 0x6f, 0x50, 0x71, 0x7f, 0x60, 0x70};

// A stream the walk cannot follow; caught at the entry points.
struct Unreadable {};

// Bits least significant first, as the lossless format packs them. Reading
// past the end is unreadable: the walk never invents bits.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint32_t read(unsigned count) {
    if (count > bytes_.size() * 8 - position_) throw Unreadable{};
    std::uint32_t value = 0;
    for (unsigned done = 0; done < count;) {
      const std::size_t at = position_ / 8;
      const unsigned shift = static_cast<unsigned>(position_ % 8);
      const unsigned take = std::min(8 - shift, count - done);
      value |= ((std::uint32_t{bytes_[at]} >> shift) & ((1u << take) - 1)) << done;
      done += take;
      position_ += take;
    }
    return value;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// A canonical prefix code, decoded a bit at a time (the first bit read is the
// code's most significant). A code of one symbol takes no bits; any other
// must be complete, as libwebp requires.
class PrefixCode {
 public:
  explicit PrefixCode(const std::vector<std::uint8_t>& lengths) {
    for (std::size_t s = 0; s < lengths.size(); ++s) ++count_[lengths[s]];
    std::size_t used = lengths.size() - count_[0];
    if (used == 0) throw Unreadable{};
    for (unsigned length = 1; length < count_.size(); ++length) {
      for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] == length) symbols_.push_back(static_cast<std::uint16_t>(s));
      }
    }
    if (used == 1) return;
    std::int64_t open = 1;
    for (unsigned length = 1; length < count_.size(); ++length) {
      open = open * 2 - count_[length];
      if (open < 0) throw Unreadable{};
    }
    if (open != 0) throw Unreadable{};
  }

  std::uint32_t decode(BitReader& bits) const {
    if (symbols_.size() == 1) return symbols_[0];
    std::int64_t code = 0, first = 0, index = 0;
    for (unsigned length = 1; length < count_.size(); ++length) {
      code |= bits.read(1);
      const std::int64_t count = count_[length];
      if (code - first < count) return symbols_[static_cast<std::size_t>(index + code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    throw Unreadable{};  // unreachable for a complete code
  }

 private:
  std::array<std::uint32_t, 16> count_{};
  std::vector<std::uint16_t> symbols_;
};

PrefixCode readPrefixCode(BitReader& bits, unsigned alphabet) {
  // Room for any 8-bit symbol of a simple code, as libwebp has; only the
  // alphabet's own symbols count.
  std::vector<std::uint8_t> lengths(std::max(alphabet, kLiteralCodes), 0);
  if (bits.read(1) == 1) {
    const unsigned symbols = bits.read(1) + 1;
    lengths[bits.read(bits.read(1) == 0 ? 1 : 8)] = 1;
    if (symbols == 2) lengths[bits.read(8)] = 1;
  } else {
    std::vector<std::uint8_t> lengthLengths(kCodeLengthCodes, 0);
    const unsigned count = bits.read(4) + 4;
    for (unsigned i = 0; i < count; ++i) lengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits.read(3));
    const PrefixCode lengthCode(lengthLengths);
    std::uint32_t left = alphabet;
    if (bits.read(1) == 1) {
      left = 2 + bits.read(2 + 2 * bits.read(3));
      if (left > alphabet) throw Unreadable{};
    }
    std::uint8_t previous = 8;
    for (unsigned symbol = 0; symbol < alphabet && left-- > 0;) {
      const std::uint32_t code = lengthCode.decode(bits);
      if (code < 16) {
        lengths[symbol++] = static_cast<std::uint8_t>(code);
        if (code != 0) previous = static_cast<std::uint8_t>(code);
        continue;
      }
      static constexpr std::uint8_t kExtraBits[3] = {2, 3, 7};
      static constexpr std::uint8_t kRepeatOffsets[3] = {3, 3, 11};
      const std::uint32_t repeat = bits.read(kExtraBits[code - 16]) + kRepeatOffsets[code - 16];
      if (symbol + repeat > alphabet) throw Unreadable{};
      const std::uint8_t length = code == 16 ? previous : 0;
      for (std::uint32_t i = 0; i < repeat; ++i) lengths[symbol++] = length;
    }
  }
  lengths.resize(alphabet);
  return PrefixCode(lengths);
}

std::uint32_t subSampled(std::uint32_t size, unsigned bits) { return (size + (1u << bits) - 1) >> bits; }

// A length or distance from its prefix symbol and extra bits.
std::uint32_t prefixValue(std::uint32_t symbol, BitReader& bits) {
  if (symbol < 4) return symbol + 1;
  const unsigned extra = (symbol - 2) >> 1;
  const std::uint32_t offset = (2 + (symbol & 1)) << extra;
  return offset + bits.read(extra) + 1;
}

std::uint64_t planeDistance(std::uint32_t width, std::uint32_t code) {
  if (code > kPlaneOffsets.size()) return code - kPlaneOffsets.size();
  const std::uint8_t offset = kPlaneOffsets[code - 1];
  const std::int64_t distance = std::int64_t{offset >> 4} * width + 8 - (offset & 0xf);
  return distance >= 1 ? static_cast<std::uint64_t>(distance) : 1;
}

// The colour cache bits that follow the transforms (0: no cache).
unsigned readCacheBits(BitReader& bits) {
  if (bits.read(1) == 0) return 0;
  const unsigned cacheBits = bits.read(4);
  if (cacheBits < 1 || cacheBits > 11) throw Unreadable{};
  return cacheBits;
}

// A sub-image (a transform's data, a palette, the entropy image): its own
// cache and one group of five codes, then its pixels as ARGB words.
std::vector<std::uint32_t> readSubImage(BitReader& bits, std::uint32_t width, std::uint32_t height,
                                        const Budget& budget) {
  const unsigned cacheBits = readCacheBits(bits);
  const PrefixCode green = readPrefixCode(bits, kLiteralCodes + kLengthCodes + (cacheBits ? 1u << cacheBits : 0));
  const PrefixCode red = readPrefixCode(bits, kLiteralCodes);
  const PrefixCode blue = readPrefixCode(bits, kLiteralCodes);
  const PrefixCode alpha = readPrefixCode(bits, kLiteralCodes);
  const PrefixCode distance = readPrefixCode(bits, kDistanceCodes);

  const std::uint64_t total = std::uint64_t{width} * height;
  // A code of one symbol costs no bits, so a few bytes can declare any size:
  // a sub-image beyond the pixel limit (an animation frame's sides are not the
  // canvas's) or the memory this process may use is not walked.
  const std::uint64_t limit = budget.maxPixels();
  if ((limit != 0 && total > limit) || total > (std::uint64_t{1} << 40) || !budget.fits(total * 4)) {
    throw Unreadable{};
  }
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(total));
  std::vector<std::uint32_t> cache(cacheBits ? std::size_t{1} << cacheBits : 0);
  const auto store = [&](std::size_t at, std::uint32_t argb) {
    pixels[at] = argb;
    if (cacheBits) cache[(0x1e35a7bdu * argb) >> (32 - cacheBits)] = argb;
  };
  for (std::size_t at = 0; at < total;) {
    const std::uint32_t code = green.decode(bits);
    if (code < kLiteralCodes) {
      const std::uint32_t r = red.decode(bits);
      const std::uint32_t b = blue.decode(bits);
      const std::uint32_t a = alpha.decode(bits);
      store(at++, (a << 24) | (r << 16) | (code << 8) | b);
    } else if (code < kLiteralCodes + kLengthCodes) {
      const std::uint32_t length = prefixValue(code - kLiteralCodes, bits);
      const std::uint64_t back = planeDistance(width, prefixValue(distance.decode(bits), bits));
      if (back > at || length > total - at) throw Unreadable{};
      for (std::uint32_t i = 0; i < length; ++i, ++at) store(at, pixels[at - back]);
    } else {
      store(at, cache[code - kLiteralCodes - kLengthCodes]);
      ++at;
    }
  }
  return pixels;
}

// The top-level stream of an image (the VP8L payload after its header, or
// a lossless alpha stream), read up to its entropy image.
LosslessTables readTables(BitReader& bits, std::uint32_t width, std::uint32_t height, const Budget& budget) {
  unsigned seen = 0;
  std::uint32_t codedWidth = width;
  while (bits.read(1) == 1) {
    const unsigned type = bits.read(2);
    if (seen & (1u << type)) throw Unreadable{};
    seen |= 1u << type;
    if (type == 0 || type == 1) {  // predictor, cross-colour: a sub-image of parameters
      const unsigned blockBits = bits.read(3) + 2;
      readSubImage(bits, subSampled(codedWidth, blockBits), subSampled(height, blockBits), budget);
    } else if (type == 3) {  // colour indexing: a palette, and pixels packed by its size
      const std::uint32_t colours = bits.read(8) + 1;
      const unsigned packBits = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
      codedWidth = subSampled(codedWidth, packBits);
      readSubImage(bits, colours, 1, budget);
    }  // type 2, subtract green, has no data
  }
  const unsigned cacheBits = readCacheBits(bits);

  LosslessTables tables;
  tables.groups = 1;
  if (bits.read(1) == 1) {
    const unsigned blockBits = bits.read(3) + 2;
    const std::vector<std::uint32_t> entropy =
        readSubImage(bits, subSampled(codedWidth, blockBits), subSampled(height, blockBits), budget);
    std::uint32_t largest = 0;
    for (const std::uint32_t argb : entropy) largest = std::max(largest, (argb >> 8) & 0xffff);
    const std::uint64_t named = std::uint64_t{largest} + 1;
    tables.bytes += entropy.size() * 4;
    if (named > kDenseGroupLimit || named > std::uint64_t{codedWidth} * height) {
      std::vector<bool> used(static_cast<std::size_t>(named), false);
      tables.groups = 0;
      for (const std::uint32_t argb : entropy) {
        const std::uint32_t group = (argb >> 8) & 0xffff;
        if (!used[group]) {
          used[group] = true;
          ++tables.groups;
        }
      }
      tables.bytes += named * 4;  // the map from indices in use to groups
    } else {
      tables.groups = named;
    }
  }
  tables.bytes += tables.groups * (kTableEntries[cacheBits] * kTableEntryBytes + kGroupRecordBytes);
  return tables;
}

template <typename Walk>
std::optional<LosslessTables> guarded(Walk walk) {
  try {
    return walk();
  } catch (const Unreadable&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::uint32_t le24(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16); }
std::uint32_t le32(const std::uint8_t* p) { return le24(p) | (std::uint32_t{p[3]} << 24); }

}  // namespace

std::vector<RiffChunk> riffChunks(std::span<const std::uint8_t> bytes) {
  std::vector<RiffChunk> chunks;
  for (std::size_t at = 0; bytes.size() - at >= 8;) {
    RiffChunk chunk;
    std::memcpy(chunk.tag, bytes.data() + at, 4);
    const std::uint64_t size = le32(bytes.data() + at + 4);
    if (size > bytes.size() - at - 8) break;
    chunk.payload = bytes.subspan(at + 8, static_cast<std::size_t>(size));
    chunks.push_back(chunk);
    at += 8 + static_cast<std::size_t>(size) + (size & 1);
    if (at > bytes.size()) break;
  }
  return chunks;
}

std::span<const std::uint8_t> riffForm(std::span<const std::uint8_t> file) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WEBP", 4) != 0) {
    return {};
  }
  const std::uint64_t riffEnd = std::min<std::uint64_t>(std::uint64_t{le32(file.data() + 4)} + 8, file.size());
  // A RIFF size below 4 does not even hold the form type: no chunks.
  if (riffEnd < 12) return {};
  return file.subspan(12, static_cast<std::size_t>(riffEnd) - 12);
}

namespace {

// The tables of one image's chunks (a still file's, or an animation frame's).
std::uint64_t imageTableBytes(const std::vector<RiffChunk>& chunks, std::uint32_t width, std::uint32_t height,
                              const Budget& budget) {
  std::uint64_t bytes = 0;
  for (const RiffChunk& chunk : chunks) {
    std::optional<LosslessTables> tables;
    if (std::strcmp(chunk.tag, "VP8L") == 0) tables = losslessTables(chunk.payload, budget);
    if (std::strcmp(chunk.tag, "ALPH") == 0 && width != 0) tables = alphaTables(chunk.payload, width, height, budget);
    if (tables) bytes += tables->bytes;
  }
  return bytes;
}

}  // namespace

std::optional<LosslessTables> losslessTables(std::span<const std::uint8_t> vp8l, const Budget& budget) {
  return guarded([&] {
    BitReader bits(vp8l);
    if (bits.read(8) != 0x2f) throw Unreadable{};
    const std::uint32_t width = bits.read(14) + 1;
    const std::uint32_t height = bits.read(14) + 1;
    bits.read(1);                               // alpha is used
    if (bits.read(3) != 0) throw Unreadable{};  // version
    return readTables(bits, width, height, budget);
  });
}

std::optional<LosslessTables> alphaTables(std::span<const std::uint8_t> alph, std::uint32_t width, std::uint32_t height,
                                          const Budget& budget) {
  if (alph.empty()) return std::nullopt;
  // Bits 0-1 of the header byte: 0 raw, 1 lossless.
  if ((alph[0] & 3) != 1) return LosslessTables{};
  return guarded([&] {
    BitReader bits(alph.subspan(1));
    return readTables(bits, width, height, budget);
  });
}

std::uint64_t webpTableBytes(std::span<const std::uint8_t> file, const Budget& budget) {
  const std::vector<RiffChunk> chunks = riffChunks(riffForm(file));
  std::uint32_t width = 0, height = 0;
  for (const RiffChunk& chunk : chunks) {
    if (std::strcmp(chunk.tag, "VP8X") == 0 && chunk.payload.size() >= 10) {
      width = le24(chunk.payload.data() + 4) + 1;
      height = le24(chunk.payload.data() + 7) + 1;
    }
    // Only the first frame of an animation is decoded.
    if (std::strcmp(chunk.tag, "ANMF") == 0 && chunk.payload.size() >= 16) {
      return imageTableBytes(riffChunks(chunk.payload.subspan(16)), le24(chunk.payload.data() + 6) + 1,
                             le24(chunk.payload.data() + 9) + 1, budget);
    }
  }
  return imageTableBytes(chunks, width, height, budget);
}

}  // namespace korvanel::platform
