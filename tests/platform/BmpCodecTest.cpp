/*
 * Checks decodeBmp by giving it whole BMP files and comparing the status, layout, size and pixels
 * it returns. The files are either fixtures, compared with reference images, or built in memory: a
 * test fills in a DibSpec and buildBmp turns it into bytes, so that one field or row can be varied
 * at a time. Rows are given in stored order, bottom row first unless the height is negative, while
 * image.row(0) is the top row. Images with alpha to report must come out as kBgra32, the others as
 * kBgr24. The inputs that must fail come last, each with the status it has to produce.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "DibTestSupport.h"
#include "platform/formats/Codec.h"

namespace korvanel::platform {
namespace {

using testing::Bytes;
using testing::DibSpec;
using testing::buildBmp;
using testing::masksBytes;
using testing::pixelAt;
using testing::put16;
using testing::put32;
using testing::readFixture;
using testing::readReferencePng;

// ceil(k * 255 / max), worked out here independently of the codec's tables.
unsigned ceilExpand(unsigned k, unsigned bits) {
  // Adding max - 1 before the division rounds up: for k = 1 in 5 bits, (255 + 30) / 31 = 9, where
  // rounding to nearest would give 8.
  const unsigned max = (1u << bits) - 1;
  return (k * 255 + max - 1) / max;
}

// ---------------------------------------------------------------------------
// Fixtures from the BMP Suite against its own reference renderings.

struct FixtureCase {
  // Becomes part of the test's name, so it must be unique in its suite and hold only letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  const char* file;       // in tests/data/bmp
  const char* reference;  // in tests/data/bmp/ref
  // The layout is checked as well as the pixels: an opaque image returned as kBgra32 would show
  // the same colours and still fail.
  Layout layout;
  // Colour field widths when narrower than 8 bits. The suite's renderings
  // round k * 255 / max to nearest; we expand to ceil(k * 255 / max), so for
  // these the field value is recovered from the reference and re-expanded.
  unsigned redBits = 8, greenBits = 8, blueBits = 8;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class BmpFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

// Compares every pixel of a decoded fixture with its reference. The sizes are asserted before the
// loop because the reference is indexed with the coordinates of the decoded image.
TEST_P(BmpFixtureTest, MatchesReferenceRendering) {
  const FixtureCase& c = GetParam();
  const Bytes file = readFixture(std::string("bmp/") + c.file);
  ASSERT_FALSE(file.empty()) << c.file;
  const testing::Reference ref = readReferencePng(std::string("bmp/ref/") + c.reference);
  ASSERT_TRUE(ref.ok) << c.reference;

  DecodedImage image;
  ASSERT_EQ(decodeBmp(file, image), CodecStatus::kOk);
  EXPECT_EQ(image.layout, c.layout);
  ASSERT_EQ(image.width, ref.width);
  ASSERT_EQ(image.height, ref.height);

  // In the B, G, R order of got and want, so that one index serves all three arrays.
  const unsigned bits[3] = {c.blueBits, c.greenBits, c.redBits};
  int mismatches = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t got[4];
      pixelAt(image, x, y, got);
      const std::uint8_t* want = &ref.bgra[(std::size_t{y} * ref.width + x) * 4];
      // Alpha must match even where the colour is then left out of the comparison.
      bool same = got[3] == want[3];
      // The colour of a fully transparent pixel carries no meaning.
      if (same && want[3] != 0) {
        for (int i = 0; i < 3; ++i) {
          unsigned expected = want[i];
          if (bits[i] < 8) {
            const unsigned max = (1u << bits[i]) - 1;
            // Undoes the reference's rounding to find the field value, then widens it by our rule.
            // For a 5-bit field of 1 the reference holds 8; (8 * 31 + 127) / 255 = 1, and
            // ceilExpand(1, 5) = 9 is what the decoder must give.
            expected = ceilExpand((want[i] * max + 127) / 255, bits[i]);
          }
          same = same && got[i] == expected;
        }
      }
      // Every mismatch is counted but only the first five are printed, so a wholly wrong image
      // doesn't flood the log.
      if (!same && ++mismatches <= 5) {
        ADD_FAILURE() << "pixel (" << x << "," << y << ") got BGRA " << +got[0] << "," << +got[1] << ","
                      << +got[2] << "," << +got[3] << " want " << +want[0] << "," << +want[1] << "," << +want[2]
                      << "," << +want[3];
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Several files share one reference because they store the same picture in different ways, such as
// the pal8 variants with their different headers, offsets and row orders. The 565 file is the one
// that needs its field widths given. The 4444 file can keep the default of 8: 255 / 15 is exactly
// 17, so rounding up and rounding to nearest agree for every 4-bit value.
INSTANTIATE_TEST_SUITE_P(
    BmpSuite, BmpFixtureTest,
    ::testing::Values(FixtureCase{"g_pal1", "pal1.bmp", "pal1.png", Layout::kBgr24},
                      FixtureCase{"q_pal2color", "pal2color.bmp", "pal2color.png", Layout::kBgr24},
                      FixtureCase{"g_pal4rle", "pal4rle.bmp", "pal4.png", Layout::kBgr24},
                      FixtureCase{"q_pal4rlecut", "pal4rlecut.bmp", "pal4rlecut.png", Layout::kBgra32},
                      FixtureCase{"g_pal8os2_core_header", "pal8os2.bmp", "pal8.png", Layout::kBgr24},
                      FixtureCase{"q_pal8os2sp_short_palette", "pal8os2sp.bmp", "pal8.png", Layout::kBgr24},
                      FixtureCase{"q_pal8os2v2_16_byte_header", "pal8os2v2-16.bmp", "pal8.png", Layout::kBgr24},
                      FixtureCase{"g_pal8topdown", "pal8topdown.bmp", "pal8.png", Layout::kBgr24},
                      FixtureCase{"g_pal8w125", "pal8w125.bmp", "pal8w125.png", Layout::kBgr24},
                      FixtureCase{"q_pal8offs", "pal8offs.bmp", "pal8.png", Layout::kBgr24},
                      FixtureCase{"q_pal8oversizepal", "pal8oversizepal.bmp", "pal8.png", Layout::kBgr24},
                      FixtureCase{"q_pal8rletrns", "pal8rletrns.bmp", "pal8rletrns.png", Layout::kBgra32},
                      FixtureCase{"g_rgb16_565pal", "rgb16-565pal.bmp", "rgb16-565.png", Layout::kBgr24, 5, 6, 5},
                      FixtureCase{"q_rgba16_4444", "rgba16-4444.bmp", "rgba16-4444.png", Layout::kBgra32},
                      FixtureCase{"g_rgb24", "rgb24.bmp", "rgb24.png", Layout::kBgr24},
                      FixtureCase{"q_rgb24rle24", "rgb24rle24.bmp", "pal8.png", Layout::kBgr24},
                      FixtureCase{"g_rgb32bf", "rgb32bf.bmp", "rgb24.png", Layout::kBgr24},
                      FixtureCase{"q_rgba32abf", "rgba32abf.bmp", "rgba32.png", Layout::kBgra32},
                      FixtureCase{"q_rgba32_1010102", "rgba32-1010102.bmp", "rgba32-1010102.png", Layout::kBgra32}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.name); });

// Embedded streams go to the PNG and JPEG codecs.
TEST(BmpEmbedded, PngStreamDecodesLikeTheReference) {
  // The reference is the one used for the ordinary 24-bit file, so the embedded stream has to give
  // the same picture as plain rows would.
  const testing::Reference ref = readReferencePng("bmp/ref/rgb24.png");
  ASSERT_TRUE(ref.ok);
  DecodedImage image;
  ASSERT_EQ(decodeBmp(readFixture("bmp/rgb24png.bmp"), image), CodecStatus::kOk);
  ASSERT_EQ(image.width, ref.width);
  ASSERT_EQ(image.height, ref.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t got[4];
      pixelAt(image, x, y, got);
      // All four bytes are compared here, alpha included, and the first difference ends the test.
      ASSERT_EQ(0, std::memcmp(got, &ref.bgra[(std::size_t{y} * ref.width + x) * 4], 4)) << x << "," << y;
    }
  }
}

// The expected pixels come from our own decodeJpeg rather than from a reference PNG. JPEG decoders
// may round differently, but both paths here should use the same one, so the bytes can be required
// to be equal.
TEST(BmpEmbedded, JpegStreamDecodesLikeTheSameJpegFile) {
  DecodedImage direct;
  ASSERT_EQ(decodeJpeg(readFixture("bmp/ref/rgb24.jpg"), direct), CodecStatus::kOk);
  DecodedImage image;
  ASSERT_EQ(decodeBmp(readFixture("bmp/rgb24jpeg.bmp"), image), CodecStatus::kOk);
  ASSERT_EQ(image.width, direct.width);
  ASSERT_EQ(image.height, direct.height);
  // Asserted before the comparison below, since the layout decides how many bytes are compared.
  ASSERT_EQ(image.layout, direct.layout);
  EXPECT_EQ(0, std::memcmp(image.pixels.data(), direct.pixels.data(),
                           std::size_t{image.width} * image.height * bytesPerPixel(image.layout)));
}

// ---------------------------------------------------------------------------
// 16-bit fields widen to ceil(k * 255 / max), whichever header carries the masks.

struct MaskHeaderCase {
  const char* name;
  std::uint32_t headerSize;
  // When false, the header itself is long enough to hold the masks, as those of 52 bytes and more
  // are.
  bool masksAfterHeader;  // a 40-byte header followed by three masks
};

void PrintTo(const MaskHeaderCase& c, std::ostream* os) { *os << c.name; }

class Bmp565Test : public ::testing::TestWithParam<MaskHeaderCase> {};

// Covers all values of each field in one image. At x = 33 the word is 0x0C3E: red 1, green 33 and
// blue 30. Red and blue run in opposite directions, so exchanging them would be noticed.
TEST_P(Bmp565Test, EveryFieldValueExpandsToCeiling) {
  // One row of 64 pixels: green runs through 0..63, red through 0..31 twice,
  // blue the other way.
  DibSpec spec;
  spec.headerSize = GetParam().headerSize;
  spec.width = 64;
  spec.height = 1;
  spec.bitCount = 16;
  spec.compression = 3;  // BI_BITFIELDS
  spec.masks[0] = 0xF800;
  spec.masks[1] = 0x07E0;
  spec.masks[2] = 0x001F;
  // A 40-byte header has no mask fields, so the three masks follow it, between the header and the
  // pixels.
  if (GetParam().masksAfterHeader) spec.afterHeader = masksBytes({0xF800, 0x07E0, 0x001F});
  for (unsigned x = 0; x < 64; ++x) {
    const unsigned word = ((x & 31) << 11) | (x << 5) | (31 - (x & 31));
    // The offset is the current end of the rows, so each word is appended. 64 words take 128
    // bytes, a multiple of 4, and the row needs no padding.
    put16(spec.rows, spec.rows.size(), word);
  }
  DecodedImage image;
  ASSERT_EQ(decodeBmp(buildBmp(spec), image), CodecStatus::kOk);
  ASSERT_EQ(image.layout, Layout::kBgr24);
  ASSERT_EQ(image.width, 64u);
  for (unsigned x = 0; x < 64; ++x) {
    // kBgr24 stores blue, green, red, so red is at index 2.
    const std::uint8_t* p = image.row(0) + 3 * x;
    EXPECT_EQ(p[2], ceilExpand(x & 31, 5)) << "red " << (x & 31);
    EXPECT_EQ(p[1], ceilExpand(x, 6)) << "green " << x;
    EXPECT_EQ(p[0], ceilExpand(31 - (x & 31), 5)) << "blue " << (31 - (x & 31));
  }
  // Spot values worked out by hand.
  EXPECT_EQ(image.row(0)[3 * 1 + 2], 9);    // red 1 -> ceil(255 / 31)
  // These constants don't depend on ceilExpand, so a mistake in that helper can't hide the same
  // mistake in the decoder.
  EXPECT_EQ(image.row(0)[3 * 1 + 1], 5);    // green 1 -> ceil(255 / 63)
  EXPECT_EQ(image.row(0)[3 * 30 + 2], 247); // red 30 -> ceil(7650 / 31)
  // The largest field value must reach full brightness: (63 * 255 + 62) / 63 = 255.
  EXPECT_EQ(image.row(0)[3 * 63 + 1], 255);
}

INSTANTIATE_TEST_SUITE_P(Headers, Bmp565Test,
                         ::testing::Values(MaskHeaderCase{"Info40MasksAfter", 40, true},
                                           MaskHeaderCase{"V2_52", 52, false}, MaskHeaderCase{"V3_56", 56, false},
                                           MaskHeaderCase{"V4_108", 108, false}, MaskHeaderCase{"V5_124", 124, false}),
                         [](const ::testing::TestParamInfo<MaskHeaderCase>& info) {
                           return std::string(info.param.name);
                         });

// Without masks, a 16-bit pixel has 5 bits for each colour, red in bits 10 to 14. Pixel 1 is
// stored as 0x87C1: the unused top bit, red 1, green 30 and blue 1. Read as 565 it would give
// other colours.
TEST(Bmp16, DefaultFormatWithoutMasksIs555) {
  DibSpec spec;
  spec.width = 32;
  spec.height = 1;
  spec.bitCount = 16;
  for (unsigned x = 0; x < 32; ++x) {
    // The top bit is unused and set here to show it is ignored.
    put16(spec.rows, spec.rows.size(), 0x8000 | (x << 10) | ((31 - x) << 5) | x);
  }
  DecodedImage image;
  ASSERT_EQ(decodeBmp(buildBmp(spec), image), CodecStatus::kOk);
  ASSERT_EQ(image.layout, Layout::kBgr24);
  for (unsigned x = 0; x < 32; ++x) {
    const std::uint8_t* p = image.row(0) + 3 * x;
    EXPECT_EQ(p[2], ceilExpand(x, 5));
    EXPECT_EQ(p[1], ceilExpand(31 - x, 5));
    EXPECT_EQ(p[0], ceilExpand(x, 5));
  }
}

// ---------------------------------------------------------------------------
// Alpha: only an alpha mask gives it, and a channel of zeros means opaque.

DibSpec bgra32Spec(std::uint32_t headerSize, std::uint32_t compression, std::vector<std::uint8_t> alphas) {
  // Makes a single row with one pixel for each alpha value. Blue counts up from 10 to tell the
  // pixels apart, while green stays 20 and red 30.
  DibSpec spec;
  spec.headerSize = headerSize;
  spec.width = static_cast<std::int32_t>(alphas.size());
  spec.height = 1;
  spec.bitCount = 32;
  spec.compression = compression;
  spec.masks[0] = 0x00FF0000;
  spec.masks[1] = 0x0000FF00;
  spec.masks[2] = 0x000000FF;
  spec.masks[3] = 0xFF000000;
  for (std::size_t i = 0; i < alphas.size(); ++i) {
    // The bytes lie in the order B, G, R, A, which read as a little-endian 32-bit value puts each
    // under its mask above. Four bytes per pixel also means that no row padding is needed.
    spec.rows.insert(spec.rows.end(), {static_cast<std::uint8_t>(10 + i), 20, 30, alphas[i]});
  }
  return spec;
}

// The masks of a 32-bit BI_ALPHABITFIELDS header, written after a 40-byte one.
DibSpec withMasksAfterHeader(DibSpec spec) {
  // With a 40-byte header and compression 6 the alpha mask is the fourth one after the header, so
  // leaving it out would shift the pixels as well as lose the alpha.
  spec.afterHeader = masksBytes({0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
  return spec;
}

struct AlphaCase {
  const char* name;
  DibSpec spec;
  Layout layout;
  // Three or four bytes per pixel, depending on layout; its length is checked against the decoded
  // width.
  Bytes row;  // the decoded row, in the layout's byte order
};

void PrintTo(const AlphaCase& c, std::ostream* os) { *os << c.name; }

class BmpAlpha : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(BmpAlpha, DecodesToItsRow) {
  const AlphaCase& c = GetParam();
  DecodedImage image;
  ASSERT_EQ(decodeBmp(buildBmp(c.spec), image), CodecStatus::kOk);
  ASSERT_EQ(image.layout, c.layout);
  // Has to hold before the next line, which copies c.row.size() bytes out of the decoded row.
  ASSERT_EQ(std::size_t{image.width} * bytesPerPixel(image.layout), c.row.size());
  EXPECT_EQ(Bytes(image.row(0), image.row(0) + c.row.size()), c.row);
}

// The first case holds an alpha of 0 beside others that aren't, so the channel is kept, and that
// pixel's colour stays 10, 20, 30: colours are not multiplied by alpha. In the third case all
// alphas are 0, which would make the whole image invisible, so it is taken as opaque and the
// channel is dropped. The last has no alpha mask, so its fourth bytes are ignored even though they
// differ.
INSTANTIATE_TEST_SUITE_P(Headers, BmpAlpha,
                         ::testing::Values(AlphaCase{"AlphaMaskKeepsStraightAlpha",
                                                     bgra32Spec(108, 3, {0, 128, 255}),
                                                     Layout::kBgra32,
                                                     {10, 20, 30, 0, 11, 20, 30, 128, 12, 20, 30, 255}},
                                           AlphaCase{"AlphaBitfieldsWithFourMasksAfterInfoHeader",
                                                     withMasksAfterHeader(bgra32Spec(40, 6, {7, 255})),
                                                     Layout::kBgra32,
                                                     {10, 20, 30, 7, 11, 20, 30, 255}},
                                           AlphaCase{"AllZeroAlphaIsOpaque",
                                                     bgra32Spec(124, 3, {0, 0, 0}),
                                                     Layout::kBgr24,
                                                     {10, 20, 30, 11, 20, 30, 12, 20, 30}},
                                           AlphaCase{"FourthByteOfPlain32BitIsIgnored",
                                                     bgra32Spec(40, 0, {0, 99, 255}),
                                                     Layout::kBgr24,
                                                     {10, 20, 30, 11, 20, 30, 12, 20, 30}}),
                         [](const ::testing::TestParamInfo<AlphaCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Palettes and rows.

TEST(BmpPalette, IndexPastThePaletteIsBlack) {
  // The palette has two entries of four bytes each, B, G, R and an unused one. Index 200 lies far
  // past them and must neither fail the decode nor read beyond the palette.
  DibSpec spec;
  spec.width = 3;
  spec.height = 1;
  spec.bitCount = 8;
  spec.colorsUsed = 2;
  spec.palette = {1, 2, 3, 0, 4, 5, 6, 0};
  // Three indices and one byte of padding, since stored rows are a multiple of 4 bytes long.
  spec.rows = {1, 0, 200, 0};
  DecodedImage image;
  ASSERT_EQ(decodeBmp(buildBmp(spec), image), CodecStatus::kOk);
  const std::uint8_t want[] = {4, 5, 6, 1, 2, 3, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(image.row(0), want, sizeof want));
}

TEST(BmpRows, BottomUpAndTopDownGiveTheSameImage) {
  DibSpec spec;
  spec.width = 1;
  spec.height = 2;
  spec.rows = {1, 2, 3, 0, 4, 5, 6, 0};  // stored first: the bottom row
  DecodedImage bottomUp;
  ASSERT_EQ(decodeBmp(buildBmp(spec), bottomUp), CodecStatus::kOk);
  EXPECT_EQ(bottomUp.row(0)[0], 4);
  EXPECT_EQ(bottomUp.row(1)[0], 1);
  // The same bytes with a negative height are read from the top down, so the two rows change
  // places.
  spec.height = -2;  // stored first: the top row
  DecodedImage topDown;
  ASSERT_EQ(decodeBmp(buildBmp(spec), topDown), CodecStatus::kOk);
  EXPECT_EQ(topDown.row(0)[0], 1);
  EXPECT_EQ(topDown.row(1)[0], 4);
}

TEST(BmpRows, LastRowMayLackItsPadding) {
  DibSpec spec;
  spec.width = 1;
  spec.height = 2;
  // Each row is 3 bytes of pixel and 1 of padding, but the data ends after 7 bytes. The last
  // stored row is the top one, and its red, 6, is the last byte of the file.
  spec.rows = {1, 2, 3, 0, 4, 5, 6};
  DecodedImage image;
  ASSERT_EQ(decodeBmp(buildBmp(spec), image), CodecStatus::kOk);
  EXPECT_EQ(image.row(0)[2], 6);
}

// ---------------------------------------------------------------------------
// RLE: skipped pixels are transparent; a stream that covers everything is opaque.

DibSpec rle8Spec(Bytes stream) {
  // A 4 x 2 image whose indices 0, 1 and 2 are red, green and blue. The stream takes the place of
  // the rows and starts at the bottom left pixel.
  DibSpec spec;
  spec.width = 4;
  spec.height = 2;
  spec.bitCount = 8;
  spec.compression = 1;  // BI_RLE8
  spec.colorsUsed = 3;
  spec.palette = {0, 0, 200, 0, 0, 200, 0, 0, 200, 0, 0, 0};  // red, green, blue
  spec.rows = std::move(stream);
  return spec;
}

TEST(BmpRle, SkippedPixelsAreTransparent) {
  // Bottom row: 2 x red, delta right 1 and up 1; then 3 literal pixels green,
  // blue, green (padded) from x = 3 of the top row, of which 2 fall off the
  // edge; end of bitmap.
  DecodedImage image;
  // Read in pieces: 2,0 is the run; 0,2,1,1 the delta, from x = 2 to x = 3 one row up; 0,3,1,2,1,0
  // the literal with its padding byte; 0,1 the end. Pixels 0 to 2 of the top row and 2 to 3 of the
  // bottom row are never written.
  const Bytes stream = {2, 0, 0, 2, 1, 1, 0, 3, 1, 2, 1, 0, 0, 1};
  ASSERT_EQ(decodeBmp(buildBmp(rle8Spec(stream)), image), CodecStatus::kOk);
  ASSERT_EQ(image.layout, Layout::kBgra32);
  // Unwritten pixels are four zero bytes, while those drawn from the palette have alpha 255.
  const std::uint8_t top[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 0, 255};
  const std::uint8_t bottom[] = {0, 0, 200, 255, 0, 0, 200, 255, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(image.row(0), top, sizeof top));
  EXPECT_EQ(0, std::memcmp(image.row(1), bottom, sizeof bottom));
}

TEST(BmpRle, FullyCoveredImageIsOpaque) {
  DecodedImage image;
  // 4,2 fills the bottom row with blue and 0,0 ends that line. 0,4 then starts a literal of red,
  // green, blue, green, whose four bytes need no padding, and 0,1 ends the bitmap. Since no pixel
  // is left out, the result has no alpha.
  const Bytes stream = {4, 2, 0, 0, 0, 4, 0, 1, 2, 1, 0, 1};
  ASSERT_EQ(decodeBmp(buildBmp(rle8Spec(stream)), image), CodecStatus::kOk);
  ASSERT_EQ(image.layout, Layout::kBgr24);
  const std::uint8_t top[] = {0, 0, 200, 0, 200, 0, 200, 0, 0, 0, 200, 0};
  EXPECT_EQ(0, std::memcmp(image.row(0), top, sizeof top));
  EXPECT_EQ(image.row(1)[0], 200);  // blue
}

TEST(BmpRle, Rle4AlternatesNibbles) {
  DibSpec spec;
  spec.width = 5;
  spec.height = 1;
  spec.bitCount = 4;
  spec.compression = 2;  // BI_RLE4
  spec.colorsUsed = 2;
  spec.palette = {9, 9, 9, 0, 200, 200, 200, 0};
  // The high nibble comes first, both in runs and in literals. The literal has three pixels in two
  // bytes, so the low nibble of the second byte is unused and must not become a sixth pixel.
  spec.rows = {2, 0x10, 0, 3, 0x10, 0x10, 0, 1};  // run 1,0; literal 1,0,1; end
  DecodedImage image;
  ASSERT_EQ(decodeBmp(buildBmp(spec), image), CodecStatus::kOk);
  ASSERT_EQ(image.layout, Layout::kBgr24);
  const std::uint8_t want[] = {200, 200, 200, 9, 9, 9, 200, 200, 200, 9, 9, 9, 200, 200, 200};
  EXPECT_EQ(0, std::memcmp(image.row(0), want, sizeof want));
}

// ---------------------------------------------------------------------------
// Inputs that must fail, each with its reason.

using testing::FailCase;

// Two rows of 6 pixel bytes and 2 of padding, 16 bytes in all. It has to decode without error, or
// the cases made from it could fail for some other reason than their own.
DibSpec validSpec() {
  DibSpec spec;
  spec.width = 2;
  spec.height = 2;
  spec.rows = Bytes(16, 0x55);
  return spec;
}

// The file is taken by value, so the caller's bytes stay as they were and one valid file can serve
// many cases. Offsets count from the start of the file: 10 is the pixel offset, 14 the header
// size, 18 the width, 22 the height, 30 the compression and 46 the number of colours used.
Bytes withField32(Bytes b, std::size_t at, std::uint32_t v) {
  put32(b, at, v);
  return b;
}
Bytes withField16(Bytes b, std::size_t at, std::uint32_t v) {
  put16(b, at, v);
  return b;
}
// Cutting 4 bytes from validSpec's file removes more than the 2 bytes of padding in the last row,
// which may be absent, so real pixel data is missing.
Bytes truncatedTo(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

// Starts from a few well-formed descriptions and changes each in one respect, so that the status
// can be put down to that change. When adding a case, keep everything else valid.
std::vector<FailCase> failCases() {
  const Bytes valid = buildBmp(validSpec());
  DibSpec indexed;
  indexed.width = 4;
  indexed.height = 1;
  indexed.bitCount = 8;
  indexed.colorsUsed = 2;
  indexed.palette = Bytes(8, 0);
  indexed.rows = Bytes(4, 0);
  DibSpec bitfields;
  bitfields.width = 2;
  bitfields.height = 1;
  bitfields.bitCount = 16;
  bitfields.compression = 3;
  bitfields.afterHeader = masksBytes({0xF800, 0x07E0, 0x001F});
  bitfields.rows = Bytes(4, 0);
  DibSpec nonContiguous = bitfields;
  // Bit 0 is added to red, apart from bits 11 to 15, and taken from blue so that the masks still
  // don't overlap.
  nonContiguous.afterHeader = masksBytes({0xF801, 0x07E0, 0x001E});
  DibSpec wideMask = bitfields;
  // This red mask is contiguous but lies in bits 16 to 20, outside a 16-bit pixel.
  wideMask.afterHeader = masksBytes({0x1F0000, 0x07E0, 0x001F});
  DibSpec rle = indexed;
  rle.compression = 1;
  // The run fills the first of the two rows, and the stream stops before the second.
  rle.rows = {4, 1, 0, 0};  // a run and an end of line, but no end of bitmap... on a 2-row image
  rle.height = 2;
  DibSpec rleLiteral = indexed;
  rleLiteral.compression = 1;
  rleLiteral.rows = {0, 4, 1, 1};  // a 4-pixel literal run with 2 bytes of data
  DibSpec rleWrongDepth = indexed;
  rleWrongDepth.compression = 2;  // RLE4 on an 8-bit image
  DibSpec huffman;
  // The header size changes the meaning of the compression field: in the Windows headers 3 stands
  // for BI_BITFIELDS.
  huffman.headerSize = 64;  // OS/2 2.x: compression 3 is Huffman 1D
  huffman.bitCount = 1;
  huffman.compression = 3;
  huffman.rows = Bytes(4, 0);
  DibSpec bitfields8 = indexed;
  bitfields8.compression = 3;
  // The masks split the 8 bits into 3, 3 and 2 without gaps or overlap, so only the bit depth is
  // at odds with the compression.
  bitfields8.afterHeader = masksBytes({0xE0, 0x1C, 0x03});

  // A wrong signature gives kNotThisFormat whatever the length, while a file cut after a good one
  // is kTruncated. Values that make no sense are kCorrupt, and recognisable but unhandled ones
  // kUnsupported. 0xFFFFFF81 is -127 as a signed width, and a height of 0x80000000 has no positive
  // counterpart in 32 bits. Cut at 60 bytes, the bitfields file keeps 6 of its 12 mask bytes, as
  // the two headers take 54.
  return {
      {"EmptyFileHasNoSignature", {}, CodecStatus::kNotThisFormat},
      {"OtherSignature", {'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, CodecStatus::kNotThisFormat},
      {"FileHeaderCut", truncatedTo(valid, 10), CodecStatus::kTruncated},
      {"InfoHeaderCut", truncatedTo(valid, 30), CodecStatus::kTruncated},
      {"UnknownHeaderSize66", withField32(valid, 14, 66), CodecStatus::kUnsupported},
      {"BitCount30000", withField16(valid, 28, 30000), CodecStatus::kCorrupt},
      {"BitCount64", withField16(valid, 28, 64), CodecStatus::kUnsupported},
      {"ZeroWidth", withField32(valid, 18, 0), CodecStatus::kCorrupt},
      {"NegativeWidth", withField32(valid, 18, 0xFFFFFF81), CodecStatus::kCorrupt},
      {"ZeroHeight", withField32(valid, 22, 0), CodecStatus::kCorrupt},
      {"IntMinHeight", withField32(valid, 22, 0x80000000), CodecStatus::kCorrupt},
      // A 70-byte file claiming 2^31 - 1 squared pixels fails before any allocation.
      {"HugeDimensionsTooLarge", withField32(withField32(valid, 18, 0x7FFFFFFF), 22, 0x7FFFFFFF),
       CodecStatus::kTooLarge},
      {"HugeTopDownTooLarge", withField32(withField32(valid, 18, 3000000), 22, static_cast<std::uint32_t>(-2000000)),
       CodecStatus::kTooLarge},
      {"PixelArrayCut", truncatedTo(valid, valid.size() - 4), CodecStatus::kTruncated},
      {"PixelOffsetPastEnd", withField32(valid, 10, 5000), CodecStatus::kTruncated},
      {"PixelOffsetInsideFileHeader", withField32(valid, 10, 4), CodecStatus::kCorrupt},
      {"PixelOffsetInsideInfoHeader", withField32(valid, 10, 30), CodecStatus::kCorrupt},
      {"PaletteCountOverflow", withField32(buildBmp(indexed), 46, 0x12341234), CodecStatus::kCorrupt},
      {"PaletteRunsIntoPixels", withField32(buildBmp(indexed), 46, 3), CodecStatus::kCorrupt},
      {"MasksCutAfterInfoHeader", truncatedTo(buildBmp(bitfields), 60), CodecStatus::kTruncated},
      {"NonContiguousMask", buildBmp(nonContiguous), CodecStatus::kUnsupported},
      {"MaskWiderThan16Bits", buildBmp(wideMask), CodecStatus::kCorrupt},
      {"BitfieldsOn8Bit", buildBmp(bitfields8), CodecStatus::kCorrupt},
      {"RleEndsBeforeEndOfBitmap", buildBmp(rle), CodecStatus::kTruncated},
      {"RleLiteralRunPastData", buildBmp(rleLiteral), CodecStatus::kTruncated},
      {"Rle4On8Bit", buildBmp(rleWrongDepth), CodecStatus::kCorrupt},
      {"Os2HuffmanUnsupported", buildBmp(huffman), CodecStatus::kUnsupported},
      {"CmykCompressionUnsupported", withField32(valid, 30, 11), CodecStatus::kUnsupported},
  };
}

class BmpMustFailTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(BmpMustFailTest, FailsWithItsReason) {
  DecodedImage image;
  EXPECT_EQ(decodeBmp(GetParam().file, image), GetParam().expected);
  // A failed decode must leave no pixels behind, even when the fault is found partway through the
  // data, as in the RLE cases.
  EXPECT_TRUE(image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Corrupt, BmpMustFailTest, ::testing::ValuesIn(failCases()), testing::failCaseName);

}  // namespace
}  // namespace korvanel::platform
