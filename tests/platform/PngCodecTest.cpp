#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CodecTestSupport.h"
#include "platform/formats/Codec.h"

namespace korvanel::platform {
namespace {

using testing::chunkTypes;
using testing::decodeWithLibpng;
using testing::readFile;
using testing::ReferencePng;
using testing::VectorSink;

// Compares our decode with libpng's, pixel by pixel; alpha only where the
// source has it, and then the layout must be kBgra32.
void expectSameAsLibpng(const std::vector<std::uint8_t>& file) {
  ReferencePng ref;
  ASSERT_TRUE(decodeWithLibpng(file, ref)) << "libpng rejects the fixture";
  DecodedImage image;
  ASSERT_EQ(decodePng(file, image), CodecStatus::kOk);
  ASSERT_EQ(image.width, ref.width);
  ASSERT_EQ(image.height, ref.height);
  ASSERT_EQ(image.layout, ref.alpha ? Layout::kBgra32 : Layout::kBgr24);
  const unsigned bpp = bytesPerPixel(image.layout);
  int mismatches = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* ours = image.row(y) + x * bpp;
      const std::uint8_t* theirs = ref.pixel(x, y);
      const bool same = ours[0] == theirs[2] && ours[1] == theirs[1] && ours[2] == theirs[0] &&
                        (!ref.alpha || ours[3] == theirs[3]);
      if (!same && ++mismatches <= 3) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): ours BGR " << int(ours[0]) << "," << int(ours[1]) << ","
                      << int(ours[2]) << " libpng RGB " << int(theirs[0]) << "," << int(theirs[1]) << ","
                      << int(theirs[2]);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// ---- Decoding: every colour type, depth, interlace and transparency ----

class PngDecodeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PngDecodeTest, MatchesLibpng) { expectSameAsLibpng(readFile(std::string("png/") + GetParam() + ".png")); }

INSTANTIATE_TEST_SUITE_P(
    PngSuite, PngDecodeTest,
    ::testing::Values(
        // grey 1, 2, 4, 8, 16 bits; RGB 8, 16; palette 1, 2, 4, 8; grey+alpha and RGBA at 8 and 16
        "basn0g01", "basn0g02", "basn0g04", "basn0g08", "basn0g16", "basn2c08", "basn2c16", "basn3p01", "basn3p02",
        "basn3p04", "basn3p08", "basn4a08", "basn4a16", "basn6a08", "basn6a16",
        // Adam7
        "basi0g04", "basi2c16", "basi3p02", "basi4a16", "basi6a08", "s01i3p01", "s07i3p02",
        // tRNS on grey 4 and 16, RGB 8 and 16, palette; a palette with fewer entries than the depth allows
        "tbbn0g04", "tbwn0g16", "tbrn2c08", "tbbn2c16", "tbbn3p08", "tm3n3p02",
        // a gAMA chunk that must not change the colours; Paeth filter; an unknown ancillary chunk
        "g03n2c08", "f04n2c08", "unknown"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

using Chunks = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// A PNG built here: one IDAT holding the given filtered scanlines, after the
// given chunks.
std::vector<std::uint8_t> makePng(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colorType,
                                  const std::vector<std::uint8_t>& scanlines, const Chunks& before = {}) {
  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&file](const char* type, const std::vector<std::uint8_t>& data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(n >> shift));
    const std::size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    const auto crc = static_cast<std::uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(data.size() + 4)));
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(crc >> shift));
  };
  std::vector<std::uint8_t> ihdr;
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  ihdr.insert(ihdr.end(), {depth, colorType, 0, 0, 0});
  chunk("IHDR", ihdr);
  for (const auto& [type, data] : before) chunk(type.c_str(), data);
  uLongf size = compressBound(static_cast<uLong>(scanlines.size()));
  std::vector<std::uint8_t> idat(size);
  compress(idat.data(), &size, scanlines.data(), static_cast<uLong>(scanlines.size()));
  idat.resize(size);
  chunk("IDAT", idat);
  chunk("IEND", {});
  return file;
}

TEST(PngDecode, SixteenBitSamplesRoundToNearest) {
  // Grey 0x01FF is 1.99 in 8 bits: dropping the low byte would give 1.
  // 0x7F80 is exactly 127 * 257 - 127 = 127.0; 0x0080 is 0.498.
  const auto file = makePng(4, 1, 16, 0, {0, 0x01, 0xFF, 0x7F, 0x80, 0x00, 0x80, 0xFF, 0xFF});
  DecodedImage image;
  ASSERT_EQ(decodePng(file, image), CodecStatus::kOk);
  ASSERT_EQ(image.layout, Layout::kBgr24);
  const std::uint8_t expected[4] = {2, 127, 0, 255};
  for (int x = 0; x < 4; ++x) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(image.row(0)[x * 3 + c], expected[x]) << "x " << x;
  }
}

// A keyword, a zero byte, compression method 0 and `text` deflated: the body
// of an iCCP or zTXt chunk.
std::vector<std::uint8_t> compressedBody(const std::string& keyword, const std::vector<std::uint8_t>& text) {
  std::vector<std::uint8_t> body(keyword.begin(), keyword.end());
  body.insert(body.end(), {0, 0});
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::vector<std::uint8_t> packed(size);
  compress2(packed.data(), &size, text.data(), static_cast<uLong>(text.size()), 9);
  body.insert(body.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  return body;
}

std::vector<std::uint8_t> noise(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 12345;
  for (auto& b : bytes) {
    state = state * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// The chunks are made when the test runs: large ones made while the tests
// are registered would change how the heap serves later allocations.
struct MetadataCase {
  const char* name;
  Chunks (*make)();
};
void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

class PngMetadataTest : public ::testing::TestWithParam<MetadataCase> {};

// Metadata the tool does not use never stops an image, whatever its size.
TEST_P(PngMetadataTest, IsPassedOver) {
  const std::vector<std::uint8_t> rows = {0, 10, 20, 30, 40, 50, 60, 0, 70, 80, 90, 100, 110, 120};
  DecodedImage plain, with;
  ASSERT_EQ(decodePng(makePng(2, 2, 8, 2, rows), plain), CodecStatus::kOk);
  ASSERT_EQ(decodePng(makePng(2, 2, 8, 2, rows, GetParam().make()), with), CodecStatus::kOk);
  ASSERT_EQ(with.pixels.size(), plain.pixels.size());
  EXPECT_EQ(std::memcmp(with.pixels.data(), plain.pixels.data(), plain.pixels.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, PngMetadataTest,
    ::testing::Values(
        MetadataCase{"ColourProfileOf13Kb", [] { return Chunks{{"iCCP", compressedBody("ICC profile", noise(12800))}}; }},
        MetadataCase{"CommentOf9000Characters",
                     [] { return Chunks{{"zTXt", compressedBody("Comment", std::vector<std::uint8_t>(9000, 'a'))}}; }},
        // 200 comments of 1 MB each, some 1 KB each in the file.
        MetadataCase{"ManyLargeComments",
                     [] {
                       return Chunks(200, {"zTXt", compressedBody("Comment", std::vector<std::uint8_t>(1 << 20, 'x'))});
                     }},
        MetadataCase{"DamagedProfile", [] { return Chunks{{"iCCP", {'x', 0, 0, 1, 2, 3}}}; }}),
    [](const ::testing::TestParamInfo<MetadataCase>& info) { return std::string(info.param.name); });

TEST(PngDecode, MalformedMetadataDoesNotStopTheImage) {
  // Every ancillary chunk empty, and out of place (after PLTE and IDAT): the
  // pixels are whole, as ImageMagick reads them.
  DecodedImage image;
  ASSERT_EQ(decodePng(readFile("png/empty_ancillary_chunks.png"), image), CodecStatus::kOk);
  EXPECT_EQ(image.width, 1u);
  EXPECT_EQ(image.height, 1u);
}

TEST(PngDecode, GreyLowDepthsExpandExactly) {
  // basn0g02 holds the four levels 0..3 of 2-bit grey: 0, 85, 170, 255.
  DecodedImage image;
  ASSERT_EQ(decodePng(readFile("png/basn0g02.png"), image), CodecStatus::kOk);
  std::vector<bool> seen(256, false);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) seen[image.row(y)[x * 3]] = true;
  }
  for (int v = 0; v < 256; ++v) EXPECT_EQ(seen[v], v == 0 || v == 85 || v == 170 || v == 255) << v;
}

// ---- Decoding: files that must fail ----

using testing::FailCase;
using testing::failingFixture;

class PngRejectTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(PngRejectTest, Fails) {
  ASSERT_FALSE(GetParam().file.empty()) << "fixture missing";
  DecodedImage image;
  EXPECT_EQ(decodePng(GetParam().file, image), GetParam().expected) << GetParam().reason;
  EXPECT_TRUE(image.pixels.empty()) << "a failed decode hands back no pixels";
}

INSTANTIATE_TEST_SUITE_P(
    BadFiles, PngRejectTest,
    ::testing::Values(
        failingFixture("ColourTypeOne", "png/xc1n0g08.png", CodecStatus::kCorrupt, "colour type 1 does not exist"),
        failingFixture("BitDepthZero", "png/xd0n2c08.png", CodecStatus::kCorrupt, "bit depth 0"),
        failingFixture("BadIhdrCrc", "png/xhdn0g08.png", CodecStatus::kCorrupt, "IHDR CRC wrong"),
        failingFixture("BadIdatCrc", "png/xcsn0g01.png", CodecStatus::kCorrupt, "IDAT CRC wrong"),
        failingFixture("NoIdat", "png/xdtn0g01.png", CodecStatus::kCorrupt, "no IDAT chunk"),
        failingFixture("BadAdler", "png/badadler.png", CodecStatus::kCorrupt, "zlib Adler-32 wrong"),
        failingFixture("BadCrc", "png/badcrc.png", CodecStatus::kCorrupt, "IDAT CRC wrong"),
        failingFixture("IdatBeyondFile", "png/huge_IDAT.png", CodecStatus::kTruncated, "IDAT length beyond the file"),
        failingFixture("IccpBeyondFile", "png/huge_iCCP_chunk.png", CodecStatus::kTruncated,
                       "iCCP length beyond the file"),
        failingFixture("MissingPalette", "png/missing_plte.png", CodecStatus::kCorrupt, "palette image without PLTE"),
        failingFixture("ZeroWidth", "png/zero_width.png", CodecStatus::kCorrupt, "width 0"),
        failingFixture("ZeroGamma", "png/zero_gama.png", CodecStatus::kTruncated, "gAMA 0, then the file ends"),
        failingFixture("NotPng", "jpeg/blocks-420.jpg", CodecStatus::kNotThisFormat, "a JPEG")),
    testing::failCaseName);

class PngTruncationTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PngTruncationTest, EveryCutFails) {
  const auto file = readFile(std::string("png/") + GetParam() + ".png");
  ASSERT_GT(file.size(), 100u);
  // Inside the signature, inside IHDR, right after IHDR, early in IDAT, half
  // way, just before the IDAT data ends, inside the last IDAT's CRC.
  for (std::size_t cut : {std::size_t{5}, std::size_t{20}, std::size_t{33}, std::size_t{60}, file.size() / 2,
                          file.size() - 20, file.size() - 14}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::vector<std::uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    DecodedImage image;
    const CodecStatus status = decodePng(part, image);
    EXPECT_EQ(status, cut < 8 ? CodecStatus::kNotThisFormat : CodecStatus::kTruncated);
    EXPECT_TRUE(image.pixels.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, PngTruncationTest, ::testing::Values("basn2c08", "basi6a08", "basn3p08", "basn4a16"));

TEST(PngDecode, FileCutAfterItsLastIdatDecodes) {
  // Every pixel and every IDAT CRC is there; only (part of) IEND is missing.
  for (std::size_t missing : {1, 12}) {
    auto file = readFile("png/basn2c08.png");
    file.resize(file.size() - missing);
    DecodedImage image;
    EXPECT_EQ(decodePng(file, image), CodecStatus::kOk) << missing;
  }
}

TEST(PngDecode, LastIdatWithBadCrcFails) {
  // Its CRC lies beyond the end of the zlib stream, where the rows are done.
  auto file = readFile("png/basn2c08.png");
  file[file.size() - 12 - 1] ^= 0x10;
  DecodedImage image;
  EXPECT_EQ(decodePng(file, image), CodecStatus::kCorrupt);
}

// Chunk offsets in basn2c08: signature, IHDR (25 bytes), gAMA (16), IDAT.
constexpr std::size_t kGamaCrcOffset = 8 + 25 + 12;

TEST(PngDecode, AncillaryChunkWithBadCrcIsIgnored) {
  auto file = readFile("png/basn2c08.png");
  ASSERT_EQ(std::string(file.begin() + 8 + 25 + 4, file.begin() + 8 + 25 + 8), "gAMA");
  file[kGamaCrcOffset] ^= 0xFF;
  DecodedImage damaged;
  DecodedImage intact;
  ASSERT_EQ(decodePng(file, damaged), CodecStatus::kOk);
  ASSERT_EQ(decodePng(readFile("png/basn2c08.png"), intact), CodecStatus::kOk);
  ASSERT_EQ(damaged.pixels.size(), intact.pixels.size());
  EXPECT_EQ(std::memcmp(damaged.pixels.data(), intact.pixels.data(), damaged.pixels.size()), 0);
}

TEST(PngDecode, CriticalChunkWithBadCrcFails) {
  auto file = readFile("png/basn2c08.png");
  file[8 + 8 + 13] ^= 0x01;  // IHDR's CRC
  DecodedImage image;
  EXPECT_EQ(decodePng(file, image), CodecStatus::kCorrupt);
}

// ---- Encoding ----

// An image in one of the three layouts, rows `stride` bytes apart (at least
// the pixels' width), filled from a seed; optionally stored bottom-up.
struct TestImage {
  std::uint32_t width;
  std::uint32_t height;
  Layout layout;
  std::size_t stride;
  bool bottomUp = false;
  std::vector<std::uint8_t> storage;

  TestImage(std::uint32_t w, std::uint32_t h, Layout l, std::size_t padding, unsigned seed, bool flip = false)
      : width(w), height(h), layout(l), stride(w * bytesPerPixel(l) + padding), bottomUp(flip) {
    storage.resize(stride * h);
    std::mt19937 random(seed);
    for (auto& byte : storage) byte = static_cast<std::uint8_t>(random());
  }
  // The bytes of pixel (x, y) in picture order.
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    const std::uint32_t storedRow = bottomUp ? height - 1 - y : y;
    return storage.data() + storedRow * stride + x * bytesPerPixel(layout);
  }
  ImageView view() const {
    const auto s = static_cast<std::ptrdiff_t>(stride);
    if (!bottomUp) return {width, height, layout, s, storage.data()};
    return {width, height, layout, -s, storage.data() + (height - 1) * stride};
  }
};

// The smallest 8-bit value that truncating packing maps back to k.
unsigned widen(unsigned k, unsigned max) { return (k * 255 + max - 1) / max; }

void expectRoundTrip(const TestImage& source) {
  VectorSink sink;
  ASSERT_EQ(encodePng(source.view(), sink), CodecStatus::kOk);
  ReferencePng ref;
  ASSERT_TRUE(decodeWithLibpng(sink.bytes, ref)) << "libpng rejects our output";
  ASSERT_EQ(ref.width, source.width);
  ASSERT_EQ(ref.height, source.height);
  EXPECT_EQ(ref.bitDepth, 8);
  EXPECT_EQ(ref.colorType, source.layout == Layout::kBgra32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);

  const auto types = chunkTypes(sink.bytes);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  for (std::size_t i = 1; i + 1 < types.size(); ++i) {
    if (i == 1 && source.layout == Layout::kRgb565) {
      EXPECT_EQ(types[i], "sBIT");
    } else {
      EXPECT_EQ(types[i], "IDAT") << "only pixel data between the header and the end";
    }
  }
  EXPECT_EQ(ref.hasSbit, source.layout == Layout::kRgb565);
  if (source.layout == Layout::kRgb565) {
    EXPECT_EQ(ref.sbit.red, 5);
    EXPECT_EQ(ref.sbit.green, 6);
    EXPECT_EQ(ref.sbit.blue, 5);
  }

  int mismatches = 0;
  for (std::uint32_t y = 0; y < source.height; ++y) {
    for (std::uint32_t x = 0; x < source.width; ++x) {
      const std::uint8_t* p = source.pixel(x, y);
      unsigned r, g, b, a = 255;
      if (source.layout == Layout::kRgb565) {
        const unsigned word = p[0] | (p[1] << 8);
        r = widen(word >> 11, 31);
        g = widen((word >> 5) & 63, 63);
        b = widen(word & 31, 31);
      } else {
        b = p[0];
        g = p[1];
        r = p[2];
        if (source.layout == Layout::kBgra32) a = p[3];
      }
      const std::uint8_t* q = ref.pixel(x, y);
      if ((q[0] != r || q[1] != g || q[2] != b || q[3] != a) && ++mismatches <= 3) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

struct EncodeCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  Layout layout;
  std::size_t padding;
  bool bottomUp;
};
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class PngEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(PngEncodeTest, LibpngReadsBackThePixels) {
  const EncodeCase& c = GetParam();
  expectRoundTrip(TestImage(c.width, c.height, c.layout, c.padding, 7, c.bottomUp));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PngEncodeTest,
    ::testing::Values(EncodeCase{"Rgb565OddWidthPaddedStride", 7, 5, Layout::kRgb565, 2, false},
                      EncodeCase{"Rgb565BottomUp", 9, 4, Layout::kRgb565, 2, true},
                      EncodeCase{"Rgb565SinglePixel", 1, 1, Layout::kRgb565, 2, false},
                      EncodeCase{"Bgra32", 5, 6, Layout::kBgra32, 0, false},
                      EncodeCase{"Bgra32BottomUpPadded", 3, 3, Layout::kBgra32, 4, true},
                      EncodeCase{"Bgr24PaddedStride", 3, 4, Layout::kBgr24, 3, false},
                      EncodeCase{"Bgr24BottomUp", 10, 2, Layout::kBgr24, 0, true},
                      // Noise does not compress: several 256 KiB IDAT chunks.
                      EncodeCase{"Bgra32ManyIdatChunks", 700, 500, Layout::kBgra32, 0, false},
                      EncodeCase{"Rgb565ManyIdatChunks", 900, 400, Layout::kRgb565, 2, false}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

TEST(PngEncode, AllFieldValuesOf565WidenByTheCeilingRule) {
  // One row holding every 5-bit red/blue value and every 6-bit green value.
  TestImage image(64, 1, Layout::kRgb565, 0, 1);
  for (unsigned k = 0; k < 64; ++k) {
    const unsigned word = ((k & 31) << 11) | (k << 5) | (31 - (k & 31));
    image.storage[2 * k] = static_cast<std::uint8_t>(word);
    image.storage[2 * k + 1] = static_cast<std::uint8_t>(word >> 8);
  }
  expectRoundTrip(image);
  // Hand-worked spot values: 1 -> 9 and 30 -> 247 (5 bits), 1 -> 5 (6 bits).
  VectorSink sink;
  ASSERT_EQ(encodePng(image.view(), sink), CodecStatus::kOk);
  ReferencePng ref;
  ASSERT_TRUE(decodeWithLibpng(sink.bytes, ref));
  EXPECT_EQ(ref.pixel(1, 0)[0], 9);
  EXPECT_EQ(ref.pixel(30, 0)[0], 247);
  EXPECT_EQ(ref.pixel(1, 0)[1], 5);
  EXPECT_EQ(ref.pixel(63, 0)[1], 255);
  EXPECT_EQ(ref.pixel(0, 0)[2], 255);
}

TEST(PngEncode, BytesDependOnThePixelsAlone) {
  // The same pixels, once packed and once with padded rows stored bottom-up.
  const TestImage packed(33, 17, Layout::kRgb565, 0, 3);
  TestImage padded(33, 17, Layout::kRgb565, 6, 99, true);
  for (std::uint32_t y = 0; y < 17; ++y) {
    std::memcpy(const_cast<std::uint8_t*>(padded.pixel(0, y)), packed.pixel(0, y), 33 * 2);
  }
  VectorSink first, second, third;
  ASSERT_EQ(encodePng(packed.view(), first), CodecStatus::kOk);
  ASSERT_EQ(encodePng(packed.view(), second), CodecStatus::kOk);
  ASSERT_EQ(encodePng(padded.view(), third), CodecStatus::kOk);
  EXPECT_EQ(first.bytes, second.bytes);
  EXPECT_EQ(first.bytes, third.bytes);
}

// An image of several bands, compressed as the run allows: by one thread or by
// as many as the machine has, the same bytes.
TEST(PngEncode, BytesDoNotFollowTheThreadsTheRunAllows) {
  const TestImage image(1800, 1700, Layout::kBgr24, 0, 11);  // 9.2 MB of rows: banded
  const ThreadAllowance one(1), all(0);
  VectorSink byOne, byAll, withoutContext;
  ASSERT_EQ(encodePng(image.view(), byOne, EncoderContext("", {}, &one)), CodecStatus::kOk);
  ASSERT_EQ(encodePng(image.view(), byAll, EncoderContext("", {}, &all)), CodecStatus::kOk);
  ASSERT_EQ(encodePng(image.view(), withoutContext), CodecStatus::kOk);
  EXPECT_TRUE(byOne.bytes == byAll.bytes);
  EXPECT_TRUE(byOne.bytes == withoutContext.bytes);
}

TEST(PngEncode, RefusingSinkStopsTheEncoder) {
  const TestImage image(700, 500, Layout::kBgra32, 0, 5);
  VectorSink unlimited;
  ASSERT_EQ(encodePng(image.view(), unlimited), CodecStatus::kOk);
  // Refused at the header, in the middle of the IDAT chunks, and at IEND.
  for (std::size_t limit : {std::size_t{0}, unlimited.bytes.size() / 2, unlimited.bytes.size() - 1}) {
    VectorSink sink(limit);
    EXPECT_EQ(encodePng(image.view(), sink), CodecStatus::kWriteFailed) << "limit " << limit;
    EXPECT_TRUE(sink.refused) << "limit " << limit;
    EXPECT_EQ(sink.offeredAfterRefusal, 0u) << "limit " << limit;
    // What did go out is the start of the real file.
    ASSERT_LE(sink.bytes.size(), limit);
    EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), unlimited.bytes.begin())) << "limit " << limit;
  }
}

TEST(PngEncode, LargeImageKeepsItsDataInFewLargeIdatChunks) {
  // 1.4 MB of noise: the file decodes to the pixels, and its data sits in a
  // handful of IDAT chunks (at most one per 256 KiB, plus two), never a chunk per row.
  const TestImage image(700, 500, Layout::kBgra32, 0, 5);
  expectRoundTrip(image);
  VectorSink sink;
  ASSERT_EQ(encodePng(image.view(), sink), CodecStatus::kOk);
  const auto types = chunkTypes(sink.bytes);
  const auto idats = static_cast<std::size_t>(std::count(types.begin(), types.end(), "IDAT"));
  EXPECT_GE(idats, 1u);
  EXPECT_LE(idats, sink.bytes.size() / (256 * 1024) + 2);
}

TEST(PngEncode, EmptyImageIsRefused) {
  const std::uint8_t pixel[4] = {};
  VectorSink sink;
  EXPECT_EQ(encodePng(ImageView{0, 1, Layout::kBgr24, 3, pixel}, sink), CodecStatus::kUnsupported);
  EXPECT_EQ(encodePng(ImageView{1, 0, Layout::kBgr24, 3, pixel}, sink), CodecStatus::kUnsupported);
  EXPECT_TRUE(sink.bytes.empty());
}

TEST(PngEncode, OwnDecoderReadsOwnOutput) {
  const TestImage source(31, 9, Layout::kBgra32, 0, 11);
  VectorSink sink;
  ASSERT_EQ(encodePng(source.view(), sink), CodecStatus::kOk);
  DecodedImage decoded;
  ASSERT_EQ(decodePng(sink.bytes, decoded), CodecStatus::kOk);
  ASSERT_EQ(decoded.layout, Layout::kBgra32);
  for (std::uint32_t y = 0; y < 9; ++y) EXPECT_EQ(std::memcmp(decoded.row(y), source.pixel(0, y), 31 * 4), 0);
}

}  // namespace
}  // namespace korvanel::platform
