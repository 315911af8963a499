/*
 * Checks the two pixel buffers the reductions work on: Image24 with three bytes a pixel and
 * Image16 with one R5G6B5 word a pixel in padded rows. Tables of cases feed parameterised
 * fixtures, and each test builds its own small image, writes through setPixel or packR5G6B5, then
 * reads the raw array or getPixel, so storage and accessors are checked against each other. The
 * rules pinned down are the row stride, the truncating conversion and its bounded loss, the
 * clamping of channels and coordinates, the sharing of pixels between copies, and the refusal of
 * impossible sizes.
 */
#include "reduce/Image.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <string>

namespace korvanel::reduce {
namespace {

// The stride is in bytes, two a pixel rounded up to a multiple of four: width 5 needs 10 bytes and
// gets 12, the same as width 6.
struct StrideCase {
  int width;
  int stride;
};

class StrideTest : public testing::TestWithParam<StrideCase> {};

TEST_P(StrideTest, RowsArePaddedToFourBytes) {
  EXPECT_EQ(strideFor(GetParam().width), GetParam().stride);
  // The constructor must agree with strideFor, because rows are addressed as y * (stride / 2)
  // words.
  Image16 image(GetParam().width, 2);
  EXPECT_EQ(image.stride, GetParam().stride);
}

INSTANTIATE_TEST_SUITE_P(Widths, StrideTest,
                         testing::Values(StrideCase{1, 4}, StrideCase{2, 4}, StrideCase{3, 8}, StrideCase{4, 8},
                                         StrideCase{5, 12}, StrideCase{6, 12}, StrideCase{640, 1280},
                                         StrideCase{641, 1284}),
                         [](const auto& info) { return "Width" + std::to_string(info.param.width); });

TEST(Image16Test, OddWidthRowsEndInOnePaddingWord) {
  Image16 image(3, 2);
  // Rows of 4 words: pixel (0, 1) is word 4, so words 3 and 7 are padding.
  image.setPixel(0, 1, 255, 255, 255);
  EXPECT_EQ(image.pixels[4], 0xFFFF);
  // The last pixel of row 0 takes word 2, directly before the padding word.
  image.setPixel(2, 0, 255, 255, 255);
  EXPECT_EQ(image.pixels[2], 0xFFFF);
}

// One row of the conversion table: an 8-bit value, its 5- and 6-bit fields and
// what each expands back to.
struct ConversionCase {
  int value;
  int field5;
  int back5;
  int field6;
  int back6;
};

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

// Both directions round down. The table follows value * max / 255 for the field and field * 255 /
// max for the way back, with max 31 or 63: 100 gives 3100 / 255 = 12 and then 3060 / 31 = 98 in
// five bits, but 24 and then 97 in six.
TEST_P(ConversionTest, PacksAndExpandsByTruncation) {
  const ConversionCase& c = GetParam();
  Image16 image(1, 1);
  image.setPixel(0, 0, c.value, c.value, c.value);
  const unsigned short word = image.pixels[0];
  EXPECT_EQ(word >> 11, c.field5);
  EXPECT_EQ((word >> 5) & 63, c.field6);
  EXPECT_EQ(word & 31, c.field5);
  int r, g, b;
  image.getPixel(0, 0, r, g, b);
  EXPECT_EQ(r, c.back5);
  EXPECT_EQ(g, c.back6);
  EXPECT_EQ(b, c.back5);
}

// The pairs 4 and 5, and 8 and 9, sit on either side of the first step of the 6-bit and the 5-bit
// field, so rounding to nearest instead of down would fail here.
INSTANTIATE_TEST_SUITE_P(Values, ConversionTest,
                         testing::Values(ConversionCase{0, 0, 0, 0, 0}, ConversionCase{4, 0, 0, 0, 0},
                                         ConversionCase{5, 0, 0, 1, 4}, ConversionCase{8, 0, 0, 1, 4},
                                         ConversionCase{9, 1, 8, 2, 8}, ConversionCase{41, 4, 32, 10, 40},
                                         ConversionCase{85, 10, 82, 21, 85}, ConversionCase{100, 12, 98, 24, 97},
                                         ConversionCase{170, 20, 164, 42, 170}, ConversionCase{250, 30, 246, 61, 246},
                                         ConversionCase{254, 30, 246, 62, 250}, ConversionCase{255, 31, 255, 63, 255}),
                         [](const auto& info) { return "Value" + std::to_string(info.param.value); });

struct WordCase {
  int value;
  unsigned short word;
  int expandedR, expandedG, expandedB;
};

class WordTest : public testing::TestWithParam<WordCase> {};

// Checks the assembled word as well as its parts: grey 100 has fields 12, 24 and 12, so the word
// is 0x6000 + 0x0300 + 0x000C = 0x630C.
TEST_P(WordTest, GreyPacksToWordAndExpandsBack) {
  const WordCase& c = GetParam();
  Image16 image(1, 1);
  image.setPixel(0, 0, c.value, c.value, c.value);
  EXPECT_EQ(image.pixels[0], c.word);
  int r, g, b;
  image.getPixel(0, 0, r, g, b);
  EXPECT_EQ(r, c.expandedR);
  EXPECT_EQ(g, c.expandedG);
  EXPECT_EQ(b, c.expandedB);
}

INSTANTIATE_TEST_SUITE_P(Greys, WordTest,
                         testing::Values(WordCase{255, 0xFFFF, 255, 255, 255}, WordCase{0, 0x0000, 0, 0, 0},
                                         WordCase{8, 0x0020, 0, 4, 0}, WordCase{100, 0x630C, 98, 97, 98},
                                         WordCase{250, 0xF7BE, 246, 246, 246}),
                         [](const auto& info) { return "Grey" + std::to_string(info.param.value); });

// TEST, unlike TEST_P, derives from the plain testing::Test even under the same suite name, so
// GetParam is not available here.
TEST(ConversionTest, LossIsNeverNegativeAndBounded) {
  for (int v = 0; v <= 255; ++v) {
    int r, g, b;
    expandR5G6B5(packR5G6B5(v, v, v), r, g, b);
    EXPECT_LE(r, v);
    EXPECT_GE(r, v - 9) << v;
    EXPECT_LE(g, v);
    EXPECT_GE(g, v - 4) << v;
    EXPECT_EQ(b, r);
  }
  int r, g, b;
  // These values reach the bound of 9, so it cannot be tightened: 41 goes to field 4, which
  // expands to 32.
  for (int v : {41, 74, 115, 148, 189, 222}) {
    expandR5G6B5(packR5G6B5(v, v, v), r, g, b);
    EXPECT_EQ(v - r, 9) << v;
  }
}

TEST(ConversionTest, ChannelsPackIntoTheirOwnFields) {
  EXPECT_EQ(packR5G6B5(255, 0, 0), 0xF800);
  EXPECT_EQ(packR5G6B5(0, 255, 0), 0x07E0);
  EXPECT_EQ(packR5G6B5(0, 0, 255), 0x001F);
}

TEST(Image24Test, StoresRedGreenBlueAtPixelOffset) {
  Image24 image(4, 3);
  image.setPixel(2, 1, 10, 20, 30);
  // Rows of Image24 follow each other without padding, so pixel (2, 1) starts at byte (4 + 2) * 3
  // = 18.
  const unsigned char* p = &image.pixels[(1 * 4 + 2) * 3];
  EXPECT_EQ(p[0], 10);
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 30);
  int r, g, b;
  image.getPixel(2, 1, r, g, b);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(g, 20);
  EXPECT_EQ(b, 30);
}

// Channels saturate rather than wrap: cut to a byte, 300 would become 44 and -20 would become 236.
TEST(Image24Test, SetPixelClampsChannels) {
  Image24 image(2, 2);
  image.setPixel(1, 1, 300, -20, 128);
  int r, g, b;
  image.getPixel(1, 1, r, g, b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 128);
}

// Clamping has to come before packing. An unclamped 300 would scale to 36, which does not fit in a
// 5-bit field.
TEST(Image16Test, SetPixelClampsChannels) {
  Image16 image(2, 2);
  image.setPixel(1, 1, 300, -20, 128);
  EXPECT_EQ(image.pixels[1 * (image.stride / 2) + 1], packR5G6B5(255, 0, 128));
}

// A coordinate pair and the pixel it must address in a 5 x 4 image.
struct ClampCase {
  const char* name;
  int x, y;
  int clampedX, clampedY;
};

class ClampTest : public testing::TestWithParam<ClampCase> {};

// Width and height differ, so swapped axes address the wrong pixel.
constexpr int kClampWidth = 5;
constexpr int kClampHeight = 4;

// Every pixel gets its own colour, so reading one tells which was addressed.
int marker(int x, int y) { return y * kClampWidth + x + 1; }

TEST_P(ClampTest, Image24AddressesClampedPixel) {
  const ClampCase& c = GetParam();
  Image24 image(kClampWidth, kClampHeight);
  for (int y = 0; y < kClampHeight; ++y)
    for (int x = 0; x < kClampWidth; ++x) image.setPixel(x, y, marker(x, y), 0, 0);
  int r, g, b;
  image.getPixel(c.x, c.y, r, g, b);
  EXPECT_EQ(r, marker(c.clampedX, c.clampedY));
  // Writing must clamp like reading. The result is read back at the in-range position, so a write
  // that landed elsewhere shows.
  image.setPixel(c.x, c.y, 200, 201, 202);
  image.getPixel(c.clampedX, c.clampedY, r, g, b);
  EXPECT_EQ(r, 200);
  EXPECT_EQ(g, 201);
  EXPECT_EQ(b, 202);
}

TEST_P(ClampTest, Image16AddressesClampedPixel) {
  const ClampCase& c = GetParam();
  Image16 image(kClampWidth, kClampHeight);
  // The factor 8 keeps the colours apart after packing: markers 1 to 20 become 8 to 160 and take
  // the blue fields 0 to 19, whereas unscaled they would share fields 0 to 2.
  for (int y = 0; y < kClampHeight; ++y)
    for (int x = 0; x < kClampWidth; ++x) image.setPixel(x, y, 0, 0, marker(x, y) * 8);
  int r, g, b;
  image.getPixel(c.x, c.y, r, g, b);
  int er, eg, eb;
  expandR5G6B5(packR5G6B5(0, 0, marker(c.clampedX, c.clampedY) * 8), er, eg, eb);
  EXPECT_EQ(b, eb);
  image.setPixel(c.x, c.y, 255, 255, 255);
  // Five pixels need a stride of 12 bytes, or 6 words, so pixel (3, 2) is word 15 and not 13.
  EXPECT_EQ(image.pixels[c.clampedY * (image.stride / 2) + c.clampedX], 0xFFFF);
}

// The INT_MIN and INT_MAX cases require clamping before any index arithmetic, which would overflow
// int.
INSTANTIATE_TEST_SUITE_P(Coordinates, ClampTest,
                         testing::Values(ClampCase{"Inside", 3, 2, 3, 2}, ClampCase{"LeftOfRow", -5, 2, 0, 2},
                                         ClampCase{"BeyondCorner", kClampWidth + 3, kClampHeight, kClampWidth - 1,
                                                   kClampHeight - 1},
                                         ClampCase{"AboveTop", 1, -1, 1, 0}, ClampCase{"FarNegative", INT_MIN, INT_MIN, 0, 0},
                                         ClampCase{"FarPositive", INT_MAX, INT_MAX, kClampWidth - 1, kClampHeight - 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClampTest, OnePixelImageAnswersEveryCoordinate) {
  Image24 image(1, 1);
  image.setPixel(7, -3, 1, 2, 3);
  int r, g, b;
  image.getPixel(-100, 100, r, g, b);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g, 2);
  EXPECT_EQ(b, 3);
  Image16 out(1, 1);
  out.setPixel(-1, 5, 255, 255, 255);
  EXPECT_EQ(out.pixels[0], 0xFFFF);
}

// Copying an image is shallow: a write through either copy shows in the other, so keeping an
// original needs a second image filled separately.
TEST(ImageCopyTest, CopiesShareThePixelArray) {
  Image24 a(2, 2);
  Image24 b = a;
  b.setPixel(1, 1, 9, 8, 7);
  int r, g, bl;
  a.getPixel(1, 1, r, g, bl);
  EXPECT_EQ(r, 9);
  Image16 c(3, 1);
  Image16 d = c;
  d.setPixel(0, 0, 255, 255, 255);
  EXPECT_EQ(c.pixels[0], 0xFFFF);
  EXPECT_EQ(d.stride, c.stride);
}

// Sizes whose byte count does not fit (or is negative) are refused before any
// allocation is tried, so these throw at once without touching memory.
struct SizeCase {
  const char* name;
  int width, height;
};

class OversizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(OversizeTest, Image24ThrowsBadAlloc) {
  EXPECT_THROW(Image24(GetParam().width, GetParam().height), std::bad_alloc);
}

TEST_P(OversizeTest, Image16ThrowsBadAlloc) {
  EXPECT_THROW(Image16(GetParam().width, GetParam().height), std::bad_alloc);
}

// INT_MAX by 1500000000 at three bytes a pixel is about 9.66e18 bytes, past the signed 64-bit
// maximum of about 9.22e18 yet below 2^64.
INSTANTIATE_TEST_SUITE_P(Sizes, OversizeTest,
                         testing::Values(SizeCase{"MaxByMax", INT_MAX, INT_MAX}, SizeCase{"MaxByLarge", INT_MAX, 1500000000},
                                         SizeCase{"NegativeWidth", -1, 10}, SizeCase{"NegativeHeight", 10, -1},
                                         SizeCase{"MinWidth", INT_MIN, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OversizeTest, Image16StrideBeyondIntThrows) {
  // width * 2 rounded up is 2^32, past the int stride.
  EXPECT_THROW(Image16(INT_MAX, 1), std::bad_alloc);
  // Twice 2^30 is 2^31, just one more than an int holds.
  EXPECT_THROW(Image16(1 << 30, 1), std::bad_alloc);
  // The largest width whose stride fits: 2^31 - 4 bytes. Calling strideFor alone checks it without
  // allocating 2 GiB.
  EXPECT_EQ(strideFor((1 << 30) - 2), 0x7FFFFFFC);
  EXPECT_THROW(strideFor(INT_MAX), std::bad_alloc);
}

// Zero is a valid size, unlike a negative one, and the other dimension is kept as given.
TEST(EmptyImageTest, ZeroSizesMakeEmptyImages) {
  Image24 a(0, 5);
  EXPECT_EQ(a.width, 0);
  EXPECT_EQ(a.height, 5);
  Image16 b(0, 0);
  EXPECT_EQ(b.stride, 0);
}

}  // namespace
}  // namespace korvanel::reduce
