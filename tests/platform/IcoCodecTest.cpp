/*
 * Builds ICO and CUR files in memory, decodes them with decodeIco and compares the pixels, and
 * does the same with fixture files on disk. iconDib24 and iconDib32 fill a DibSpec with colour
 * rows followed by AND mask rows, buildDib turns it into bytes, and buildIcon puts a directory in
 * front. The tests pin down three things: where alpha comes from, which entry is chosen when there
 * are several, and which status a bad input gives. The failing cases are mostly made by cutting or
 * patching one valid icon, so they depend on the byte offsets buildIcon lays down.
 */
#include <gtest/gtest.h>

#include <cstring>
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
using testing::buildDib;
using testing::pixelAt;
using testing::put16;
using testing::put32;
using testing::readFixture;

// An icon (type 1) or cursor (type 2) directory followed by the entries' data.
// The directory's size and depth fields hold misleading values on purpose:
// the decoder must go by the data.
Bytes buildIcon(std::uint16_t type, const std::vector<Bytes>& entries) {
  Bytes b;
  put16(b, 0, 0);                                          // idReserved
  put16(b, 2, type);                                       // idType
  put16(b, 4, static_cast<std::uint32_t>(entries.size()));  // idCount
  // Entry data starts after the 6-byte header and one 16-byte record per entry, and each entry
  // moves the offset on by its own size. With two entries the first lies at 6 + 32 = 38.
  std::size_t offset = 6 + 16 * entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = 6 + 16 * i;
    // Zeroes the whole record first, so the bytes not set below stay 0.
    b.resize(at + 16, 0);
    b[at] = 1;                                                     // bWidth (wrong on purpose)
    b[at + 1] = 1;                                                 // bHeight
    put16(b, at + 4, 5);                                           // planes or hotspot x
    put16(b, at + 6, 99);                                          // bit count or hotspot y
    put32(b, at + 8, static_cast<std::uint32_t>(entries[i].size()));  // dwBytesInRes
    put32(b, at + 12, static_cast<std::uint32_t>(offset));         // dwImageOffset
    offset += entries[i].size();
  }
  for (const Bytes& e : entries) b.insert(b.end(), e.begin(), e.end());
  return b;
}

// A 24-bit icon DIB, every pixel of one colour, with the given AND mask rows
// (bottom row first, one 4-byte row each).
Bytes iconDib24(std::int32_t width, std::int32_t height, std::uint8_t blue, Bytes andMask) {
  DibSpec spec;
  spec.width = width;
  // An icon's DIB header counts the colour rows and the mask rows together, so a picture 2 rows
  // high states 4.
  spec.height = height * 2;
  spec.bitCount = 24;
  // Rows are padded to a multiple of 4 bytes: width 3 needs 9 bytes and takes 12, width 2 needs 6
  // and takes 8.
  const std::size_t rowSize = (std::size_t(width) * 3 + 3) / 4 * 4;
  for (std::int32_t y = 0; y < height; ++y) {
    Bytes row(rowSize, 0);
    for (std::int32_t x = 0; x < width; ++x) {
      // Only blue is the same throughout. Green holds the column and red the row as stored,
      // counted from the bottom, so a flipped or shifted picture shows up in a comparison.
      row[3 * x] = blue;
      row[3 * x + 1] = static_cast<std::uint8_t>(x);
      row[3 * x + 2] = static_cast<std::uint8_t>(y);
    }
    spec.rows.insert(spec.rows.end(), row.begin(), row.end());
  }
  // An empty mask becomes one of zeros, which means opaque, not a missing one. Four bytes per row
  // are enough for widths up to 32.
  if (andMask.empty()) andMask = Bytes(4 * height, 0);
  spec.rows.insert(spec.rows.end(), andMask.begin(), andMask.end());
  return buildDib(spec);
}

// A 32-bit icon DIB of BGRA pixels (bottom row first) and an AND mask.
Bytes iconDib32(std::int32_t width, std::int32_t height, Bytes bgra, Bytes andMask) {
  DibSpec spec;
  spec.width = width;
  spec.height = height * 2;
  spec.bitCount = 32;
  // Pixels of 4 bytes need no row padding, so the rows are taken as given. The caller supplies the
  // mask with its own padding, 4 bytes per row for these small widths.
  spec.rows = std::move(bgra);
  spec.rows.insert(spec.rows.end(), andMask.begin(), andMask.end());
  return buildDib(spec);
}

TEST(IcoDib, AndMaskGivesAlpha) {
  // 3 x 2; bottom row: x = 1 transparent; top row: x = 0 transparent.
  DecodedImage image;
  // The leftmost pixel is a mask byte's highest bit: 0x40 marks x = 1 in the bottom row, 0x80
  // marks x = 0 in the top row.
  ASSERT_EQ(decodeIco(buildIcon(1, {iconDib24(3, 2, 50, {0x40, 0, 0, 0, 0x80, 0, 0, 0})}), image), CodecStatus::kOk);
  ASSERT_EQ(image.layout, Layout::kBgra32);
  ASSERT_EQ(image.width, 3u);
  ASSERT_EQ(image.height, 2u);
  // Row 0 is the top row, stored second (its red byte is the file row number 1).
  const std::uint8_t top[] = {50, 0, 1, 0, 50, 1, 1, 255, 50, 2, 1, 255};
  // Transparent pixels keep their colour; only their alpha becomes 0.
  const std::uint8_t bottom[] = {50, 0, 0, 255, 50, 1, 0, 0, 50, 2, 0, 255};
  EXPECT_EQ(0, std::memcmp(image.row(0), top, sizeof top));
  EXPECT_EQ(0, std::memcmp(image.row(1), bottom, sizeof bottom));
}

TEST(IcoDib, IndexedEntryUsesItsPalette) {
  DibSpec spec;
  spec.width = 2;
  spec.height = 2;  // one row and its mask
  spec.bitCount = 1;
  spec.palette = {10, 20, 30, 0, 40, 50, 60, 0};
  // Bits 0 and 1 of 0x40 pick palette entry 0, then entry 1. The mask 0x80 then clears the first
  // pixel only.
  spec.rows = {0x40, 0, 0, 0, /* mask */ 0x80, 0, 0, 0};
  DecodedImage image;
  ASSERT_EQ(decodeIco(buildIcon(1, {buildDib(spec)}), image), CodecStatus::kOk);
  const std::uint8_t want[] = {10, 20, 30, 0, 40, 50, 60, 255};
  EXPECT_EQ(0, std::memcmp(image.row(0), want, sizeof want));
}

TEST(IcoDib, AlphaChannelWinsOverAndMask) {
  // The mask 0xC0 marks both pixels transparent, yet 77 must survive: one alpha that is not zero
  // is enough for the channel to count.
  const Bytes pixels = {1, 2, 3, 0, 4, 5, 6, 77};
  DecodedImage image;
  ASSERT_EQ(decodeIco(buildIcon(1, {iconDib32(2, 1, pixels, {0xC0, 0, 0, 0})}), image), CodecStatus::kOk);
  ASSERT_EQ(image.layout, Layout::kBgra32);
  EXPECT_EQ(0, std::memcmp(image.row(0), pixels.data(), pixels.size()));
}

TEST(IcoDib, AllZeroAlphaFallsBackToAndMask) {
  DecodedImage image;
  // With every alpha byte 0 the channel says nothing, so the mask 0x40 decides: x = 0 becomes 255
  // and x = 1 stays 0.
  ASSERT_EQ(decodeIco(buildIcon(1, {iconDib32(2, 1, {1, 2, 3, 0, 4, 5, 6, 0}, {0x40, 0, 0, 0})}), image),
            CodecStatus::kOk);
  const std::uint8_t want[] = {1, 2, 3, 255, 4, 5, 6, 0};
  EXPECT_EQ(0, std::memcmp(image.row(0), want, sizeof want));
}

TEST(IcoDib, MissingAndMaskLeavesPixelsOpaque) {
  Bytes dib = iconDib24(2, 2, 9, {});
  // Two mask rows of 4 bytes each. The header still states the doubled height, so the decoder
  // meets the end of the data where the mask should begin.
  dib.resize(dib.size() - 8);  // drop both mask rows
  DecodedImage image;
  ASSERT_EQ(decodeIco(buildIcon(1, {dib}), image), CodecStatus::kOk);
  std::uint8_t p[4];
  pixelAt(image, 1, 1, p);
  EXPECT_EQ(p[3], 255);
}

TEST(IcoChoice, LargestThenDeepestEntry) {
  // Told apart by their blue value: 2x2 32-bit, 4x4 8-bit, 4x4 24-bit, 3x3 24-bit.
  DibSpec eightBit;
  eightBit.width = 4;
  eightBit.height = 8;
  eightBit.bitCount = 8;
  // 256 entries of 4 bytes, all with value 8, so this entry would show blue 8 whatever its
  // indices.
  eightBit.palette = Bytes(1024, 8);
  eightBit.rows = Bytes(16 + 16, 0);
  // The expected entry is third, so neither the first nor the last position would pick it. The 2x2
  // entry is deeper but smaller, which shows that size counts before depth.
  const std::vector<Bytes> entries = {iconDib32(2, 2, Bytes(16, 32), Bytes(8, 0)), buildDib(eightBit),
                                      iconDib24(4, 4, 24, {}), iconDib24(3, 3, 33, {})};
  for (std::uint16_t type : {1, 2}) {  // icons and cursors alike
    DecodedImage image;
    ASSERT_EQ(decodeIco(buildIcon(type, entries), image), CodecStatus::kOk) << type;
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 4u);
    EXPECT_EQ(image.row(0)[0], 24) << "the 24-bit 4x4 entry";
  }
}

TEST(IcoChoice, FirstOfEqualEntries) {
  DecodedImage image;
  // Same size and depth; only blue, 70 or 71, tells which one was taken.
  ASSERT_EQ(decodeIco(buildIcon(1, {iconDib24(2, 2, 70, {}), iconDib24(2, 2, 71, {})}), image), CodecStatus::kOk);
  EXPECT_EQ(image.row(0)[0], 70);
}

struct AlphaProfile {
  std::size_t transparent = 0, partial = 0, opaque = 0;
};

// Reads the fourth byte of each pixel, so the image must be kBgra32. The three counts add up to
// width times height.
AlphaProfile profile(const DecodedImage& image) {
  AlphaProfile p;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t a = image.row(y)[4 * x + 3];
      (a == 0 ? p.transparent : a == 255 ? p.opaque : p.partial)++;
    }
  }
  return p;
}

// What a fixture's alpha channel must hold.
enum class Alpha {
  kClearCornerOpaqueCentre,  // the mask cuts the corner out and keeps the centre
  kSoftEdges,                // some pixels partly transparent
  kHolesOnly,                // transparent and opaque pixels, nothing in between
  kAllPartial,               // every pixel partly transparent
  // Only the size and layout are checked.
  kAnything,
};

struct IcoFixtureCase {
  const char* name;
  const char* file;
  std::uint32_t width, height;
  Layout layout;
  Alpha alpha;
};

// GoogleTest finds this by its name and prints the file name in place of the struct's raw bytes.
void PrintTo(const IcoFixtureCase& c, std::ostream* os) { *os << c.file; }

class IcoFixture : public ::testing::TestWithParam<IcoFixtureCase> {};

TEST_P(IcoFixture, OpensToItsEntry) {
  const IcoFixtureCase& c = GetParam();
  DecodedImage image;
  ASSERT_EQ(decodeIco(readFixture(std::string("ico/") + c.file), image), CodecStatus::kOk);
  ASSERT_EQ(image.width, c.width);
  ASSERT_EQ(image.height, c.height);
  // Has to stop the test here on a mismatch, since the alpha reads below rely on 4 bytes per
  // pixel.
  ASSERT_EQ(image.layout, c.layout);
  const AlphaProfile p = profile(image);
  switch (c.alpha) {
    case Alpha::kClearCornerOpaqueCentre: {
      std::uint8_t corner[4], centre[4];
      pixelAt(image, 0, 0, corner);
      pixelAt(image, c.width / 2, c.height / 2, centre);
      EXPECT_EQ(corner[3], 0);
      EXPECT_EQ(centre[3], 255);
      break;
    }
    case Alpha::kSoftEdges:
      EXPECT_GT(p.partial, 0u);
      break;
    case Alpha::kHolesOnly:
      EXPECT_GT(p.transparent, 0u);
      EXPECT_GT(p.opaque, 0u);
      EXPECT_EQ(p.partial, 0u);
      break;
    case Alpha::kAllPartial:
      EXPECT_EQ(p.partial, std::size_t{c.width} * c.height);
      break;
    case Alpha::kAnything:
      break;
  }
}

// Fixtures from image-rs.
INSTANTIATE_TEST_SUITE_P(
    ImageRs, IcoFixture,
    ::testing::Values(IcoFixtureCase{"SmileTakesLargestEntryWithMask", "smile.ico", 32, 32, Layout::kBgra32,
                                     Alpha::kClearCornerOpaqueCentre},
                      // 48x48 exists at 8 and 32 bpp; only the 32-bit one has soft edges.
                      IcoFixtureCase{"DeepestOfLargestEntries", "multiple_entries_with_different_bit_depth.ico", 48, 48,
                                     Layout::kBgra32, Alpha::kSoftEdges},
                      IcoFixtureCase{"Mask24BitHasHoles", "bmp-24bpp-mask.ico", 32, 32, Layout::kBgra32,
                                     Alpha::kHolesOnly},
                      IcoFixtureCase{"ConflictingMaskIgnoredForAlphaChannel", "bmp-32bpp-conflicting-and-mask.ico", 16,
                                     16, Layout::kBgra32, Alpha::kAllPartial},
                      IcoFixtureCase{"TruncatedMaskStillOpens", "truncated_mask_32bpp.ico", 64, 64, Layout::kBgra32,
                                     Alpha::kAnything},
                      IcoFixtureCase{"PngEntry", "png-32bpp-alpha.ico", 32, 32, Layout::kBgra32, Alpha::kAnything}),
    [](const ::testing::TestParamInfo<IcoFixtureCase>& info) { return std::string(info.param.name); });

// Inputs that must fail, each with its reason.

using testing::FailCase;

// Takes its bytes by value, so each case patches its own copy and the valid icon stays as it was.
Bytes with32(Bytes b, std::size_t at, std::uint32_t v) {
  put32(b, at, v);
  return b;
}
Bytes cut(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

std::vector<FailCase> icoFailCases() {
  const Bytes valid = buildIcon(1, {iconDib24(2, 2, 1, {})});
  DibSpec rle;
  rle.width = 2;
  rle.height = 4;
  rle.bitCount = 8;
  rle.compression = 1;
  rle.colorsUsed = 1;
  rle.palette = Bytes(4, 0);
  rle.rows = {0, 1};
  // Where the only entry's DIB starts. Offset 18 in the cases below is 6 + 12, the record's data
  // offset; dibAt + 4, + 8 and + 14 are the DIB's width, height and bit count. RowsCut keeps 10 of
  // the 16 colour bytes after the 40-byte header.
  const std::size_t dibAt = 6 + 16;
  return {
      {"TooShortForSignature", {0, 0}, CodecStatus::kNotThisFormat},
      {"ReservedNotZero", {1, 0, 1, 0, 1, 0}, CodecStatus::kNotThisFormat},
      {"TypeThree", {0, 0, 3, 0, 1, 0}, CodecStatus::kNotThisFormat},
      {"NoEntries", {0, 0, 1, 0, 0, 0}, CodecStatus::kCorrupt},
      {"DirectoryCut", cut(valid, 12), CodecStatus::kTruncated},
      {"EntryOffsetPastEnd", with32(valid, 18, 100000), CodecStatus::kTruncated},
      {"RowsCut", cut(valid, dibAt + 40 + 10), CodecStatus::kTruncated},
      {"BadBitCount", with32(valid, dibAt + 14, 7), CodecStatus::kCorrupt},
      {"HugeDimensions", with32(with32(valid, dibAt + 4, 0x7FFFFFFF), dibAt + 8, 0x7FFFFFFE), CodecStatus::kTooLarge},
      {"RleEntryUnsupported", buildIcon(1, {buildDib(rle)}), CodecStatus::kUnsupported},
  };
}

class IcoMustFailTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(IcoMustFailTest, FailsWithItsReason) {
  DecodedImage image;
  EXPECT_EQ(decodeIco(GetParam().file, image), GetParam().expected);
  // A refused file must not leave a partly decoded picture behind.
  EXPECT_TRUE(image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Corrupt, IcoMustFailTest, ::testing::ValuesIn(icoFailCases()), testing::failCaseName);

}  // namespace
}  // namespace korvanel::platform
