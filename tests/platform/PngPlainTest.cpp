// The plain PNG path (8-bit RGB or RGBA, not interlaced) against libspng's
// row decoder, which reads the same files without it: the same pixels for
// every file it reads, and every other file, plain or damaged, left to
// libspng whole.
#include "platform/codecs/PngPlain.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <iostream>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/memory/Budget.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/Flat.h"
#include "../support/PngFixture.h"

namespace korvanel::platform {
namespace {

using pngfixture::appendChunk;
using pngfixture::putBe32;

// What a test file is made of; every field may be changed to make a variant.
struct PlainFile {
  std::uint32_t width = 7;
  std::uint32_t height = 5;
  std::uint8_t depth = 8;
  std::uint8_t colorType = 2;  // 2 RGB, 6 RGBA
  std::uint8_t interlace = 0;
  int level = 6;
  int windowBits = 15;
  std::uint32_t seed = 1;
  std::size_t idatPiece = 0;  // 0: one IDAT; else IDATs of this many bytes
  bool emptyIdats = false;    // a zero-length IDAT before each one
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> before, after;
  bool badAncillaryCrc = false;  // the first chunk before the data has a wrong CRC
  bool badIhdrCrc = false;
  bool badFirstIdatCrc = false;
  int rowsMore = 0;                       // filtered rows beyond (or, negative, short of) the image's
  int filterOfLastRow = -1;               // forced filter type of the last row
  std::vector<std::uint8_t> afterStream;  // bytes after the zlib stream, in its last IDAT
  bool badAdler = false;
  bool presetDictionary = false;
  bool secondRun = false;  // more image data after a tEXt chunk
  bool withIend = true;
  // Rows that compress to matches rather than literals.
  bool repetitive = false;
  // A change to the zlib stream before it is cut into chunks.
  std::function<void(std::vector<std::uint8_t>&)> editStream;
  // The zlib stream made otherwise than by zlib, from the filtered rows.
  std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> makeStream;
  // Flushes of zlib's output every this many bytes of rows (an empty stored
  // block after each); 0: none.
  std::size_t syncFlushEvery = 0;

  unsigned bytesPerPixel() const { return (colorType == 6 ? 4 : 3) * depth / 8; }

  std::vector<std::uint8_t> scanlines() const {
    std::mt19937 random(seed);
    const std::size_t stride = std::size_t{width} * bytesPerPixel() + 1;
    const std::size_t rows = static_cast<std::size_t>(static_cast<int>(height) + rowsMore);
    std::vector<std::uint8_t> data(rows * stride);
    // Any bytes are valid filtered data: each row a random filter type.
    for (std::size_t i = 0; i < data.size(); ++i) {
      const std::uint32_t value = repetitive ? (i % stride) / 7 + (i / stride) % 3 : random();
      data[i] = static_cast<std::uint8_t>(i % stride == 0 ? random() % 5 : value);
    }
    if (filterOfLastRow >= 0) data[(rows - 1) * stride] = static_cast<std::uint8_t>(filterOfLastRow);
    return data;
  }

  std::vector<std::uint8_t> zlibStream() const {
    const std::vector<std::uint8_t> raw = scanlines();
    if (makeStream) return makeStream(raw);
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (presetDictionary) {
      const std::uint8_t dictionary[4] = {1, 2, 3, 4};
      deflateSetDictionary(&z, dictionary, sizeof dictionary);
    }
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(raw.size())) + 16);
    out.resize(out.size() + (syncFlushEvery == 0 ? 0 : raw.size() / syncFlushEvery * 8));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const std::size_t piece = syncFlushEvery == 0 ? raw.size() : syncFlushEvery;
    for (std::size_t at = 0; at < raw.size(); at += piece) {
      z.next_in = const_cast<std::uint8_t*>(raw.data() + at);
      z.avail_in = static_cast<uInt>(std::min(piece, raw.size() - at));
      deflate(&z, at + piece >= raw.size() ? Z_FINISH : Z_SYNC_FLUSH);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    if (badAdler) out.back() ^= 1;
    if (editStream) editStream(out);
    out.insert(out.end(), afterStream.begin(), afterStream.end());
    return out;
  }

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    putBe32(ihdr, width);
    putBe32(ihdr, height);
    ihdr.insert(ihdr.end(), {depth, colorType, 0, 0, interlace});
    appendChunk(file, "IHDR", ihdr, !badIhdrCrc);
    for (std::size_t i = 0; i < before.size(); ++i) {
      appendChunk(file, before[i].first.c_str(), before[i].second, !(i == 0 && badAncillaryCrc));
    }
    const std::vector<std::uint8_t> stream = zlibStream();
    const std::size_t piece = idatPiece == 0 ? stream.size() : idatPiece;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      if (emptyIdats) appendChunk(file, "IDAT", {});
      const std::size_t end = std::min(stream.size(), at + piece);
      appendChunk(file, "IDAT",
                  {stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(end)},
                  !(at == 0 && badFirstIdatCrc));
    }
    if (secondRun) {
      appendChunk(file, "tEXt", {'a', 0, 'b'});
      appendChunk(file, "IDAT", {0x03, 0x00});
    }
    for (const auto& [type, data] : after) appendChunk(file, type.c_str(), data);
    if (withIend) appendChunk(file, "IEND", {});
    return file;
  }
};

// libspng's rows, collected as the image.
struct Collected {
  CodecStatus status = CodecStatus::kOk;
  std::string cause;
  std::uint32_t width = 0, height = 0;
  Layout layout = Layout::kBgr24;
  std::vector<std::uint8_t> pixels;
};

Collected decodeWithLibspng(const std::vector<std::uint8_t>& file) {
  struct Sink : RowSink {
    Collected& c;
    std::size_t rowBytes = 0;
    explicit Sink(Collected& into) : c(into) {}
    CodecStatus begin(std::uint32_t w, std::uint32_t h, Layout layout, const FileFacts&) override {
      c.width = w;
      c.height = h;
      c.layout = layout;
      rowBytes = std::size_t{w} * platform::bytesPerPixel(layout);
      return CodecStatus::kOk;
    }
    CodecStatus row(const std::uint8_t* pixels) override {
      c.pixels.insert(c.pixels.end(), pixels, pixels + rowBytes);
      return CodecStatus::kOk;
    }
  };
  Collected c;
  Sink sink(c);
  clearFailureCause();
  c.status = decodePngRows(file, sink);
  c.cause = lastFailureCause();
  if (c.status != CodecStatus::kOk) c.pixels.clear();
  return c;
}

Collected decodeWhole(const std::vector<std::uint8_t>& file) {
  Collected c;
  DecodedImage image;
  clearFailureCause();
  c.status = decodePng(file, image);
  c.cause = lastFailureCause();
  if (c.status == CodecStatus::kOk) {
    c.width = image.width;
    c.height = image.height;
    c.layout = image.layout;
    c.pixels.assign(image.pixels.data(), image.pixels.data() + image.view().stride * image.height);
  }
  return c;
}

struct Case {
  std::string name;
  PlainFile file;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

PlainFile with(const std::function<void(PlainFile&)>& change) {
  PlainFile f;
  change(f);
  return f;
}

// ---------------------------------------------------------------------------
// Deflate streams written bit by bit, with prefix codes no encoder makes.

class BitWriter {
 public:
  // The low n bits of value, the lowest first (the order of a header's fields).
  void put(unsigned value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) bit((value >> i) & 1);
  }
  // A prefix code's bits, the highest first.
  void putCode(unsigned code, unsigned length) {
    for (unsigned i = length; i-- > 0;) bit((code >> i) & 1);
  }
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  void bit(unsigned b) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (b << (used_ % 8)));
    ++used_;
  }
  std::vector<std::uint8_t> bytes_;
  std::size_t used_ = 0;
};

// The canonical codes of code lengths; an over-subscribed set gets codes
// too, past the last, which is all a test of its refusal needs.
std::vector<unsigned> canonicalCodes(const std::vector<std::uint8_t>& lengths) {
  unsigned count[16] = {}, next[16] = {};
  for (const std::uint8_t l : lengths) ++count[l];
  count[0] = 0;
  for (unsigned l = 1, code = 0; l < 16; ++l) next[l] = code = (code + count[l - 1]) << 1;
  std::vector<unsigned> codes(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
  }
  return codes;
}

// One block's codes and what it holds.
struct Block {
  int type = 2;                           // 1 fixed codes, 2 dynamic
  std::vector<std::uint8_t> codeLengths;  // the code-length code, by symbol (19)
  std::vector<std::uint8_t> literals;     // literal/length code lengths (257 to 286)
  std::vector<std::uint8_t> distances;    // distance code lengths (1 to 30)
  bool rows = true;                       // the filtered rows as literals; else nothing but the end
  std::size_t matchAt = 0;                // a match of 3 at distance 1 in place of the rows' bytes here (0: none)
  int distanceCode = 0;                   // its distance code; -1: the code a set of one lacks (the bit 1)
  int strayLiteral = -1;                  // a literal/length symbol sent first, alone (fixed codes)
  bool strayBit = false;                  // the bit 1 sent first: the code a set of one lacks
};

// Literals 0-255 of 9 bits, end of block and length 3 of 2 bits: complete.
std::vector<std::uint8_t> completeLiterals() {
  std::vector<std::uint8_t> l(258, 9);
  l[256] = l[257] = 2;
  return l;
}
std::vector<std::uint8_t> lengthsOf(std::size_t n, std::uint8_t length) { return std::vector<std::uint8_t>(n, length); }

// Every code length 0 to 15 a code of 4 bits: complete.
std::vector<std::uint8_t> completeCodeLengths() {
  std::vector<std::uint8_t> c(19, 4);
  c[16] = c[17] = c[18] = 0;
  return c;
}

Block dynamicBlock() { return {2, completeCodeLengths(), completeLiterals(), {1, 1}}; }

std::vector<std::uint8_t> fixedLiteralLengths() {
  std::vector<std::uint8_t> l(288, 8);
  std::fill(l.begin() + 144, l.begin() + 256, 9);
  std::fill(l.begin() + 256, l.begin() + 280, 7);
  return l;
}

// A zlib stream of the blocks (the last one final), each holding the rows as
// its literals or nothing, with the Adler-32 of what it decodes to.
std::vector<std::uint8_t> handWritten(const std::vector<std::uint8_t>& rows, const std::vector<Block>& blocks) {
  BitWriter out;
  out.put(0x78, 8);
  out.put(0x01, 8);
  std::vector<std::uint8_t> data;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const Block& block = blocks[b];
    out.put(b + 1 == blocks.size() ? 1 : 0, 1);
    out.put(static_cast<unsigned>(block.type), 2);
    std::vector<std::uint8_t> literals = block.literals, distances = block.distances;
    if (block.type == 1) {
      literals = fixedLiteralLengths();
      distances = lengthsOf(32, 5);
    } else {
      out.put(static_cast<unsigned>(literals.size() - 257), 5);
      out.put(static_cast<unsigned>(distances.size() - 1), 5);
      out.put(15, 4);
      static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      for (const int symbol : kOrder) out.put(block.codeLengths[static_cast<std::size_t>(symbol)], 3);
      const std::vector<unsigned> codes = canonicalCodes(block.codeLengths);
      for (const std::vector<std::uint8_t>* set : {&literals, &distances}) {
        for (const std::uint8_t l : *set) out.putCode(codes[l], block.codeLengths[l]);
      }
    }
    const std::vector<unsigned> lit = canonicalCodes(literals), dist = canonicalCodes(distances);
    const auto symbol = [&](unsigned s) { out.putCode(lit[s], literals[s]); };
    if (block.strayLiteral >= 0) symbol(static_cast<unsigned>(block.strayLiteral));
    if (block.strayBit) out.put(1, 1);
    for (std::size_t i = 0; block.rows && i < rows.size(); ++i) {
      if (block.matchAt != 0 && i == block.matchAt) {
        symbol(257);
        if (block.distanceCode < 0) {
          out.put(1, 1);
        } else {
          const auto code = static_cast<std::size_t>(block.distanceCode);
          out.putCode(dist[code], distances[code]);
        }
        for (int k = 0; k < 3; ++k) data.push_back(data.back());
        i += 2;
        continue;
      }
      symbol(rows[i]);
      data.push_back(rows[i]);
    }
    symbol(256);
  }
  std::vector<std::uint8_t> stream = out.bytes();
  putBe32(stream, static_cast<std::uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size()))));
  return stream;
}

PlainFile writtenAs(std::vector<Block> blocks) {
  PlainFile f;
  f.makeStream = [blocks](const std::vector<std::uint8_t>& rows) { return handWritten(rows, blocks); };
  return f;
}

// A block whose only code is its end, of one bit (zlib takes that
// incomplete code), and no distance code; with strayBit, the code it lacks
// comes first.
Block endOfBlockAlone(bool strayBit) {
  Block b = dynamicBlock();
  b.literals = lengthsOf(257, 0);
  b.literals[256] = 1;
  b.distances = {0};
  b.rows = false;
  b.strayBit = strayBit;
  return b;
}

// An empty block of 257 literal/length codes of 9 bits: half the code unused.
Block emptyWithIncompleteCode() {
  Block b = dynamicBlock();
  b.literals = lengthsOf(257, 9);
  b.rows = false;
  return b;
}

// A block of the rows, changed.
PlainFile oneBlock(const std::function<void(Block&)>& change) {
  Block block = dynamicBlock();
  change(block);
  return writtenAs({block});
}

class PlainRead : public ::testing::TestWithParam<Case> {};

TEST_P(PlainRead, GivesLibspngsPixels) {
  const std::vector<std::uint8_t> file = GetParam().file.bytes();
  const Collected reference = decodeWithLibspng(file);
  ASSERT_EQ(reference.status, CodecStatus::kOk) << reference.cause;

  DecodedImage image;
  const std::optional<CodecStatus> plain = decodePlainPng(file, image);
  ASSERT_TRUE(plain.has_value()) << "left to libspng";
  ASSERT_EQ(*plain, CodecStatus::kOk);
  EXPECT_EQ(image.width, reference.width);
  EXPECT_EQ(image.height, reference.height);
  EXPECT_EQ(image.layout, reference.layout);
  const std::vector<std::uint8_t> ours(image.pixels.data(), image.pixels.data() + image.view().stride * image.height);
  EXPECT_TRUE(ours == reference.pixels) << "the pixels differ";
  // And the whole decoder takes this path with the same result.
  EXPECT_TRUE(decodeWhole(file).pixels == reference.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlainRead,
    ::testing::Values(Case{"RgbOnePixel", with([](PlainFile& f) { f.width = f.height = 1; })},
                      Case{"RgbaOnePixel", with([](PlainFile& f) { f.width = f.height = 1, f.colorType = 6; })},
                      Case{"RgbSmall", PlainFile{}},
                      Case{"RgbaSmall", with([](PlainFile& f) { f.colorType = 6, f.width = 2, f.height = 9; })},
                      // Several bands of inflated rows, the row above carried across.
                      Case{"RgbThreeBands", with([](PlainFile& f) { f.width = 333, f.height = 600, f.seed = 2; })},
                      Case{"RgbaFourBands",
                           with([](PlainFile& f) { f.width = 333, f.height = 700, f.colorType = 6, f.seed = 3; })},
                      // The longest rows the path reads: one row a band.
                      Case{"RgbaWidest", with([](PlainFile& f) { f.width = 65535, f.height = 3, f.colorType = 6; })},
                      Case{"StoredBlocks", with([](PlainFile& f) { f.level = 0, f.width = 100, f.height = 50; })},
                      Case{"BestCompression", with([](PlainFile& f) { f.level = 9, f.width = 64, f.height = 64; })},
                      Case{"Matches", with([](PlainFile& f) { f.repetitive = true, f.width = 300, f.height = 400; })},
                      Case{"OneByteIdats", with([](PlainFile& f) { f.idatPiece = 1; })},
                      Case{"EmptyIdatsBetween", with([](PlainFile& f) { f.idatPiece = 7, f.emptyIdats = true; })},
                      Case{"MetadataAround", with([](PlainFile& f) {
                             f.before = {{"gAMA", {0, 0, 0xB1, 0x8F}}, {"tEXt", {'k', 0, 'v'}}};
                             f.after = {{"tIME", {7, 0xE6, 1, 2, 3, 4, 5}}};
                           })},
                      Case{"AncillaryWithBadCrc", with([](PlainFile& f) {
                             f.before = {{"tEXt", {'k', 0, 'v'}}};
                             f.badAncillaryCrc = true;
                           })},
                      Case{"NoIend", with([](PlainFile& f) { f.withIend = false; })},
                      // Many blocks, empty stored ones among them, with matches
                      // across their ends and across bands.
                      Case{"SyncFlushes", with([](PlainFile& f) {
                             f.repetitive = true, f.width = 300, f.height = 400, f.syncFlushEvery = 1000;
                           })},
                      Case{"SyncFlushesEveryFewBytes", with([](PlainFile& f) { f.syncFlushEvery = 7; })},
                      Case{"SyncFlushesInSmallIdats", with([](PlainFile& f) {
                             f.repetitive = true, f.width = 100, f.height = 100, f.syncFlushEvery = 333;
                             f.idatPiece = 50;
                           })},
                      // Codes written by hand that zlib takes.
                      Case{"HandWrittenCodes", oneBlock([](Block& b) { b.matchAt = 5; })},
                      Case{"FixedCodes", oneBlock([](Block& b) { b.type = 1, b.matchAt = 5; })},
                      Case{"OneDistanceCodeOfOneBit", oneBlock([](Block& b) { b.distances = {1}, b.matchAt = 5; })},
                      Case{"NoDistanceCode", oneBlock([](Block& b) { b.distances = {0}; })},
                      Case{"EndOfBlockAloneThenTheRows", writtenAs({endOfBlockAlone(false), dynamicBlock()})}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

class LeftToLibspng : public ::testing::TestWithParam<Case> {};

TEST_P(LeftToLibspng, WholeDecodeAsLibspngs) {
  const std::vector<std::uint8_t> file = GetParam().file.bytes();
  DecodedImage image;
  EXPECT_FALSE(decodePlainPng(file, image).has_value());
  EXPECT_TRUE(image.pixels.empty());
  // The whole decoder then gives libspng's status, cause and pixels.
  const Collected reference = decodeWithLibspng(file);
  const Collected whole = decodeWhole(file);
  EXPECT_EQ(whole.status, reference.status);
  EXPECT_EQ(whole.cause, reference.cause);
  EXPECT_TRUE(whole.pixels == reference.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LeftToLibspng,
    ::testing::Values(
        // Not plain.
        Case{"SixteenBits", with([](PlainFile& f) { f.depth = 16; })},
        Case{"Interlaced", with([](PlainFile& f) { f.interlace = 1; })},
        Case{"Transparency", with([](PlainFile& f) {
               f.before = {{"tRNS", {0, 1, 0, 2, 0, 3}}};
             })},
        Case{"SuggestedPalette", with([](PlainFile& f) {
               f.before = {{"PLTE", {1, 2, 3}}};
             })},
        Case{"UnknownCriticalChunk", with([](PlainFile& f) {
               f.before = {{"QxYz", {1}}};
             })},
        Case{"SmallWindow", with([](PlainFile& f) { f.windowBits = 9, f.width = 200, f.height = 20; })},
        Case{"PresetDictionary", with([](PlainFile& f) { f.presetDictionary = true; })},
        Case{"DataAfterTheStream", with([](PlainFile& f) {
               f.afterStream = {0, 0, 0, 0};
             })},
        Case{"SecondRunOfData", with([](PlainFile& f) { f.secondRun = true; })},
        Case{"RowsLongerThanABand", with([](PlainFile& f) { f.width = 90000, f.height = 2; })},
        // Damaged.
        Case{"IhdrCrc", with([](PlainFile& f) { f.badIhdrCrc = true; })},
        Case{"FirstIdatCrc", with([](PlainFile& f) { f.idatPiece = 20, f.badFirstIdatCrc = true; })},
        Case{"UnknownFilter", with([](PlainFile& f) { f.filterOfLastRow = 5; })},
        Case{"Adler32", with([](PlainFile& f) { f.badAdler = true; })},
        Case{"RowsShort", with([](PlainFile& f) { f.rowsMore = -1; })},
        Case{"RowsBeyond", with([](PlainFile& f) { f.rowsMore = 1; })}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Streams zlib refuses, ISA-L taking some of them (incomplete codes): the
// whole decoder gives libspng's status and cause.
class RefusedByZlib : public ::testing::TestWithParam<Case> {};

TEST_P(RefusedByZlib, GivesLibspngsStatus) {
  const std::vector<std::uint8_t> file = GetParam().file.bytes();
  const Collected reference = decodeWithLibspng(file);
  ASSERT_NE(reference.status, CodecStatus::kOk) << "zlib takes it";
  DecodedImage image;
  EXPECT_FALSE(decodePlainPng(file, image).has_value()) << "read by the plain path";
  const Collected whole = decodeWhole(file);
  EXPECT_EQ(whole.status, reference.status);
  EXPECT_EQ(whole.cause, reference.cause);
}

// The rows' code lengths written one by one use the code-length symbols 1, 2
// and 9: those alone, of 2 bits, leave a quarter of the code unused.
std::vector<std::uint8_t> incompleteCodeLengths() {
  std::vector<std::uint8_t> c(19, 0);
  c[1] = c[2] = c[9] = 2;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RefusedByZlib,
    ::testing::Values(
        Case{"LiteralCodeIncomplete", oneBlock([](Block& b) { b.literals = lengthsOf(257, 9); })},
        Case{"LiteralCodeOverSubscribed", oneBlock([](Block& b) { b.literals = lengthsOf(257, 8); })},
        Case{"NoEndOfBlockCode", oneBlock([](Block& b) {
               b.literals = lengthsOf(257, 8);
               b.literals[256] = 0;
             })},
        Case{"DistanceCodeIncomplete", oneBlock([](Block& b) {
               b.distances = {2, 2, 2}, b.matchAt = 5;
             })},
        Case{"DistanceCodeOverSubscribed", oneBlock([](Block& b) {
               b.distances = {1, 1, 1}, b.matchAt = 5;
             })},
        Case{"CodeLengthCodeIncomplete", oneBlock([](Block& b) { b.codeLengths = incompleteCodeLengths(); })},
        Case{"CodeLengthCodeOverSubscribed", oneBlock([](Block& b) { b.codeLengths[16] = 4; })},
        Case{"IncompleteCodeInALaterBlock", writtenAs({dynamicBlock(), emptyWithIncompleteCode()})},
        Case{"MissingLiteralCodeMet", writtenAs({endOfBlockAlone(true), dynamicBlock()})},
        Case{"MissingDistanceCodeMet",
             oneBlock([](Block& b) { b.distances = {1}, b.matchAt = 5, b.distanceCode = -1; })},
        Case{"NoDistanceCodeMet", oneBlock([](Block& b) { b.distances = {0}, b.matchAt = 5, b.distanceCode = -1; })},
        Case{"TooManyLiteralCodes", oneBlock([](Block& b) { b.literals.resize(287, 0); })},
        Case{"TooManyDistanceCodes", oneBlock([](Block& b) { b.distances.resize(31, 0); })},
        Case{"FixedCodesLength286", oneBlock([](Block& b) { b.type = 1, b.strayLiteral = 286; })},
        Case{"FixedCodesLength287", oneBlock([](Block& b) { b.type = 1, b.strayLiteral = 287; })},
        Case{"FixedCodesDistance30", oneBlock([](Block& b) { b.type = 1, b.matchAt = 5, b.distanceCode = 30; })},
        Case{"FixedCodesDistance31", oneBlock([](Block& b) { b.type = 1, b.matchAt = 5, b.distanceCode = 31; })}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Any file the plain path reads, libspng reads alike: one byte of the zlib
// stream changed at every place, in turn, to a few values, with the chunks'
// CRCs made right again, so that each change reaches the inflater.
TEST(PlainRead, ReadsNoDamagedStreamOtherwiseThanLibspng) {
  int read = 0;
  int refused = 0;
  for (const PlainFile& good : {with([](PlainFile& f) { f.width = 9, f.height = 6, f.idatPiece = 40; }),
                                with([](PlainFile& f) { f.width = 60, f.height = 40, f.repetitive = true; })}) {
    const std::size_t streamBytes = good.zlibStream().size();
    for (std::size_t at = 0; at < streamBytes; ++at) {
      for (const std::uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
        PlainFile damaged = good;
        damaged.editStream = [at, flip](std::vector<std::uint8_t>& stream) { stream[at] ^= flip; };
        const std::vector<std::uint8_t> file = damaged.bytes();
        DecodedImage image;
        const std::optional<CodecStatus> plain = decodePlainPng(file, image);
        const Collected reference = decodeWithLibspng(file);
        if (!plain.has_value()) {
          ++refused;
          continue;
        }
        ++read;
        ASSERT_EQ(reference.status, *plain) << "byte " << at << " ^ " << int(flip) << ": " << reference.cause;
        const std::vector<std::uint8_t> ours(image.pixels.data(),
                                             image.pixels.data() + image.view().stride * image.height);
        ASSERT_TRUE(ours == reference.pixels) << "byte " << at << " ^ " << int(flip);
      }
    }
  }
  // Almost every change is seen by the checksum or the inflater.
  EXPECT_GT(refused, 0);
  std::cout << read << " of " << read + refused << " changed streams read" << std::endl;
}

// The same admission as libspng's decoder: above the pixel limit, the same
// refusal and cause, before any pixel is read.
TEST(PlainRead, RefusesAnImageAboveTheLimitAsBefore) {
  const std::vector<std::uint8_t> file = with([](PlainFile& f) { f.width = 40, f.height = 30; }).bytes();
  const Budget limited(1000, std::uint64_t{1} << 30, "physical memory");
  DecodedImage image;
  clearFailureCause();
  const std::optional<CodecStatus> plain = decodePlainPng(file, image, limited);
  const std::string cause = lastFailureCause();
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, CodecStatus::kTooLarge);
  EXPECT_NE(cause.find("40x30"), std::string::npos) << cause;
  EXPECT_NE(cause.find("limit of 1000"), std::string::npos) << cause;
  EXPECT_TRUE(image.pixels.empty());
}

}  // namespace
}  // namespace korvanel::platform
