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

#include "platform/Budget.h"
#include "platform/Cause.h"
#include "platform/Codec.h"
#include "platform/Flat.h"

namespace korvanel::platform {
namespace {

void putBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void appendChunk(std::vector<std::uint8_t>& file, const char* type, const std::vector<std::uint8_t>& data,
                 bool goodCrc = true) {
  putBe32(file, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = file.size();
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data.begin(), data.end());
  const auto crc = static_cast<std::uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(data.size() + 4)));
  putBe32(file, goodCrc ? crc : crc ^ 1);
}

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
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (presetDictionary) {
      const std::uint8_t dictionary[4] = {1, 2, 3, 4};
      deflateSetDictionary(&z, dictionary, sizeof dictionary);
    }
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(raw.size())) + 16);
    z.next_in = const_cast<std::uint8_t*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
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
    CodecStatus begin(std::uint32_t w, std::uint32_t h, Layout layout) override {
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
                      Case{"NoIend", with([](PlainFile& f) { f.withIend = false; })}),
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
  Budget::refresh(1000);
  DecodedImage image;
  clearFailureCause();
  const std::optional<CodecStatus> plain = decodePlainPng(file, image);
  const std::string cause = lastFailureCause();
  Budget::refresh(kDefaultMaxPixels);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, CodecStatus::kTooLarge);
  EXPECT_NE(cause.find("40x30"), std::string::npos) << cause;
  EXPECT_NE(cause.find("limit of 1000"), std::string::npos) << cause;
  EXPECT_TRUE(image.pixels.empty());
}

}  // namespace
}  // namespace korvanel::platform
