#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ReferenceImages.h"
#include "platform/Codec.h"

namespace korvanel::platform {
namespace {

using testing::differingPixels;
using testing::loadPng;
using testing::loadRawRgb;
using testing::readFixture;
using testing::Rgba;
using testing::statusName;
using testing::toRgba;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// GIFs built byte by byte. The pixel data is LZW without compression: a clear
// code before every few literals keeps the code width fixed, so any index can
// be stored, also one beyond the colour map.

struct Rgb {
  std::uint8_t r, g, b;
};

void put16(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The size field of a colour map of `count` entries (a power of two, 2..256).
unsigned mapSizeField(std::size_t count) {
  unsigned field = 0;
  while ((std::size_t{2} << field) < count) ++field;
  return field;
}

void putMap(Bytes& out, const std::vector<Rgb>& map) {
  for (const Rgb& c : map) out.insert(out.end(), {c.r, c.g, c.b});
}

Bytes lzwLiterals(const std::vector<std::uint8_t>& indexes, unsigned minCodeSize) {
  const unsigned clear = 1u << minCodeSize;
  const unsigned width = minCodeSize + 1;
  Bytes packed;
  std::uint32_t bitBuffer = 0;
  unsigned bitCount = 0;
  auto emit = [&](unsigned code) {
    bitBuffer |= code << bitCount;
    bitCount += width;
    while (bitCount >= 8) {
      packed.push_back(static_cast<std::uint8_t>(bitBuffer & 0xFF));
      bitBuffer >>= 8;
      bitCount -= 8;
    }
  };
  // After a clear, each literal but the first adds a table entry; the width
  // would grow after clear - 2 additions, so clear well before that.
  const std::size_t run = std::max(1u, clear / 2 - 1);
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (i % run == 0) emit(clear);
    emit(indexes[i]);
  }
  emit(clear + 1);
  if (bitCount > 0) packed.push_back(static_cast<std::uint8_t>(bitBuffer & 0xFF));

  Bytes blocks{static_cast<std::uint8_t>(minCodeSize)};
  for (std::size_t i = 0; i < packed.size(); i += 255) {
    const std::size_t n = std::min<std::size_t>(255, packed.size() - i);
    blocks.push_back(static_cast<std::uint8_t>(n));
    blocks.insert(blocks.end(), packed.begin() + static_cast<std::ptrdiff_t>(i),
                  packed.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  blocks.push_back(0);
  return blocks;
}

struct GifSpec {
  unsigned screenWidth = 4, screenHeight = 2;
  std::vector<Rgb> globalMap;  // empty: none
  unsigned background = 0;
  int transparent = -1;  // GCE transparent index, -1: no GCE
  unsigned left = 0, top = 0, width = 4, height = 2;
  std::vector<Rgb> localMap;
  bool interlaced = false;
  std::vector<std::uint8_t> indexes;  // in file order (interlaced order when interlaced)
  unsigned minCodeSize = 2;
};

Bytes buildGif(const GifSpec& spec) {
  Bytes out{'G', 'I', 'F', '8', '9', 'a'};
  put16(out, spec.screenWidth);
  put16(out, spec.screenHeight);
  out.push_back(spec.globalMap.empty() ? 0x70 : static_cast<std::uint8_t>(0xF0 | mapSizeField(spec.globalMap.size())));
  out.push_back(static_cast<std::uint8_t>(spec.background));
  out.push_back(0);  // aspect ratio
  putMap(out, spec.globalMap);
  if (spec.transparent >= 0) {
    out.insert(out.end(), {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, static_cast<std::uint8_t>(spec.transparent), 0x00});
  }
  out.push_back(0x2C);
  put16(out, spec.left);
  put16(out, spec.top);
  put16(out, spec.width);
  put16(out, spec.height);
  std::uint8_t packed = spec.interlaced ? 0x40 : 0x00;
  if (!spec.localMap.empty()) packed = static_cast<std::uint8_t>(packed | 0x80 | mapSizeField(spec.localMap.size()));
  out.push_back(packed);
  putMap(out, spec.localMap);
  const Bytes data = lzwLiterals(spec.indexes, spec.minCodeSize);
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(0x3B);
  return out;
}

const std::vector<Rgb> kFour = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// ---------------------------------------------------------------------------
// Fixtures against reference renderings.

struct ReferenceCase {
  std::string name;
  std::string gif;
  std::string reference;  // .rgb: giflib's raw dump; .png: ImageMagick's rendering
  std::uint32_t width, height;
  Layout layout;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class GifReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(GifReference, MatchesReferenceRendering) {
  const ReferenceCase& c = GetParam();
  DecodedImage image;
  ASSERT_EQ(decodeGif(readFixture("gif/" + c.gif), image), CodecStatus::kOk);
  EXPECT_EQ(image.width, c.width);
  EXPECT_EQ(image.height, c.height);
  EXPECT_EQ(image.layout, c.layout);
  const bool raw = c.reference.ends_with(".rgb");
  const Rgba expected = raw ? loadRawRgb("gif/" + c.reference, c.width, c.height) : loadPng("gif/" + c.reference);
  ASSERT_FALSE(expected.pixels.empty());
  // giflib's dump ignores transparency: transparent pixels show their palette
  // colour, which is also the colour we keep under alpha 0.
  EXPECT_EQ(differingPixels(toRgba(image), expected, 0, raw), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, GifReference,
    ::testing::Values(
        ReferenceCase{"Plain", "treescap.gif", "treescap.rgb", 40, 40, Layout::kBgr24},
        ReferenceCase{"Interlaced", "treescap-interlaced.gif", "treescap-interlaced.rgb", 40, 40, Layout::kBgr24},
        ReferenceCase{"TransparentIndexKeepsColour", "x-trans.gif", "x-trans.rgb", 100, 100, Layout::kBgra32},
        ReferenceCase{"FrameClippedAtScreenCorner", "oob.gif", "oob.magick.png", 32, 32, Layout::kBgra32},
        ReferenceCase{"FrameLargerThanScreen", "issue_1455_oversized.gif", "issue_1455_oversized.magick.png", 10, 10,
                      Layout::kBgra32}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return info.param.name; });

TEST(GifDecode, FrameOffsetLeavesTheRestOfTheScreenTransparent) {
  // ImageMagick paints the uncovered screen in the background colour;
  // browsers leave it transparent. Where the frame is, the colours agree.
  DecodedImage image;
  ASSERT_EQ(decodeGif(readFixture("gif/border_touching_layers.gif"), image), CodecStatus::kOk);
  ASSERT_EQ(image.layout, Layout::kBgra32);
  const Rgba ours = toRgba(image);
  const Rgba magick = loadPng("gif/border_touching_layers.magick.png");
  ASSERT_EQ(ours.pixels.size(), magick.pixels.size());
  std::size_t uncovered = 0, differing = 0;
  for (std::size_t i = 0; i < ours.pixels.size(); i += 4) {
    if (ours.pixels[i + 3] == 0) {
      ++uncovered;
      EXPECT_EQ(ours.pixels[i] | ours.pixels[i + 1] | ours.pixels[i + 2], 0) << "transparent black at " << i / 4;
    } else if (!std::equal(ours.pixels.begin() + i, ours.pixels.begin() + i + 4, magick.pixels.begin() + i)) {
      ++differing;
    }
  }
  EXPECT_EQ(uncovered, 5000u);  // the frame covers half the 100 x 100 screen
  EXPECT_EQ(differing, 0u);
}

TEST(GifDecode, TransparentIndexGivesAlphaZeroOnlyThere) {
  DecodedImage image;
  ASSERT_EQ(decodeGif(readFixture("gif/sample_1_trans.gif"), image), CodecStatus::kOk);
  ASSERT_EQ(image.layout, Layout::kBgra32);
  const Rgba rgba = toRgba(image);
  std::size_t transparent = 0, opaque = 0;
  for (std::size_t i = 3; i < rgba.pixels.size(); i += 4) {
    if (rgba.pixels[i] == 0) ++transparent;
    if (rgba.pixels[i] == 255) ++opaque;
  }
  EXPECT_GT(transparent, 0u);
  EXPECT_GT(opaque, 0u);
  EXPECT_EQ(transparent + opaque, std::size_t{image.width} * image.height);
}

// ---------------------------------------------------------------------------
// Built GIFs with hand-worked pixels (R, G, B, A per pixel).

struct BuiltCase {
  std::string name;
  GifSpec spec;
  std::uint32_t width, height;
  Layout layout;
  std::vector<std::uint8_t> rgba;
};

void PrintTo(const BuiltCase& c, std::ostream* os) { *os << c.name; }

class GifBuilt : public ::testing::TestWithParam<BuiltCase> {};

TEST_P(GifBuilt, DecodesToExpectedPixels) {
  const BuiltCase& c = GetParam();
  DecodedImage image;
  ASSERT_EQ(decodeGif(buildGif(c.spec), image), CodecStatus::kOk);
  ASSERT_EQ(image.width, c.width);
  ASSERT_EQ(image.height, c.height);
  ASSERT_EQ(image.layout, c.layout);
  EXPECT_EQ(toRgba(image).pixels, c.rgba);
}

GifSpec withGlobal(GifSpec spec) {
  spec.globalMap = kFour;
  return spec;
}

BuiltCase plainCase() {
  GifSpec s = withGlobal({});
  s.indexes = {0, 1, 2, 3, 3, 2, 1, 0};
  return {"GlobalMap", s, 4, 2, Layout::kBgr24,
          {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255,
           255, 255, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255}};
}

BuiltCase localMapCase() {
  GifSpec s = withGlobal({});
  s.localMap = {{10, 20, 30}, {40, 50, 60}};
  s.minCodeSize = 2;
  s.width = 2;
  s.height = 1;
  s.screenWidth = 2;
  s.screenHeight = 1;
  s.indexes = {1, 0};
  return {"LocalMapWins", s, 2, 1, Layout::kBgr24, {40, 50, 60, 255, 10, 20, 30, 255}};
}

BuiltCase transparentCase() {
  GifSpec s = withGlobal({});
  s.transparent = 2;
  s.screenWidth = 3;
  s.screenHeight = 1;
  s.width = 3;
  s.height = 1;
  s.indexes = {0, 2, 1};
  return {"TransparentIndex", s, 3, 1, Layout::kBgra32, {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 255}};
}

BuiltCase uncoveredCase() {
  // A 2x1 frame at (1, 1) on a 3x2 screen whose background is index 3 (white):
  // what the frame leaves uncovered is transparent black all the same.
  GifSpec s = withGlobal({});
  s.background = 3;
  s.screenWidth = 3;
  s.screenHeight = 2;
  s.left = 1;
  s.top = 1;
  s.width = 2;
  s.height = 1;
  s.indexes = {0, 1};
  return {"UncoveredIsTransparentBlack", s, 3, 2, Layout::kBgra32,
          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
           0, 0, 0, 0, 255, 0, 0, 255, 0, 255, 0, 255}};
}

BuiltCase uncoveredWithTransparentIndexCase() {
  BuiltCase c = uncoveredCase();
  c.name = "UncoveredIsTransparentBlackBesideTransparentIndex";
  c.spec.transparent = 1;
  // The frame's own transparent pixel keeps its palette colour under alpha 0.
  c.rgba = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 255, 0, 0};
  return c;
}

BuiltCase uncoveredWithoutGlobalMapCase() {
  BuiltCase c = uncoveredCase();
  c.name = "UncoveredIsTransparentBlackWithoutGlobalMap";
  c.spec.globalMap.clear();
  c.spec.localMap = kFour;
  return c;
}

BuiltCase zeroScreenCase() {
  GifSpec s = withGlobal({});
  s.screenWidth = 0;
  s.screenHeight = 0;
  s.left = 5;
  s.top = 5;
  s.width = 2;
  s.height = 1;
  s.indexes = {2, 3};
  return {"ZeroScreenTakesFrameSize", s, 2, 1, Layout::kBgr24, {0, 0, 255, 255, 255, 255, 255, 255}};
}

BuiltCase outOfRangeCase() {
  // A two-colour map, but 3-bit codes hold indexes up to 3.
  GifSpec s;
  s.globalMap = {{9, 9, 9}, {200, 100, 50}};
  s.screenWidth = 3;
  s.screenHeight = 1;
  s.width = 3;
  s.height = 1;
  s.indexes = {1, 3, 0};
  return {"IndexBeyondMapIsBlack", s, 3, 1, Layout::kBgr24, {200, 100, 50, 255, 0, 0, 0, 255, 9, 9, 9, 255}};
}

BuiltCase noMapCase() {
  GifSpec s;
  s.minCodeSize = 8;
  s.screenWidth = 3;
  s.screenHeight = 1;
  s.width = 3;
  s.height = 1;
  s.indexes = {0, 128, 255};
  return {"NoColourMapReadsIndexesAsGrey", s, 3, 1, Layout::kBgr24, {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}};
}

BuiltCase interlacedCase() {
  // Rows 0..4 of one column; file order is pass 1 (row 0), pass 2 (row 4),
  // pass 3 (row 2), pass 4 (rows 1, 3).
  GifSpec s = withGlobal({});
  s.interlaced = true;
  s.screenWidth = 1;
  s.screenHeight = 5;
  s.width = 1;
  s.height = 5;
  s.indexes = {0, 1, 2, 3, 3};
  return {"InterlacedRowOrder", s, 1, 5, Layout::kBgr24,
          {255, 0, 0, 255, 255, 255, 255, 255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 255, 0, 255}};
}

INSTANTIATE_TEST_SUITE_P(Built, GifBuilt,
                         ::testing::Values(plainCase(), localMapCase(), transparentCase(), uncoveredCase(),
                                           uncoveredWithTransparentIndexCase(), uncoveredWithoutGlobalMapCase(),
                                           zeroScreenCase(),
                                           outOfRangeCase(), noMapCase(), interlacedCase()),
                         [](const ::testing::TestParamInfo<BuiltCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Files that must fail, each with the reason.

struct FailCase {
  std::string name;
  Bytes file;
  CodecStatus expected;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name << " -> " << statusName(c.expected); }

class GifMustFail : public ::testing::TestWithParam<FailCase> {};

TEST_P(GifMustFail, ReportsTheReason) {
  const FailCase& c = GetParam();
  DecodedImage image;
  const CodecStatus status = decodeGif(c.file, image);
  EXPECT_EQ(status, c.expected) << statusName(status);
  EXPECT_EQ(image.pixels.data(), nullptr) << "no half-decoded image is handed out";
}

Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes largeFrame() {
  GifSpec s = withGlobal({});
  s.width = 64;
  s.height = 64;
  s.screenWidth = 64;
  s.screenHeight = 64;
  s.indexes.assign(64 * 64, 1);
  return buildGif(s);
}

Bytes noImage() {
  Bytes gif = buildGif(plainCase().spec);
  const Bytes header(gif.begin(), gif.begin() + 13 + 12);  // screen descriptor and a four-colour map
  Bytes out = header;
  out.push_back(0x3B);
  return out;
}

Bytes badRecord() {
  Bytes out = noImage();
  out.back() = 0x99;  // neither extension, image nor trailer
  return out;
}

Bytes codeSizeAboveEight() {
  Bytes gif = buildGif(plainCase().spec);
  gif[13 + 12 + 10] = 12;  // the LZW minimum code size after the image descriptor
  return gif;
}

Bytes hugeScreenCut() {
  GifSpec s = withGlobal({});
  s.screenWidth = 65535;
  s.screenHeight = 65535;
  s.width = 65535;
  s.height = 65535;
  s.indexes.assign(300, 1);
  Bytes gif = buildGif(s);
  gif.resize(gif.size() - 3);  // drop the end code, block terminator and trailer
  return gif;
}

INSTANTIATE_TEST_SUITE_P(
    Files, GifMustFail,
    ::testing::Values(
        FailCase{"Empty", {}, CodecStatus::kNotThisFormat},
        FailCase{"OtherSignature", {'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0}, CodecStatus::kNotThisFormat},
        FailCase{"PngSignature", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, CodecStatus::kNotThisFormat},
        FailCase{"CutInScreenDescriptor", cut(largeFrame(), 9), CodecStatus::kTruncated},
        FailCase{"CutInGlobalMap", cut(largeFrame(), 16), CodecStatus::kTruncated},
        FailCase{"CutBeforeImage", cut(largeFrame(), 25), CodecStatus::kTruncated},
        FailCase{"CutInImageDescriptor", cut(largeFrame(), 30), CodecStatus::kTruncated},
        FailCase{"CutInPixelData", cut(largeFrame(), 200), CodecStatus::kTruncated},
        FailCase{"TrailerWithoutImage", noImage(), CodecStatus::kCorrupt},
        FailCase{"HeaderWithoutImageFromFuzzing", readFixture("gif/zero-loop-count.gif"), CodecStatus::kCorrupt},
        FailCase{"UnknownBlock", badRecord(), CodecStatus::kCorrupt},
        FailCase{"LzwCodeSizeAboveEight", codeSizeAboveEight(), CodecStatus::kCorrupt}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return info.param.name; });

TEST(GifDecode, HugeScreenWithShortDataFailsWithoutDecoding) {
  // 65535 x 65535 declared, a few hundred pixels present: either the machine
  // cannot hold the screen, or the data runs out long before the frame ends.
  DecodedImage image;
  const CodecStatus status = decodeGif(hugeScreenCut(), image);
  EXPECT_TRUE(status == CodecStatus::kTruncated || status == CodecStatus::kTooLarge) << statusName(status);
  EXPECT_EQ(image.pixels.data(), nullptr);
}

}  // namespace
}  // namespace korvanel::platform
