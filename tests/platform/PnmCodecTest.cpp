/*
 * Checks decodePnm from three sides: fixture pictures compared with an independent reading, tiny
 * files written in code whose exact pixel bytes are known, and broken files that must end in a
 * given status. Recognising the format by its first bytes is tested beside them through
 * sniffFormat. The fixture and failure suites are driven by tables, so a new variant or failure is
 * a new row rather than a new test body. Files written in code are text turned into bytes by
 * bytesOf, with binary samples as escapes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "FixtureReference.h"
#include "platform/formats/Codec.h"
#include "platform/formats/Sniff.h"

namespace korvanel::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;
using testing::FailCase;
using testing::ReferenceCase;

// Copies by the string's length, so zero bytes inside it survive. A literal holding \x00 needs the
// s suffix, because a plain literal converted to std::string ends at its first zero.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// ---------------------------------------------------------------------------
// Every variant against Pillow's reading (8-bit raw files Pillow wrote) or
// Netpbm's (brought to maxval 255 by pamdepth, whose rounding is ours).

class PnmFixtureTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(PnmFixtureTest, PixelsEqualTheIndependentReading) { testing::expectMatchesReference(&decodePnm, GetParam()); }

// The layout a case expects is part of what it tests: pictures with an alpha channel must come out
// with four bytes per pixel, the others with three.
constexpr Layout kOpaque = Layout::kBgr24;
constexpr Layout kAlpha = Layout::kBgra32;

INSTANTIATE_TEST_SUITE_P(
    Variants, PnmFixtureTest,
    ::testing::Values(
        ReferenceCase{"P1_PlainBitmap", "pnm/p1.pbm", kOpaque}, ReferenceCase{"P2_PlainGrey", "pnm/p2.pgm", kOpaque},
        ReferenceCase{"P2_PlainGreyMaxval31", "pnm/p2-maxval31.pgm", kOpaque},
        ReferenceCase{"P3_PlainRgb", "pnm/p3.ppm", kOpaque},
        ReferenceCase{"P3_CommentsAndWhiteSpaceEverywhere", "pnm/p3-comments.ppm", kOpaque},
        ReferenceCase{"P4_Bitmap", "pnm/pil-p4.pbm", kOpaque}, ReferenceCase{"P5_Grey", "pnm/pil-p5.pgm", kOpaque},
        ReferenceCase{"P5_GreyMaxval100", "pnm/p5-maxval100.pgm", kOpaque},
        ReferenceCase{"P5_Grey16Bit", "pnm/p5-16bit.pgm", kOpaque}, ReferenceCase{"P6_Rgb", "pnm/pil-p6.ppm", kOpaque},
        ReferenceCase{"P6_RgbMaxval1000", "pnm/p6-maxval1000.ppm", kOpaque},
        ReferenceCase{"P6_Rgb16Bit", "pnm/p6-16bit.ppm", kOpaque}, ReferenceCase{"P7_Rgb", "pnm/rgb.pam", kOpaque},
        ReferenceCase{"P7_RgbAlpha", "pnm/rgb_alpha.pam", kAlpha},
        ReferenceCase{"P7_Grayscale", "pnm/grayscale.pam", kOpaque},
        ReferenceCase{"P7_GrayscaleAlpha16Bit", "pnm/grayscale_alpha-16bit.pam", kAlpha},
        ReferenceCase{"P7_BlackAndWhite", "pnm/blackandwhite.pam", kOpaque},
        ReferenceCase{"P7_BlackAndWhiteAlpha", "pnm/blackandwhite_alpha.pam", kAlpha}),
    testing::referenceCaseName);

// ---------------------------------------------------------------------------
// Files built in code.

std::vector<std::uint8_t> firstPixels(const Bytes& file, std::size_t bytes) {
  // Decodes the file and returns its leading bytes in B, G, R order. The count must not exceed the
  // decoded buffer, since nothing here checks it. Callers pass pictures one row high, so the
  // comparison never reaches a second row.
  DecodedImage image;
  EXPECT_EQ(decodePnm(file, image), CodecStatus::kOk);
  // EXPECT_EQ lets the function go on after a failed decode. Returning an empty vector then makes
  // the caller's comparison fail instead of reading from an empty buffer.
  if (image.pixels.empty()) return {};
  return Bytes(image.pixels.data(), image.pixels.data() + bytes);
}

TEST(PnmSamples, EveryMaxvalScalesByRounding) {
  // (v * 255 + maxval / 2) / maxval, worked out by hand: 1 of 2 is 128, 30 of
  // 100 is 77 (76.5 rounds up), 1 of 65535 is 0 and 129 of 65535 is 1.
  EXPECT_EQ(firstPixels(bytesOf("P5 3 1 2\n\x00\x01\x02"s), 9), (Bytes{0, 0, 0, 128, 128, 128, 255, 255, 255}));
  EXPECT_EQ(firstPixels(bytesOf("P2 1 1 100 30"), 3), (Bytes{77, 77, 77}));
  // Samples above maxval 255 take two bytes, high byte first. The first pixel is R 1, G 129, B
  // 65535, which scales to 0, 1, 255 and is stored as 255, 1, 0. The second has R 0x8080 = 32896,
  // which scales to 128 and lands in the third byte.
  EXPECT_EQ(firstPixels(bytesOf("P6 2 1 65535\n\x00\x01\x00\x81\xFF\xFF\x80\x80\x00\x00\x00\x00"s), 6),
            (Bytes{255, 1, 0, 0, 0, 128}));
}

TEST(PnmSamples, PlainBitmapsNeedNoSpaceBetweenPixels) {
  // PBM: 1 is black. PAM's black-and-white tuples are greys: 1 is white.
  EXPECT_EQ(firstPixels(bytesOf("P1\n3 1\n101"), 9), (Bytes{0, 0, 0, 255, 255, 255, 0, 0, 0}));
  EXPECT_EQ(
      firstPixels(bytesOf("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01\x00"s), 6),
      (Bytes{255, 255, 255, 0, 0, 0}));
}

TEST(PnmSniff, TheMagicNeedsItsWhiteSpace) {
  EXPECT_EQ(sniffFormat(bytesOf("P6\n1 1 255\nabc")), Codec::kPnm);
  // A header that stops after WIDTH is enough here: sniffing goes by the start of the file and
  // doesn't ask for a complete header.
  EXPECT_EQ(sniffFormat(bytesOf("P7\nWIDTH 1\n")), Codec::kPnm);
  EXPECT_EQ(sniffFormat(bytesOf("P8\n1 1 255\nabc")), Codec::kUnknown);
  // The digit after P6 makes this something other than the magic, although the first two bytes
  // match.
  EXPECT_EQ(sniffFormat(bytesOf("P61 1 255\nabc")), Codec::kUnknown);
}

// Each field must bring its own newline, because ENDHDR is appended directly behind the last one.
// The raster is added by the caller.
std::string pam(const std::string& fields) { return "P7\n" + fields + "ENDHDR\n"; }

// The rows separate the failure kinds: a wrong magic is kNotThisFormat, data that ends early is
// kTruncated, contradictory or invalid values are kCorrupt, and a well-formed picture of a kind
// the decoder doesn't take is kUnsupported. RasterCut, for example, needs 2 * 1 * 3 = 6 bytes and
// has 5; Raster16BitCut needs 2 * 2 = 4 and has 3.
std::vector<FailCase> failCases() {
  // Complete but for a tuple type, so each row that adds a line to it fails for that line alone.
  // Depth 4 fits CMYK but not RGB, hence kUnsupported for the one and kCorrupt for the other.
  const std::string rgba = "WIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n";
  // Some rows fix the order of the checks. 100000 x 100000 with three bytes of data must be
  // kTooLarge, not kTruncated, so the size is judged before the raster's length. A width of
  // 4294967296 is 2^32, which would wrap to 0 in 32 bits.
  return {
      {"EmptyFile", {}, CodecStatus::kNotThisFormat},
      {"NoWhiteSpaceAfterMagic", bytesOf("P6#\n1 1 255\nabc"), CodecStatus::kNotThisFormat},
      {"HeaderCut", bytesOf("P6\n2 2"), CodecStatus::kTruncated},
      {"HeaderCutAfterMaxval", bytesOf("P6\n2 2 255"), CodecStatus::kTruncated},
      {"RasterCut", bytesOf("P6\n2 1 255\nabcde"), CodecStatus::kTruncated},
      {"Raster16BitCut", bytesOf("P5\n2 1 65535\nabc"), CodecStatus::kTruncated},
      {"PlainRasterCut", bytesOf("P2\n3 1 255\n1 2"), CodecStatus::kTruncated},
      {"PlainBitmapCut", bytesOf("P1\n3 1\n10"), CodecStatus::kTruncated},
      {"ZeroWidth", bytesOf("P5\n0 1 255\na"), CodecStatus::kCorrupt},
      {"ZeroHeight", bytesOf("P5\n1 0 255\na"), CodecStatus::kCorrupt},
      {"MaxvalZero", bytesOf("P5\n1 1 0\na"), CodecStatus::kCorrupt},
      {"MaxvalAbove65535", bytesOf("P5\n1 1 65536\naa"), CodecStatus::kCorrupt},
      {"WidthPast32Bits", bytesOf("P5\n4294967296 1 255\na"), CodecStatus::kCorrupt},
      {"HugeDeclaredSize", bytesOf("P6\n100000 100000 255\nabc"), CodecStatus::kTooLarge},
      {"HugeDeclaredPlainSize", bytesOf("P3\n100000 100000 255\n1 2 3"), CodecStatus::kTooLarge},
      {"SampleAboveMaxval", bytesOf("P5\n2 1 100\n\x10\x65"), CodecStatus::kCorrupt, "101 of 100"},
      {"PlainSampleAboveMaxval", bytesOf("P2\n2 1 100\n5 101"), CodecStatus::kCorrupt},
      {"PlainBitmapOtherDigit", bytesOf("P1\n2 1\n12"), CodecStatus::kCorrupt},
      {"LetterInHeader", bytesOf("P5\n2 x 255\nab"), CodecStatus::kCorrupt},
      {"LetterInPlainRaster", bytesOf("P2\n2 1 255\n1 x"), CodecStatus::kCorrupt},
      {"PamWithoutDepth", bytesOf(pam("WIDTH 1\nHEIGHT 1\nMAXVAL 255\n") + "abc"), CodecStatus::kCorrupt},
      {"PamUnknownKeyword", bytesOf(pam(rgba + "COLOURS 4\n") + "abcd"), CodecStatus::kCorrupt},
      {"PamTupleTypeAndDepthDisagree", bytesOf(pam(rgba + "TUPLTYPE RGB\n") + "abcd"), CodecStatus::kCorrupt},
      {"PamCmyk", bytesOf(pam(rgba + "TUPLTYPE CMYK\n") + "abcd"), CodecStatus::kUnsupported},
      {"PamDepth5", bytesOf(pam("WIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\n") + "abcde"), CodecStatus::kUnsupported},
      {"PamBlackAndWhiteMaxval255",
       bytesOf(pam("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\n") + "a"), CodecStatus::kCorrupt},
      {"PamWithoutEnd", bytesOf("P7\n" + rgba + "abcd\n"), CodecStatus::kCorrupt, "abcd is no keyword"},
      {"PamCutInHeader", bytesOf("P7\nWIDTH 1\nHEI"), CodecStatus::kTruncated},
      {"PamRasterCut", bytesOf(pam(rgba) + "abc"), CodecStatus::kTruncated},
  };
}

// The leading :: names GoogleTest's own namespace; without it the lookup would stop at a nearer
// namespace called testing, if there is one.
class PnmMustFailTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(PnmMustFailTest, FailsWithItsReason) {
  DecodedImage image;
  EXPECT_EQ(decodePnm(GetParam().file, image), GetParam().expected);
  // A failed decode must leave no pixels behind, even when the error comes late: in
  // SampleAboveMaxval the first sample, 16, is valid and only the second, 101, is not.
  EXPECT_TRUE(image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Corrupt, PnmMustFailTest, ::testing::ValuesIn(failCases()), testing::failCaseName);

}  // namespace
}  // namespace korvanel::platform
