#include "reduce/Dither.h"

#include "pixels/Swizzle.h"
#include "reduce/BlueNoiseTile.h"
#include "reduce/VoidAndCluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace korvanel::reduce {
namespace {

using Rgb = std::array<int, 3>;
using Pass = void (*)(Image24&, Image16&);

// Marks every word of an Image16, so words the pass never writes stay visible.
constexpr unsigned short kUnwritten = 0xDEAD;

Image16 markedImage16(int width, int height) {
  Image16 out(width, height);
  std::fill_n(out.pixels.get(), static_cast<std::size_t>(out.stride / 2) * height, kUnwritten);
  return out;
}

Image24 imageOf(int width, int height, const std::vector<Rgb>& pixels) {
  Image24 image(width, height);
  for (int i = 0; i < width * height; ++i) image.setPixel(i % width, i / width, pixels[i][0], pixels[i][1], pixels[i][2]);
  return image;
}

struct PassCase {
  const char* name;
  Pass pass;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

const PassCase kPasses[] = {{"Fast", ditherToR5G6B5}, {"Plain", ditherToR5G6B5Plain}};

// A small image with its words and its working pixels after the pass, worked
// out by hand.
struct Example {
  const char* name;
  int width, height;
  std::vector<Rgb> input;
  std::vector<unsigned short> words;  // row order, without padding
  std::vector<Rgb> finalPixels;
};

const Example kExamples[] = {
    // Error (8, 4, 8); all four updates reach the single pixel: (11, 9, 11),
    // (12, 9, 12), (14, 10, 14), and the 1/16 share adds nothing.
    {"OnePixel8", 1, 1, {{8, 8, 8}}, {0x0020}, {{14, 10, 14}}},
    {"Row8", 3, 1, {{8, 8, 8}, {8, 8, 8}, {8, 8, 8}}, {0x0020, 0x0841, 0x0821}, {{11, 9, 11}, {11, 9, 11}, {9, 10, 9}}},
    {"Square100",
     2,
     2,
     {{100, 100, 100}, {100, 100, 100}, {100, 100, 100}, {100, 100, 100}},
     {0x630C, 0x630C, 0x630C, 0x632C},
     {{100, 100, 100}, {100, 102, 100}, {100, 100, 100}, {100, 102, 100}}},
    // The 7/16 share of 1 is absorbed by the clamp at 255; the first pixel
    // gets its own 5/16 share of 1 on the bottom row.
    {"NearWhiteRow", 2, 1, {{250, 250, 250}, {255, 255, 255}}, {0xF7BE, 0xFFFF}, {{251, 251, 251}, {255, 255, 255}}},
    {"Black", 3, 2, std::vector<Rgb>(6, Rgb{0, 0, 0}), std::vector<unsigned short>(6, 0x0000),
     std::vector<Rgb>(6, Rgb{0, 0, 0})},
    {"White", 3, 2, std::vector<Rgb>(6, Rgb{255, 255, 255}), std::vector<unsigned short>(6, 0xFFFF),
     std::vector<Rgb>(6, Rgb{255, 255, 255})},
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.name << " (" << e.width << "x" << e.height << ")"; }

class ExampleTest : public testing::TestWithParam<std::tuple<PassCase, Example>> {};

TEST_P(ExampleTest, GivesWordsAndWorkingPixels) {
  const auto& [pass, example] = GetParam();
  Image24 working = imageOf(example.width, example.height, example.input);
  Image16 out = markedImage16(example.width, example.height);
  pass.pass(working, out);
  for (int y = 0; y < example.height; ++y) {
    for (int x = 0; x < example.width; ++x) {
      const int i = y * example.width + x;
      EXPECT_EQ(out.pixels[y * (out.stride / 2) + x], example.words[i]) << "word at " << x << "," << y;
      Rgb got;
      working.getPixel(x, y, got[0], got[1], got[2]);
      EXPECT_EQ(got, example.finalPixels[i]) << "working pixel at " << x << "," << y;
    }
    if (example.width % 2 != 0) {
      EXPECT_EQ(out.pixels[y * (out.stride / 2) + example.width], kUnwritten);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest, testing::Combine(testing::ValuesIn(kPasses), testing::ValuesIn(kExamples)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// How the pixels of a random test image are chosen.
// kStoredLevels: every value a 565 level as stored, ceil(k * 255 / max);
// kStoredLevelsButLast: the same with the last pixel's red one above it.
enum class Content {
  kRandom,
  kBlack,
  kWhite,
  kNearWhite,
  kLargestErrors,
  kPhotoLike,
  kStoredLevels,
  kStoredLevelsButLast
};

const char* nameOf(Content c) {
  switch (c) {
    case Content::kRandom: return "Random";
    case Content::kBlack: return "Black";
    case Content::kWhite: return "White";
    case Content::kNearWhite: return "NearWhite";
    case Content::kLargestErrors: return "LargestErrors";
    case Content::kPhotoLike: return "PhotoLike";
    case Content::kStoredLevels: return "StoredLevels";
    case Content::kStoredLevelsButLast: return "StoredLevelsButLast";
  }
  return "";
}

Image24 makeImage(int width, int height, Content content, unsigned seed) {
  Image24 image(width, height);
  std::mt19937 rng(seed);
  // Values whose red/blue loss is 9, and neighbours that the carries push over.
  static constexpr int kLargest[] = {41, 74, 115, 148, 189, 222, 254, 253, 250, 4, 8, 40};
  unsigned char* p = image.pixels.get();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c, ++p) {
        int v = 0;
        switch (content) {
          case Content::kRandom: v = static_cast<int>(rng() % 256); break;
          case Content::kBlack: v = 0; break;
          case Content::kWhite: v = 255; break;
          case Content::kNearWhite: v = 246 + static_cast<int>(rng() % 10); break;
          case Content::kLargestErrors: v = kLargest[rng() % std::size(kLargest)]; break;
          case Content::kPhotoLike:
            v = std::clamp((x * 255) / std::max(1, width - 1) / (c + 1) + (y * 97) / std::max(1, height) +
                               static_cast<int>(rng() % 7) - 3,
                           0, 255);
            break;
          case Content::kStoredLevels:
          case Content::kStoredLevelsButLast: {
            const int max = c == 1 ? 63 : 31;
            v = (static_cast<int>(rng() % (max + 1)) * 255 + max - 1) / max;
            break;
          }
        }
        *p = static_cast<unsigned char>(v);
      }
    }
  }
  // No two stored 5-bit values are next to each other.
  if (content == Content::kStoredLevelsButLast) {
    unsigned char& red = image.pixels[static_cast<std::size_t>(width) * height * 3 - 3];
    red = static_cast<unsigned char>(red == 255 ? 254 : red + 1);
  }
  return image;
}

struct Shape {
  int width, height;
};

class EmptyImageTest : public testing::TestWithParam<PassCase> {};

const PassCase kAllPasses[] = {
    {"Fast", ditherToR5G6B5},           {"Plain", ditherToR5G6B5Plain},     {"Accurate", ditherToR5G6B5Accurate},
    {"Nearest", reduceToR5G6B5Nearest}, {"Ordered", ditherToR5G6B5Ordered}, {"BlueNoise", ditherToR5G6B5BlueNoise}};

// An image with no columns or no rows has no pixel to visit. The output is
// given a marked spare array so that any write would show.
TEST_P(EmptyImageTest, WritesNothing) {
  for (const Shape& shape : {Shape{0, 3}, Shape{4, 0}, Shape{0, 0}}) {
    Image24 working(shape.width, shape.height);
    Image16 out(shape.width, shape.height);
    out.pixels.reset(new unsigned short[8]);
    std::fill_n(out.pixels.get(), 8, kUnwritten);
    GetParam().pass(working, out);
    EXPECT_EQ(std::count(out.pixels.get(), out.pixels.get() + 8, kUnwritten), 8) << shape.width << "x" << shape.height;
  }
}

INSTANTIATE_TEST_SUITE_P(Passes, EmptyImageTest, testing::ValuesIn(kAllPasses),
                         [](const auto& info) { return std::string(info.param.name); });

void PrintTo(const Shape& s, std::ostream* os) { *os << s.width << "x" << s.height; }
void PrintTo(Content c, std::ostream* os) { *os << nameOf(c); }

// Widths cover one pixel, both sides of the 16-byte vector step (5, 6, 11),
// odd rows with a padding word, and both sides of the 512-pixel chunks. The
// largest shape takes over 2 MiB in both buffers, where arrays are allocated
// for huge pages.
const Shape kShapes[] = {{1, 1},   {1, 2},    {1, 9},   {2, 1},   {9, 1},    {2, 2},   {3, 3},   {5, 4},
                         {6, 3},   {11, 5},   {16, 3},  {17, 6},  {31, 7},   {64, 2},  {97, 61}, {511, 3},
                         {512, 3}, {513, 4},  {1023, 2}, {1024, 2}, {1025, 3}, {1537, 2}, {600, 1}, {1, 600}, {1500, 701}};

const Content kContents[] = {Content::kRandom,    Content::kBlack,         Content::kWhite,
                             Content::kNearWhite, Content::kLargestErrors, Content::kPhotoLike};

class FastMatchesPlainTest : public testing::TestWithParam<std::tuple<Shape, Content>> {};

TEST_P(FastMatchesPlainTest, WordsAndWorkingBufferAreIdentical) {
  const auto& [shape, content] = GetParam();
  const int width = shape.width;
  const int height = shape.height;
  const unsigned seed = static_cast<unsigned>(width * 7919 + height * 31 + static_cast<int>(content));
  Image24 fastWorking = makeImage(width, height, content, seed);
  Image24 plainWorking = makeImage(width, height, content, seed);
  Image16 fastOut = markedImage16(width, height);
  Image16 plainOut = markedImage16(width, height);

  ditherToR5G6B5(fastWorking, fastOut);
  ditherToR5G6B5Plain(plainWorking, plainOut);

  const int rowWords = fastOut.stride / 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < rowWords; ++x) {
      // Padding words are compared too: neither pass may write them.
      const unsigned short fast = fastOut.pixels[y * rowWords + x];
      const unsigned short plain = plainOut.pixels[y * rowWords + x];
      if (fast != plain) {
        ADD_FAILURE() << "word at " << x << "," << y << ": fast " << fast << ", plain " << plain;
        return;
      }
    }
  }
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 3;
  const auto mismatch = std::mismatch(fastWorking.pixels.get(), fastWorking.pixels.get() + bytes,
                                      plainWorking.pixels.get());
  if (mismatch.first != fastWorking.pixels.get() + bytes) {
    const std::size_t at = static_cast<std::size_t>(mismatch.first - fastWorking.pixels.get());
    ADD_FAILURE() << "working byte " << at % 3 << " of pixel " << (at / 3) % width << "," << (at / 3) / width
                  << ": fast " << int{*mismatch.first} << ", plain " << int{*mismatch.second};
  }
  if (width % 2 != 0) {
    for (int y = 0; y < height; ++y) EXPECT_EQ(fastOut.pixels[y * rowWords + width], kUnwritten);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FastMatchesPlainTest,
                         testing::Combine(testing::ValuesIn(kShapes), testing::ValuesIn(kContents)),
                         [](const auto& info) {
                           const Shape& s = std::get<0>(info.param);
                           return std::to_string(s.width) + "x" + std::to_string(s.height) +
                                  nameOf(std::get<1>(info.param));
                         });

// Properties of the result that hold for any input: no working value goes
// down, and a pixel outside the last row and column ends exactly at the colour
// it was reduced from, so packing it gives its word.
TEST(FastPassTest, InteriorPixelsPackToTheirWordsAndNothingDecreases) {
  const int width = 123;
  const int height = 45;
  Image24 working = makeImage(width, height, Content::kRandom, 2024);
  Image24 before = makeImage(width, height, Content::kRandom, 2024);
  Image16 out = markedImage16(width, height);
  ditherToR5G6B5(working, out);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int r, g, b, r0, g0, b0;
      working.getPixel(x, y, r, g, b);
      before.getPixel(x, y, r0, g0, b0);
      EXPECT_GE(r, r0);
      EXPECT_GE(g, g0);
      EXPECT_GE(b, b0);
      if (x < width - 1 && y < height - 1) {
        EXPECT_EQ(packR5G6B5(r, g, b), out.pixels[y * (out.stride / 2) + x]) << x << "," << y;
      }
    }
  }
}

// ---- The accurate and nearest passes ----

// sRGB code value to linear light, written here independently of the pass.
double linearOf(double code) {
  const double c = code / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int widen(int k, int max) { return (k * 255 + max - 1) / max; }

bool isStored(int v, int max) { return widen(v * max / 255, max) == v; }

// The linear light a panel gives each channel of a word: level k of max is
// the code value k / max.
std::array<double, 3> linearOfWord(unsigned short w) {
  return {linearOf((w >> 11) * 255.0 / 31), linearOf(((w >> 5) & 63) * 255.0 / 63), linearOf((w & 31) * 255.0 / 31)};
}

// A flat red of 252 lies at 0.9734 of full light, between 5-bit levels 30
// (0.9282) and 31 (1.0), a little above their midpoint (0.9641). The first
// pixel takes 31; 7/16 of its error (-0.0266) brings the second below the
// midpoint, so it takes 30, and so on; rows 1 and 2 (right to left, then left
// to right) follow from the errors carried down. Green and blue are 0, a
// level, and never err. The working image ends at the levels as stored.
TEST(AccuratePassTest, ThreeByThreeRunsSerpentine) {
  Image24 working = imageOf(3, 3, std::vector<Rgb>(9, Rgb{252, 0, 0}));
  Image16 out = markedImage16(3, 3);
  ditherToR5G6B5Accurate(working, out);
  const unsigned short k31 = 31 << 11;
  const unsigned short k30 = 30 << 11;
  const unsigned short expected[3][3] = {{k31, k30, k31}, {k30, k31, k31}, {k31, k30, k31}};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(out.pixels[y * (out.stride / 2) + x], expected[y][x]) << x << "," << y;
      int r, g, b;
      working.getPixel(x, y, r, g, b);
      EXPECT_EQ(r, expected[y][x] == k31 ? 255 : 247) << x << "," << y;
      EXPECT_EQ(g, 0);
      EXPECT_EQ(b, 0);
    }
    EXPECT_EQ(out.pixels[y * (out.stride / 2) + 3], kUnwritten);
  }
}

// Every error is carried on whole, so a flat patch of any grey keeps its
// light as the panel shows the levels chosen: their mean linear light matches
// the source's. (The classic pass darkens by about a sixth of a 5-bit step
// and fails this; levels measured by the light of their stored values, up to
// a code value brighter, darken the panel by about half a code value.) A grey
// that is a stored level in every channel is taken as that level.
TEST(AccuratePassTest, FlatGreysKeepTheirMeanLinearLight) {
  const int side = 24;
  for (int v = 0; v < 256; ++v) {
    Image24 working = imageOf(side, side, std::vector<Rgb>(side * side, Rgb{v, v, v}));
    Image16 out(side, side);
    ditherToR5G6B5Accurate(working, out);
    if (isStored(v, 31) && isStored(v, 63)) {
      for (int i = 0; i < side * side; ++i) {
        ASSERT_EQ(out.pixels[(i / side) * (out.stride / 2) + i % side], packR5G6B5(v, v, v)) << "grey " << v;
      }
      continue;
    }
    std::array<double, 3> sum{};
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const std::array<double, 3> l = linearOfWord(out.pixels[y * (out.stride / 2) + x]);
        for (int c = 0; c < 3; ++c) sum[c] += l[c];
      }
    }
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(sum[c] / (side * side), linearOf(v), 2e-4) << "grey " << v << ", channel " << c;
    }
  }
}

// Whatever the input, the working image holds each pixel's levels widened to
// 8 bits, so it packs back to the words: alpha-mode output re-reads the same.
TEST(LinearLightPassTest, WorkingImageHoldsTheWidenedLevels) {
  for (const PassCase& pass : {PassCase{"Accurate", ditherToR5G6B5Accurate}, PassCase{"Ordered", ditherToR5G6B5Ordered},
                               PassCase{"BlueNoise", ditherToR5G6B5BlueNoise}}) {
    for (const Content content : {Content::kRandom, Content::kPhotoLike, Content::kNearWhite, Content::kStoredLevels}) {
      for (const Shape& shape : {Shape{1, 1}, Shape{1, 7}, Shape{7, 1}, Shape{2, 2}, Shape{97, 61}}) {
        SCOPED_TRACE(testing::Message() << pass.name << " " << nameOf(content) << " " << shape.width << "x"
                                        << shape.height);
        Image24 working = makeImage(shape.width, shape.height, content, 99);
        Image16 out = markedImage16(shape.width, shape.height);
        pass.pass(working, out);
        for (int y = 0; y < shape.height; ++y) {
          for (int x = 0; x < shape.width; ++x) {
            const unsigned short w = out.pixels[y * (out.stride / 2) + x];
            int r, g, b;
            working.getPixel(x, y, r, g, b);
            ASSERT_EQ(r, widen(w >> 11, 31)) << x << "," << y;
            ASSERT_EQ(g, widen((w >> 5) & 63, 63)) << x << "," << y;
            ASSERT_EQ(b, widen(w & 31, 31)) << x << "," << y;
            ASSERT_EQ(packR5G6B5(r, g, b), w);
          }
          if (shape.width % 2 != 0) {
            ASSERT_EQ(out.pixels[y * (out.stride / 2) + shape.width], kUnwritten);
          }
        }
      }
    }
  }
}

// The accurate rule written plainly over whole-image error planes, in the
// same fixed point (1.0 of linear light is 2^20): each channel's linear value
// plus its carried error takes the level found by searching all levels (ties
// go up), and the error is shared out pixel by pixel, serpentine, shares
// that fall outside the image going below the current pixel, on the last row
// all of it to the next pixel. A picture of stored levels is packed as it is.
std::vector<unsigned short> accuratePlainly(const Image24& source) {
  const int w = source.width, h = source.height;
  bool stored = true;
  std::vector<unsigned short> packed;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int r = 0, g = 0, b = 0;
      source.getPixel(x, y, r, g, b);
      stored = stored && isStored(r, 31) && isStored(g, 63) && isStored(b, 31);
      packed.push_back(packR5G6B5(r, g, b));
    }
  }
  if (stored) return packed;
  const auto fixed = [](double linear) { return static_cast<std::int64_t>(std::lround(linear * 1048576.0)); };
  std::array<std::int64_t, 256> linear{};
  for (int v = 0; v < 256; ++v) linear[v] = fixed(linearOf(v));
  const auto levelsOf = [&](int max) {
    std::vector<std::int64_t> levels;
    for (int k = 0; k <= max; ++k) levels.push_back(fixed(linearOf(k * 255.0 / max)));
    return levels;
  };
  const std::vector<std::int64_t> levels[3] = {levelsOf(31), levelsOf(63), levelsOf(31)};
  std::vector<std::int64_t> error(static_cast<std::size_t>(w) * h * 3, 0);
  const auto at = [&](int x, int y, int c) -> std::int64_t& { return error[(static_cast<std::size_t>(y) * w + x) * 3 + c]; };
  std::vector<unsigned short> words(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const int dir = y % 2 == 0 ? 1 : -1;
    for (int i = 0; i < w; ++i) {
      const int x = dir > 0 ? i : w - 1 - i;
      int r = 0, g = 0, b = 0;
      source.getPixel(x, y, r, g, b);
      const int code[3] = {r, g, b};
      int k[3];
      for (int c = 0; c < 3; ++c) {
        const std::int64_t v = linear[code[c]] + at(x, y, c);
        const std::vector<std::int64_t>& lv = levels[c];
        int best = 0;
        for (int j = 1; j < static_cast<int>(lv.size()); ++j) {
          if (std::llabs(v - lv[j]) <= std::llabs(v - lv[best])) best = j;
        }
        k[c] = best;
        const std::int64_t e = v - lv[best];
        const bool aheadInside = i + 1 < w;
        if (y + 1 == h) {
          if (aheadInside) at(x + dir, y, c) += e;
          continue;
        }
        const std::int64_t s7 = (e * 7) >> 4, s3 = (e * 3) >> 4, s5 = (e * 5) >> 4, s1 = e - s7 - s3 - s5;
        at(aheadInside ? x + dir : x, aheadInside ? y : y + 1, c) += s7;
        at(i > 0 ? x - dir : x, y + 1, c) += s3;
        at(x, y + 1, c) += s5;
        at(aheadInside ? x + dir : x, y + 1, c) += s1;
      }
      words[static_cast<std::size_t>(y) * w + x] = static_cast<unsigned short>(k[0] << 11 | k[1] << 5 | k[2]);
    }
  }
  return words;
}

TEST(AccuratePassTest, MatchesTheRuleWrittenPlainly) {
  for (const Content content :
       {Content::kRandom, Content::kBlack, Content::kWhite, Content::kNearWhite, Content::kLargestErrors,
        Content::kPhotoLike, Content::kStoredLevels, Content::kStoredLevelsButLast}) {
    for (const Shape& shape : {Shape{1, 1}, Shape{1, 9}, Shape{9, 1}, Shape{2, 2}, Shape{3, 4}, Shape{97, 61}}) {
      Image24 working = makeImage(shape.width, shape.height, content, 7);
      const std::vector<unsigned short> expected = accuratePlainly(working);
      Image16 out = markedImage16(shape.width, shape.height);
      ditherToR5G6B5Accurate(working, out);
      for (int y = 0; y < shape.height; ++y) {
        for (int x = 0; x < shape.width; ++x) {
          ASSERT_EQ(out.pixels[y * (out.stride / 2) + x], expected[static_cast<std::size_t>(y) * shape.width + x])
              << nameOf(content) << " " << shape.width << "x" << shape.height << " at " << x << "," << y;
        }
      }
    }
  }
}

// Each pixel on its own: every 8-bit value of every channel goes to the level
// whose ideal value k * 255 / max is nearest (found here by search), and the
// working pixel to that level widened; neighbours do not matter.
TEST(NearestPassTest, EveryValueTakesTheNearestLevel) {
  std::vector<Rgb> pixels;
  for (int v = 0; v < 256; ++v) pixels.push_back({v, 255 - v, (v * 7) % 256});
  Image24 working = imageOf(16, 16, pixels);
  Image16 out = markedImage16(16, 16);
  reduceToR5G6B5Nearest(working, out);
  const auto nearest = [](int v, int max) {
    int best = 0;
    for (int k = 1; k <= max; ++k) {
      if (std::abs(v * max - k * 255) < std::abs(v * max - best * 255)) best = k;
    }
    return best;
  };
  for (int i = 0; i < 256; ++i) {
    const Rgb& p = pixels[i];
    const int r = nearest(p[0], 31), g = nearest(p[1], 63), b = nearest(p[2], 31);
    EXPECT_EQ(out.pixels[(i / 16) * (out.stride / 2) + i % 16], r << 11 | g << 5 | b) << "pixel " << i;
    Rgb got;
    working.getPixel(i % 16, i / 16, got[0], got[1], got[2]);
    EXPECT_EQ(got, (Rgb{widen(r, 31), widen(g, 63), widen(b, 31)})) << "pixel " << i;
  }
}

// ---- The ordered pass --------------------------------------------------------

// The rank of (x, y) in the 16 x 16 Bayer map, from its bits: bit i of x and
// y gives the two rank bits 6 - 2i and 7 - 2i, 2 (x xor y) + y, so the finest
// position bits give the coarsest rank bits.
int bayerRank(int x, int y) {
  int rank = 0;
  for (int i = 0; i < 4; ++i) {
    const int bx = (x >> i) & 1, by = (y >> i) & 1;
    rank |= (2 * (bx ^ by) + by) << (6 - 2 * i);
  }
  return rank;
}

// The place of an 8-bit value between the two levels around it in linear
// light, as the ordered pass rounds it: the lower level and how many of the
// 256 ranks take the upper one. A level as 8-bit pictures store it,
// ceil(k * 255 / max), is that level.
struct Place {
  int level, upper;
};

Place placeOf(int v, int max) {
  for (int k = 0; k <= max; ++k) {
    if ((k * 255 + max - 1) / max == v) return {k, 0};
  }
  const double light = linearOf(v);
  int k = 0;
  while (k < max && linearOf((k + 1) * 255.0 / max) <= light) ++k;
  if (k == max) return {max, 0};
  const double lower = linearOf(k * 255.0 / max), above = linearOf((k + 1) * 255.0 / max);
  const int upper = static_cast<int>(std::floor((light - lower) / (above - lower) * 256 + 0.5));
  return upper == 256 ? Place{k + 1, 0} : Place{k, upper};
}

// The rank of (x, y) in the blue-noise tile, in 256 steps of 16 cells.
int blueNoiseRank(int x, int y) { return kBlueNoiseTile[(y % 64) * 64 + x % 64] >> 4; }

// A threshold pass and the rank its map gives each position.
struct ThresholdCase {
  const char* name;
  Pass pass;
  int (*rank)(int x, int y);
  int side;  // of the map
};
void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

const ThresholdCase kThresholdPasses[] = {
    {"Ordered", ditherToR5G6B5Ordered, [](int x, int y) { return bayerRank(x % 16, y % 16); }, 16},
    {"BlueNoise", ditherToR5G6B5BlueNoise, blueNoiseRank, 64}};

class ThresholdPassTest : public testing::TestWithParam<ThresholdCase> {};

// The rule written plainly: each channel takes its lower level, or the one
// above it where the pixel's rank is below the value's place.
std::vector<unsigned short> thresholdPlainly(const Image24& source, int (*rankAt)(int, int)) {
  std::vector<unsigned short> words;
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) {
      int rgb[3];
      source.getPixel(x, y, rgb[0], rgb[1], rgb[2]);
      const int rank = rankAt(x, y);
      int k[3];
      for (int c = 0; c < 3; ++c) {
        const Place p = placeOf(rgb[c], c == 1 ? 63 : 31);
        k[c] = p.level + (rank < p.upper ? 1 : 0);
      }
      words.push_back(static_cast<unsigned short>(k[0] << 11 | k[1] << 5 | k[2]));
    }
  }
  return words;
}

std::vector<unsigned short> wordsOf(const Image16& out) {
  std::vector<unsigned short> words;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) words.push_back(out.pixels[y * (out.stride / 2) + x]);
  }
  return words;
}

TEST_P(ThresholdPassTest, MatchesTheRuleWrittenPlainly) {
  for (const Content content : {Content::kRandom, Content::kNearWhite, Content::kPhotoLike, Content::kStoredLevels}) {
    for (const Shape& shape : {Shape{1, 1}, Shape{1, 9}, Shape{17, 1}, Shape{16, 16}, Shape{97, 61}, Shape{130, 67}}) {
      Image24 working = makeImage(shape.width, shape.height, content, 5);
      const std::vector<unsigned short> expected = thresholdPlainly(working, GetParam().rank);
      Image16 out = markedImage16(shape.width, shape.height);
      GetParam().pass(working, out);
      EXPECT_EQ(wordsOf(out), expected) << nameOf(content) << " " << shape.width << "x" << shape.height;
    }
  }
}

// A flat patch of whole tiles keeps its light as the panel shows the levels:
// for every grey and some colours, each channel's mean linear light is
// within 1/512 of the spacing of the two levels around it (the pass places
// values in 256ths of a step) of the source's. Black, white and the other
// values that are levels in light stay flat, and so do the values 8-bit
// pictures store for the levels (a little brighter): they are the words.
TEST_P(ThresholdPassTest, FlatAreasKeepTheirMeanLinearLight) {
  std::vector<Rgb> colours;
  for (int v = 0; v < 256; ++v) colours.push_back({v, v, v});
  for (const Rgb& c : {Rgb{255, 0, 0}, Rgb{250, 128, 3}, Rgb{18, 200, 90}, Rgb{1, 2, 254}, Rgb{77, 33, 160}}) {
    colours.push_back(c);
  }
  const int side = 2 * GetParam().side;
  for (const Rgb& colour : colours) {
    Image24 working = imageOf(side, side, std::vector<Rgb>(side * side, colour));
    Image16 out(side, side);
    GetParam().pass(working, out);
    std::array<double, 3> sum{};
    for (const unsigned short w : wordsOf(out)) {
      const std::array<double, 3> l = linearOfWord(w);
      for (int c = 0; c < 3; ++c) sum[c] += l[c];
    }
    for (int c = 0; c < 3; ++c) {
      const int max = c == 1 ? 63 : 31;
      bool stored = false;
      for (int k = 0; k <= max; ++k) stored |= pixels::widenField(static_cast<unsigned>(k), static_cast<unsigned>(max)) == colour[c];
      if (stored) {
        // Each word's field widens back to the value itself.
        for (const unsigned short w : wordsOf(out)) {
          const unsigned field = c == 0 ? w >> 11 : c == 1 ? (w >> 5) & 63 : w & 31;
          ASSERT_EQ(pixels::widenField(field, static_cast<unsigned>(max)), colour[c]) << "channel " << c << " of " << colour[c];
        }
        continue;
      }
      const double light = linearOf(colour[c]);
      int k = 0;
      while (k < max - 1 && linearOf((k + 1) * 255.0 / max) <= light) ++k;
      const double spacing = linearOf((k + 1) * 255.0 / max) - linearOf(k * 255.0 / max);
      EXPECT_NEAR(sum[c] / (side * side), light, spacing / 512 + 1e-12)
          << "colour " << colour[0] << "," << colour[1] << "," << colour[2] << ", channel " << c;
    }
  }
}

// An animation's frames: a 160 x 120 gradient with one source pixel changed,
// or one block of pixels, changes at most those pixels' words; error
// diffusion would carry the change over much of the rest of the frame.
TEST_P(ThresholdPassTest, AChangedPixelChangesOnlyItsOwnWord) {
  const int width = 160, height = 120;
  std::vector<Rgb> gradient;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) gradient.push_back({x * 255 / (width - 1), y * 255 / (height - 1), (x + y) % 256});
  }
  Image24 first = imageOf(width, height, gradient);
  Image16 firstOut(width, height);
  GetParam().pass(first, firstOut);
  const std::vector<unsigned short> before = wordsOf(firstOut);

  struct Change {
    int left, top, w, h;
    Rgb colour;
  };
  for (const Change& change : {Change{80, 60, 1, 1, {0, 0, 0}}, Change{0, 0, 1, 1, {200, 13, 7}},
                               Change{159, 119, 1, 1, {255, 255, 255}}, Change{37, 91, 1, 1, {128, 128, 128}},
                               Change{40, 30, 24, 17, {90, 180, 45}}}) {
    std::vector<Rgb> frame = gradient;
    for (int y = change.top; y < change.top + change.h; ++y) {
      for (int x = change.left; x < change.left + change.w; ++x) frame[static_cast<std::size_t>(y) * width + x] = change.colour;
    }
    Image24 working = imageOf(width, height, frame);
    Image16 out(width, height);
    GetParam().pass(working, out);
    const std::vector<unsigned short> after = wordsOf(out);
    int changedOutside = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool inside = x >= change.left && x < change.left + change.w && y >= change.top && y < change.top + change.h;
        const std::size_t i = static_cast<std::size_t>(y) * width + x;
        if (!inside && after[i] != before[i]) ++changedOutside;
      }
    }
    EXPECT_EQ(changedOutside, 0) << change.w << "x" << change.h << " at " << change.left << "," << change.top;
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, ThresholdPassTest, testing::ValuesIn(kThresholdPasses),
                         [](const auto& info) { return std::string(info.param.name); });

// The shipped tile is what its method makes, bit for bit, and holds every
// rank once.
TEST(BlueNoiseTileTest, IsWhatVoidAndClusterMakes) {
  const std::vector<unsigned short> made = makeVoidAndClusterTile();
  ASSERT_EQ(made.size(), std::size(kBlueNoiseTile));
  EXPECT_TRUE(std::equal(made.begin(), made.end(), std::begin(kBlueNoiseTile)))
      << "remake src/reduce/BlueNoiseTile.h with build/release/bench/blue_noise_tile";
  std::vector<unsigned short> sorted(made);
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
}

// ---- A pad of one colour ----------------------------------------------------

// A pad around the rectangle [left, left + w) x [top, top + h), and optionally
// holes inside it (every pixel whose x + 2y is a multiple of 5).
std::vector<unsigned char> padAround(int width, int height, int left, int top, int w, int h, bool holes) {
  std::vector<unsigned char> pad(static_cast<std::size_t>(width) * height, 1);
  for (int y = top; y < top + h; ++y) {
    for (int x = left; x < left + w; ++x) pad[static_cast<std::size_t>(y) * width + x] = holes && (x + 2 * y) % 5 == 0;
  }
  return pad;
}

struct PadCase {
  const char* name;
  int width, height;               // of the image
  int left, top, w, h;             // of the picture inside the pad
  bool holes;
};
void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }

const PadCase kPads[] = {
    {"BarsLeftAndRight", 40, 17, 9, 0, 21, 17, false},
    {"BarsAboveAndBelow", 17, 40, 0, 9, 17, 21, false},
    {"OddBarBelowOnly", 23, 12, 0, 0, 23, 11, false},
    {"AllAround", 31, 29, 3, 5, 22, 20, false},
    {"OnePixelPicture", 7, 6, 3, 2, 1, 1, false},
    {"OneColumnImage", 1, 9, 0, 2, 1, 5, false},
    {"AllPad", 6, 4, 0, 0, 0, 0, false},
    {"HolesInThePicture", 33, 21, 2, 1, 29, 19, true},
    {"HolesWithoutBars", 19, 13, 0, 0, 19, 13, true},
};

const char* modeName(DitherMode mode) {
  switch (mode) {
    case DitherMode::Classic: return "Classic";
    case DitherMode::Accurate: return "Accurate";
    case DitherMode::None: return "None";
    case DitherMode::Ordered: return "Ordered";
    case DitherMode::BlueNoise:
      return "BlueNoise";
  }
  return "";
}

class PaddedPassTest : public testing::TestWithParam<std::tuple<PadCase, DitherMode>> {};

// In every mode: the pad is one word, the nearest to its colour; the pad
// gives no error, so the picture's words do not depend on the pad's colour;
// and in classic mode the pass is the plain rule with the pad's shares
// dropped.
TEST_P(PaddedPassTest, PadIsOneWordAndGivesNoError) {
  const auto& [c, mode] = GetParam();
  const std::vector<unsigned char> pad = padAround(c.width, c.height, c.left, c.top, c.w, c.h, c.holes);
  std::vector<unsigned short> firstWords;
  for (const Rgb& colour : {Rgb{32, 32, 32}, Rgb{0, 0, 0}, Rgb{250, 7, 130}}) {
    for (const Content content : {Content::kRandom, Content::kLargestErrors, Content::kNearWhite}) {
      SCOPED_TRACE(testing::Message() << "pad " << colour[0] << "," << colour[1] << "," << colour[2] << " "
                                      << nameOf(content));
      Image24 working = makeImage(c.width, c.height, content, 7);
      // The pad shows its colour, as a fitted or flattened picture has it.
      for (std::size_t i = 0; i < pad.size(); ++i) {
        if (pad[i] != 0) std::copy(colour.begin(), colour.end(), working.pixels.get() + 3 * i);
      }
      Image24 plainWorking = working;
      plainWorking.pixels.reset(new unsigned char[pad.size() * 3]);
      std::copy_n(working.pixels.get(), pad.size() * 3, plainWorking.pixels.get());
      Image16 out = markedImage16(c.width, c.height);
      reduceToR5G6B5Padded(mode, working, out, pad.data(), colour[0], colour[1], colour[2]);

      const unsigned short word = nearestR5G6B5(colour[0], colour[1], colour[2]);
      std::vector<unsigned short> pictureWords;
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const unsigned short got = out.pixels[y * (out.stride / 2) + x];
          if (pad[static_cast<std::size_t>(y) * c.width + x] != 0) {
            ASSERT_EQ(got, word) << "pad at " << x << "," << y;
          } else {
            ASSERT_NE(got, kUnwritten) << x << "," << y;
            pictureWords.push_back(got);
          }
        }
      }
      if (content == Content::kRandom) {
        if (firstWords.empty()) firstWords = pictureWords;
        EXPECT_EQ(pictureWords, firstWords) << "the pad's colour reached the picture";
      }
      if (mode == DitherMode::Classic) {
        Image16 plainOut = markedImage16(c.width, c.height);
        ditherToR5G6B5PlainPadded(plainWorking, plainOut, pad.data());
        for (int y = 0; y < c.height; ++y) {
          for (int x = 0; x < c.width; ++x) {
            if (pad[static_cast<std::size_t>(y) * c.width + x] != 0) continue;
            ASSERT_EQ(out.pixels[y * (out.stride / 2) + x], plainOut.pixels[y * (plainOut.stride / 2) + x])
                << "classic at " << x << "," << y;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pads, PaddedPassTest,
                         testing::Combine(testing::ValuesIn(kPads),
                                          testing::Values(DitherMode::Classic, DitherMode::Accurate, DitherMode::None,
                                                          DitherMode::Ordered, DitherMode::BlueNoise)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + modeName(std::get<1>(info.param));
                         });

// A black pad around a picture: the classic words are those of the whole
// image passed as it is, so fitted pictures with the default black bars keep
// their words. Over the shapes and the contents with the largest errors.
TEST(PaddedPassTest, ClassicWithABlackPadIsTheWholeImagePass) {
  for (const PadCase& c : kPads) {
    if (c.holes) continue;
    for (const Content content : {Content::kRandom, Content::kLargestErrors, Content::kWhite, Content::kNearWhite}) {
      const std::vector<unsigned char> pad = padAround(c.width, c.height, c.left, c.top, c.w, c.h, false);
      Image24 working = makeImage(c.width, c.height, content, 11);
      for (std::size_t i = 0; i < pad.size(); ++i) {
        if (pad[i] != 0) std::fill_n(working.pixels.get() + 3 * i, 3, 0);
      }
      Image24 whole(c.width, c.height);
      std::copy_n(working.pixels.get(), pad.size() * 3, whole.pixels.get());
      Image16 padded = markedImage16(c.width, c.height);
      Image16 expected = markedImage16(c.width, c.height);
      reduceToR5G6B5Padded(DitherMode::Classic, working, padded, pad.data(), 0, 0, 0);
      ditherToR5G6B5(whole, expected);
      EXPECT_TRUE(std::equal(padded.pixels.get(), padded.pixels.get() + padded.stride / 2 * c.height,
                             expected.pixels.get()))
          << c.name << " " << nameOf(content);
    }
  }
}

// A picture of stored levels (an output converted again) keeps its words in
// the accurate pass whatever colour pads it.
TEST(PaddedPassTest, AccurateTakesStoredLevelsBesideAPad) {
  const std::vector<unsigned char> pad = padAround(20, 10, 4, 2, 12, 6, false);
  Image24 working = makeImage(20, 10, Content::kStoredLevels, 3);
  std::vector<unsigned short> stored;
  for (int y = 2; y < 8; ++y) {
    for (int x = 4; x < 16; ++x) {
      int r, g, b;
      working.getPixel(x, y, r, g, b);
      stored.push_back(nearestR5G6B5(r, g, b));
    }
  }
  for (std::size_t i = 0; i < pad.size(); ++i) {
    if (pad[i] != 0) std::fill_n(working.pixels.get() + 3 * i, 3, 32);
  }
  Image16 out = markedImage16(20, 10);
  reduceToR5G6B5Padded(DitherMode::Accurate, working, out, pad.data(), 32, 32, 32);
  std::vector<unsigned short> got;
  for (int y = 2; y < 8; ++y) {
    for (int x = 4; x < 16; ++x) got.push_back(out.pixels[y * (out.stride / 2) + x]);
  }
  EXPECT_EQ(got, stored);
  EXPECT_EQ(out.pixels[0], 0x2104);
}

}  // namespace
}  // namespace korvanel::reduce
