#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "ReferenceImages.h"
#include "platform/formats/Codec.h"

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

// Image data as a GIF stores it: the code size byte, the packed codes in
// sub-blocks of at most 255 bytes, and the empty sub-block that ends them.
Bytes subBlocks(unsigned minCodeSize, const Bytes& packed) {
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
  return subBlocks(minCodeSize, packed);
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
// Frames of several image blocks, built record by record.

Bytes screen(unsigned width, unsigned height) {
  Bytes out{'G', 'I', 'F', '8', '9', 'a'};
  put16(out, width);
  put16(out, height);
  out.insert(out.end(), {0x00, 0x00, 0x00});  // no global colour map
  return out;
}

// A Graphics Control Extension: delay in hundredths of a second, disposal 0
// to 3 (none, keep, restore to background, restore to previous).
void addGraphicControl(Bytes& out, int transparent = -1, unsigned delay = 0, unsigned disposal = 0) {
  out.insert(out.end(), {0x21, 0xF9, 0x04, static_cast<std::uint8_t>((disposal << 2) | (transparent >= 0 ? 1 : 0)),
                         static_cast<std::uint8_t>(delay), static_cast<std::uint8_t>(delay >> 8),
                         static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0), 0x00});
}

void addLooping(Bytes& out) {
  const char name[] = "NETSCAPE2.0";
  out.insert(out.end(), {0x21, 0xFF, 11});
  out.insert(out.end(), name, name + 11);
  out.insert(out.end(), {3, 1, 0, 0, 0});
}

// An image block with a local colour map; `lzw` is the code size byte and
// the sub-blocks, as lzwLiterals gives them.
void addBlock(Bytes& out, unsigned left, unsigned top, unsigned width, unsigned height, const std::vector<Rgb>& map,
              const Bytes& lzw) {
  out.push_back(0x2C);
  put16(out, left);
  put16(out, top);
  put16(out, width);
  put16(out, height);
  out.push_back(static_cast<std::uint8_t>(0x80 | mapSizeField(map.size())));
  putMap(out, map);
  out.insert(out.end(), lzw.begin(), lzw.end());
}

const std::vector<Rgb> kWarm = {{200, 0, 0}, {250, 150, 0}, {255, 255, 0}, {90, 30, 0}};
const std::vector<Rgb> kCool = {{0, 0, 200}, {0, 150, 250}, {0, 255, 255}, {0, 30, 90}};

// One pixel, R G B A.
std::vector<std::uint8_t> px(const Rgb& c) { return {c.r, c.g, c.b, 255}; }
std::vector<std::uint8_t> row(std::initializer_list<std::vector<std::uint8_t>> pixels) {
  std::vector<std::uint8_t> out;
  for (const auto& p : pixels) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const std::vector<std::uint8_t> kClear = {0, 0, 0, 0};

struct FrameCase {
  std::string name;
  Bytes file;
  std::vector<std::uint8_t> rgba;  // 4 x 2 screen
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class GifFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(GifFrame, DrawsEveryBlockOfTheFirstFrame) {
  DecodedImage image;
  ASSERT_EQ(decodeGif(GetParam().file, image), CodecStatus::kOk);
  ASSERT_EQ(image.width, 4u);
  ASSERT_EQ(image.height, 2u);
  EXPECT_EQ(toRgba(image).pixels, GetParam().rgba);
}

// Left half warm, right half cool: two blocks, two colour maps, one frame.
Bytes twoTiles(bool graphicControlBetween, bool looping, bool graphicControlFirst) {
  Bytes out = screen(4, 2);
  if (looping) addLooping(out);
  if (graphicControlFirst) addGraphicControl(out);
  addBlock(out, 0, 0, 2, 2, kWarm, lzwLiterals({0, 1, 2, 3}, 2));
  if (graphicControlBetween) addGraphicControl(out);
  addBlock(out, 2, 0, 2, 2, kCool, lzwLiterals({3, 2, 1, 0}, 2));
  out.push_back(0x3B);
  return out;
}

const std::vector<std::uint8_t> kBothTiles = row({px(kWarm[0]), px(kWarm[1]), px(kCool[3]), px(kCool[2]),
                                                  px(kWarm[2]), px(kWarm[3]), px(kCool[1]), px(kCool[0])});
const std::vector<std::uint8_t> kLeftTile =
    row({px(kWarm[0]), px(kWarm[1]), kClear, kClear, px(kWarm[2]), px(kWarm[3]), kClear, kClear});

// The LZW data of four pixels that ends after `present` of them: the end code
// comes early, or (noEndCode) the sub-blocks simply stop.
Bytes shortData(std::size_t present, bool noEndCode) {
  const std::vector<std::uint8_t> indexes = {3, 2, 1, 0};
  Bytes lzw = lzwLiterals({indexes.begin(), indexes.begin() + static_cast<std::ptrdiff_t>(present)}, 2);
  if (noEndCode) {
    // 3-bit codes: clear, literal, ... , end. Rebuild without the end code.
    std::uint32_t bits = 0;
    unsigned count = 0;
    Bytes packed;
    auto emit = [&](unsigned code) {
      bits |= code << count;
      count += 3;
      while (count >= 8) {
        packed.push_back(static_cast<std::uint8_t>(bits));
        bits >>= 8;
        count -= 8;
      }
    };
    emit(4);
    for (std::size_t i = 0; i < present; ++i) emit(indexes[i]);
    if (count > 0) packed.push_back(static_cast<std::uint8_t>(bits));
    lzw = subBlocks(2, packed);
  }
  return lzw;
}

Bytes secondBlock(const Bytes& lzw, unsigned width = 2, unsigned height = 2) {
  Bytes out = screen(4, 2);
  addBlock(out, 0, 0, 2, 2, kWarm, lzwLiterals({0, 1, 2, 3}, 2));
  addBlock(out, 2, 0, width, height, kCool, lzw);
  out.push_back(0x3B);
  return out;
}

// Left tile warm; then a cool 2 x 2 image over it after a Graphics Control
// Extension with the given transparent index and disposal; then the right
// tile cool.
Bytes coveredTile(int transparent, unsigned disposal, unsigned delay = 0) {
  Bytes out = screen(4, 2);
  addBlock(out, 0, 0, 2, 2, kWarm, lzwLiterals({0, 1, 2, 3}, 2));
  addGraphicControl(out, transparent, delay, disposal);
  addBlock(out, 0, 0, 2, 2, kCool, lzwLiterals({0, 1, 2, 0}, 2));
  addBlock(out, 2, 0, 2, 2, kCool, lzwLiterals({3, 2, 1, 0}, 2));
  out.push_back(0x3B);
  return out;
}

// A delayed first image, then one without a Graphics Control Extension.
Bytes delayedThenPlain() {
  Bytes out = screen(4, 2);
  addGraphicControl(out, -1, 10);
  addBlock(out, 0, 0, 2, 2, kWarm, lzwLiterals({0, 1, 2, 3}, 2));
  addBlock(out, 2, 0, 2, 2, kCool, lzwLiterals({3, 2, 1, 0}, 2));
  out.push_back(0x3B);
  return out;
}

// Both tiles, the right one's indexes coded with an LZW minimum code size of
// 9 to 11 (codes of 10 to 12 bits from the first).
Bytes wideCodes(unsigned minCodeSize) {
  Bytes out = screen(4, 2);
  addBlock(out, 0, 0, 2, 2, kWarm, lzwLiterals({0, 1, 2, 3}, 2));
  addBlock(out, 2, 0, 2, 2, kCool, lzwLiterals({3, 2, 1, 0}, minCodeSize));
  out.push_back(0x3B);
  return out;
}

// An image of no area and no data (its colour map, then straight on to the
// next record), then both tiles.
Bytes noAreaThenTiles() {
  Bytes out = screen(4, 2);
  addBlock(out, 1, 1, 0, 0, kCool, {});
  const Bytes tiles = twoTiles(false, false, false);
  out.insert(out.end(), tiles.begin() + 13, tiles.end());
  return out;
}

Bytes missingTrailer() {
  Bytes out = twoTiles(false, false, false);
  out.pop_back();
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, GifFrame,
    ::testing::Values(
        FrameCase{"TwoBlocksEachWithItsOwnMap", twoTiles(false, false, false), kBothTiles},
        FrameCase{"BlocksAfterTheFramesGraphicControl", twoTiles(false, false, true), kBothTiles},
        FrameCase{"AZeroDelayImageIsCoveredByTheNext", twoTiles(true, false, false), kBothTiles},
        FrameCase{"ADelayedImageEndsTheFrame", delayedThenPlain(), kLeftTile},
        FrameCase{"ALoopWithoutGraphicControlShowsItsFirstImage", twoTiles(false, true, false), kLeftTile},
        FrameCase{"ALoopWithoutDelayShowsItsFirstImage", twoTiles(false, true, true), kLeftTile},
        FrameCase{"TransparentPixelsOfALaterImageShowWhatIsUnder", coveredTile(0, 0),
                  row({px(kWarm[0]), px(kCool[1]), px(kCool[3]), px(kCool[2]), px(kCool[2]), px(kWarm[3]), px(kCool[1]),
                       px(kCool[0])})},
        FrameCase{"RestoreToBackgroundClearsTheImagesArea", coveredTile(-1, 2),
                  row({kClear, kClear, px(kCool[3]), px(kCool[2]), kClear, kClear, px(kCool[1]), px(kCool[0])})},
        FrameCase{"RestoreToPreviousPutsBackWhatItCovered", coveredTile(-1, 3), kBothTiles},
        FrameCase{"LzwCodeSizeNine", wideCodes(9), kBothTiles},
        FrameCase{"LzwCodeSizeEleven", wideCodes(11), kBothTiles},
        FrameCase{"NoTrailerAfterTheFrame", missingTrailer(), kBothTiles},
        FrameCase{"BlockWithoutAreaIsSkipped", secondBlock(lzwLiterals({}, 2), 0, 2), kLeftTile},
        FrameCase{"BlockWithoutAreaOrDataIsSkipped", secondBlock({}, 2, 0), kLeftTile},
        FrameCase{"ImagesAfterABlockWithoutAreaOrDataAreDrawn", noAreaThenTiles(), kBothTiles},
        FrameCase{"BlockWhoseDataEndsEarlyLeavesTheRestTransparent", secondBlock(shortData(3, false)),
                  row({px(kWarm[0]), px(kWarm[1]), px(kCool[3]), px(kCool[2]), px(kWarm[2]), px(kWarm[3]), px(kCool[1]),
                       kClear})},
        FrameCase{"BlockWhoseSubBlocksStopEarlyLeavesTheRestTransparent", secondBlock(shortData(1, true)),
                  row({px(kWarm[0]), px(kWarm[1]), px(kCool[3]), kClear, px(kWarm[2]), px(kWarm[3]), kClear, kClear})}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

TEST(GifDecode, FirstBlockCoveringTheScreenButEndingEarlyGivesAlpha) {
  // The block promises the whole screen, so the first try is opaque; its data
  // stops after three pixels, and the fourth must read transparent.
  Bytes file = screen(2, 2);
  addBlock(file, 0, 0, 2, 2, kCool, shortData(3, false));
  file.push_back(0x3B);
  DecodedImage image;
  ASSERT_EQ(decodeGif(file, image), CodecStatus::kOk);
  EXPECT_EQ(image.layout, Layout::kBgra32);
  EXPECT_EQ(toRgba(image).pixels, row({px(kCool[3]), px(kCool[2]), px(kCool[1]), kClear}));
}

// A real LZW compressor. When its table is full it goes on with the codes it
// has, without a clear code, as some encoders do.
Bytes lzwCompress(const std::vector<std::uint8_t>& indexes, unsigned minCodeSize, std::size_t& codesAfterFull) {
  const unsigned clear = 1u << minCodeSize;
  unsigned next = clear + 2, width = minCodeSize + 1;
  std::map<std::pair<unsigned, std::uint8_t>, unsigned> table;
  Bytes packed;
  std::uint32_t bits = 0;
  unsigned count = 0;
  codesAfterFull = 0;
  auto emit = [&](unsigned code) {
    bits |= code << count;
    count += width;
    while (count >= 8) {
      packed.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  };
  emit(clear);
  unsigned current = indexes[0];
  auto emitCurrent = [&](bool addEntry, std::uint8_t k) {
    emit(current);
    if (next >= 4096) ++codesAfterFull;
    if (next >= (1u << width) && width < 12) ++width;
    if (addEntry && next < 4096) table[{current, k}] = next++;
  };
  for (std::size_t i = 1; i < indexes.size(); ++i) {
    const auto found = table.find({current, indexes[i]});
    if (found != table.end()) {
      current = found->second;
    } else {
      emitCurrent(true, indexes[i]);
      current = indexes[i];
    }
  }
  emitCurrent(false, 0);
  emit(clear + 1);
  if (count > 0) packed.push_back(static_cast<std::uint8_t>(bits));
  return subBlocks(minCodeSize, packed);
}

TEST(GifDecode, FullCodeTableWithoutClearCodeGoesOn) {
  constexpr unsigned kSide = 160;
  std::vector<std::uint8_t> indexes(kSide * kSide);
  std::uint32_t state = 12345;
  for (auto& index : indexes) {
    state = state * 1103515245u + 12345u;
    index = static_cast<std::uint8_t>((state >> 16) % 7 * 37);  // repeats enough to build long strings
  }
  std::size_t codesAfterFull = 0;
  const Bytes lzw = lzwCompress(indexes, 8, codesAfterFull);
  ASSERT_GT(codesAfterFull, 1000u) << "the stream must go on well past a full table";
  Bytes file = screen(kSide, kSide);
  file.push_back(0x2C);
  put16(file, 0);
  put16(file, 0);
  put16(file, kSide);
  put16(file, kSide);
  file.push_back(0x00);  // no colour map: indexes read as grey levels
  file.insert(file.end(), lzw.begin(), lzw.end());
  file.push_back(0x3B);

  DecodedImage image;
  ASSERT_EQ(decodeGif(file, image), CodecStatus::kOk);
  ASSERT_EQ(image.layout, Layout::kBgr24);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const std::uint8_t* p = image.pixels.data() + i * 3;
    if (p[0] != indexes[i] || p[1] != indexes[i] || p[2] != indexes[i]) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
}

// ---------------------------------------------------------------------------
// Files that must fail, each with the reason.

using testing::FailCase;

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

Bytes codeSize(std::uint8_t size) {
  Bytes gif = buildGif(plainCase().spec);
  gif[13 + 12 + 10] = size;  // the LZW minimum code size after the image descriptor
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
  gif.erase(gif.end() - 3, gif.end());  // drop the end code, block terminator and trailer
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

        FailCase{"HeaderWithoutImageFromFuzzing", readFixture("gif/zero-loop-count.gif"), CodecStatus::kCorrupt},
        FailCase{"UnknownBlock", badRecord(), CodecStatus::kCorrupt},
        FailCase{"LzwCodeSizeTwelve", codeSize(12), CodecStatus::kCorrupt},
        FailCase{"LzwCodeSizeZero", codeSize(0), CodecStatus::kCorrupt}),
    testing::failCaseName);

// No image at all, or only images without area or data: the logical screen,
// transparent.
TEST(GifDecode, AScreenWithoutAnImageIsATransparentPicture) {
  Bytes emptyImage = screen(3, 2);
  addBlock(emptyImage, 0, 0, 0, 5, kWarm, subBlocks(2, {}));
  emptyImage.push_back(0x3B);
  for (const Bytes& file : {noImage(), emptyImage}) {
    DecodedImage image;
    ASSERT_EQ(decodeGif(file, image), CodecStatus::kOk);
    ASSERT_EQ(image.layout, Layout::kBgra32);
    EXPECT_EQ(toRgba(image).pixels, std::vector<std::uint8_t>(std::size_t{image.width} * image.height * 4, 0));
  }
  DecodedImage image;
  ASSERT_EQ(decodeGif(emptyImage, image), CodecStatus::kOk);
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
}

// The GIF test suite's images of no area (github robert-ancell/pygif,
// test-suite/image-zero-*.gif), byte for byte: a 1 x 1 screen with a white
// background, then an image descriptor with no code size or data after it,
// straight on to the trailer; two of them flag a local colour map that is
// not there. Readers show the empty screen.
struct NoAreaCase {
  std::string name;
  unsigned width, height;
  std::uint8_t packed;
};
void PrintTo(const NoAreaCase& c, std::ostream* os) { *os << c.name; }

class GifNoArea : public ::testing::TestWithParam<NoAreaCase> {};

TEST_P(GifNoArea, ShowsTheEmptyScreen) {
  const NoAreaCase& c = GetParam();
  Bytes file{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0xF0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x2C, 0, 0, 0, 0};
  put16(file, c.width);
  put16(file, c.height);
  file.push_back(c.packed);
  file.push_back(0x3B);
  DecodedImage image;
  ASSERT_EQ(decodeGif(file, image), CodecStatus::kOk);
  EXPECT_EQ(image.width, 1u);
  EXPECT_EQ(image.height, 1u);
  EXPECT_EQ(image.layout, Layout::kBgra32);
  EXPECT_EQ(toRgba(image).pixels, kClear);
}

INSTANTIATE_TEST_SUITE_P(Suite, GifNoArea,
                         ::testing::Values(NoAreaCase{"ImageZeroWidth", 0, 1, 0x00},
                                           NoAreaCase{"ImageZeroHeight", 1, 0, 0x80},
                                           NoAreaCase{"ImageZeroSize", 0, 0, 0x80}),
                         [](const ::testing::TestParamInfo<NoAreaCase>& info) { return info.param.name; });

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
