/*
 * Checks decodeQoi against fixture pictures, against a stream of ops written by hand, and against
 * broken files that must end in a given status. The hand-made files are put together by header and
 * qoi, which add the fixed header and the end marker around the ops. The failure table starts from
 * one valid file and cuts or alters it, or builds a file with a single wrong value. One more test
 * compares two fixtures that differ in their colour space field.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "FixtureReference.h"
#include "platform/formats/Codec.h"

namespace korvanel::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::FailCase;
using testing::ReferenceCase;

// ---------------------------------------------------------------------------
// Files of the format's reference encoder (qoiconv) and of Netpbm's pamtoqoi
// against qoiconv's decode. The ops pictures hold every op.

class QoiFixtureTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(QoiFixtureTest, PixelsEqualTheReferenceDecoder) { testing::expectMatchesReference(&decodeQoi, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Variants, QoiFixtureTest,
                         ::testing::Values(ReferenceCase{"Rgba", "qoi/rgba.qoi", Layout::kBgra32},
                                           ReferenceCase{"Rgb", "qoi/rgb.qoi", Layout::kBgr24},
                                           ReferenceCase{"EveryOpRgba", "qoi/ops-rgba.qoi", Layout::kBgra32},
                                           ReferenceCase{"EveryOpRgb", "qoi/ops-rgb.qoi", Layout::kBgr24},
                                           ReferenceCase{"NetpbmWriter", "qoi/netpbm-rgb.qoi", Layout::kBgr24}),
                         testing::referenceCaseName);

// Builds the 14 header bytes, with width and height stored high byte first: 8192 becomes 0, 0,
// 0x20, 0. The values aren't checked, so the failure cases can pass zero sizes or a channel count
// of 2.
Bytes header(std::uint32_t width, std::uint32_t height, std::uint8_t channels = 4, std::uint8_t colourSpace = 0) {
  return {'q',
          'o',
          'i',
          'f',
          static_cast<std::uint8_t>(width >> 24),
          static_cast<std::uint8_t>(width >> 16),
          static_cast<std::uint8_t>(width >> 8),
          static_cast<std::uint8_t>(width),
          static_cast<std::uint8_t>(height >> 24),
          static_cast<std::uint8_t>(height >> 16),
          static_cast<std::uint8_t>(height >> 8),
          static_cast<std::uint8_t>(height),
          channels,
          colourSpace};
}

// Takes the head by value and appends to that copy. The end marker is seven zero bytes and a 1;
// passing false leaves it out for the test of a missing marker.
Bytes qoi(Bytes head, const Bytes& ops, bool endMarker = true) {
  head.reserve(head.size() + ops.size() + 8);  // GCC 12 sees a false bound in insert without it
  head.insert(head.end(), ops.begin(), ops.end());
  if (endMarker) {
    head.insert(head.end(), 7, 0);
    head.push_back(1);
  }
  return head;
}

// The small deltas are stored with an offset: DIFF holds 1, 2, 3 for -1, 0, +1 (offset 2), LUMA
// holds 40 for +8 (offset 32), then 6 and 11 for -2 and +3 (offset 8). So DIFF turns 10, 20, 30
// into 9, 20, 31, and LUMA adds 6, 8, 11 to give 15, 28, 42. RGB carries no alpha and keeps the 40
// of the pixel before it.
TEST(QoiOps, EachOpAsTheFormatDefinesIt) {
  // RGBA, RUN of 2, DIFF (-1, 0, +1), LUMA (dg +8, dr-dg -2, db-dg +3),
  // INDEX of the first colour (hash (10*3 + 20*5 + 30*7 + 40*11) % 64 = 12), RGB.
  const Bytes ops = {0xFF,          10, 20,   30, 40, 0xC1, 0x40 | (1 << 4) | (2 << 2) | 3, 0x80 | 40,
                     (6 << 4) | 11, 12, 0xFE, 7,  8,  9};
  DecodedImage image;
  // The ops yield 1 + 2 + 1 + 1 + 1 + 1 = 7 pixels, matching the declared width. ASSERT stops the
  // test on failure, before the 28 bytes are read from the image.
  ASSERT_EQ(decodeQoi(qoi(header(7, 1), ops), image), CodecStatus::kOk);
  const Bytes want = {30, 20, 10, 40, 30, 20, 10, 40, 30, 20, 10, 40, 31, 20,
                      9,  40, 42, 28, 15, 40, 30, 20, 10, 40, 9,  8,  7,  40};  // B, G, R, A
  EXPECT_EQ(Bytes(image.pixels.data(), image.pixels.data() + want.size()), want);
}

TEST(QoiFacts, TheColourSpaceIsKeptAndNotApplied) {
  DecodedImage srgb, linear;
  ASSERT_EQ(decodeQoi(testing::readFixture("qoi/rgba.qoi"), srgb), CodecStatus::kOk);
  ASSERT_EQ(decodeQoi(testing::readFixture("qoi/rgba-linear.qoi"), linear), CodecStatus::kOk);
  EXPECT_EQ(srgb.facts.qoiColourSpace, 0);
  EXPECT_EQ(linear.facts.qoiColourSpace, 1);
  // Equal pixels despite different colour space values show that the decoder reports the field
  // without converting anything.
  EXPECT_EQ(testing::differingPixels(testing::toRgba(srgb), testing::toRgba(linear)), 0u);
}

// The size must not exceed the vector's, as resize would otherwise pad with zeros instead of
// cutting.
Bytes truncatedTo(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

std::vector<FailCase> failCases() {
  // 14 header bytes, 5 of ops and 8 of end marker make 27. Cutting to 10 ends inside the header,
  // to 16 inside the RGB op after its first colour byte, and to 26 one byte short of the marker's
  // end.
  const Bytes valid = qoi(header(2, 1), {0xFE, 1, 2, 3, 0xC0});
  Bytes wrongMarker = valid;
  wrongMarker.back() = 2;
  // A run op stores its length minus one in the low six bits, so 0xC0 is one pixel and 0xC2 is
  // three, too many for a width of 2. In the last row, 22 ops of 0xFD give 62 pixels each, 1364 in
  // all, against 67108864 declared.
  return {
      {"EmptyFile", {}, CodecStatus::kNotThisFormat},
      {"OtherMagic", qoi(Bytes{'q', 'o', 'i', 'g', 0, 0, 0, 1, 0, 0, 0, 1, 4, 0}, {0xC0}), CodecStatus::kNotThisFormat},
      {"HeaderCut", truncatedTo(valid, 10), CodecStatus::kTruncated},
      {"OpsCut", truncatedTo(valid, 16), CodecStatus::kTruncated},
      {"EndMarkerMissing", qoi(header(2, 1), {0xFE, 1, 2, 3, 0xC0}, false), CodecStatus::kTruncated},
      {"EndMarkerCut", truncatedTo(valid, valid.size() - 1), CodecStatus::kTruncated},
      {"EndMarkerWrong", wrongMarker, CodecStatus::kCorrupt},
      {"ZeroWidth", qoi(header(0, 1), {0xC0}), CodecStatus::kCorrupt},
      {"ZeroHeight", qoi(header(1, 0), {0xC0}), CodecStatus::kCorrupt},
      {"TwoChannels", qoi(header(1, 1, 2), {0xC0}), CodecStatus::kCorrupt},
      {"ColourSpace2", qoi(header(1, 1, 4, 2), {0xC0}), CodecStatus::kCorrupt},
      {"RunPastTheEnd", qoi(header(2, 1), {0xC2}), CodecStatus::kCorrupt, "a run of 3 on 2 pixels"},
      {"HugeDeclaredSize", qoi(header(0x7FFFFFFF, 0x7FFFFFFF), {0xC0}), CodecStatus::kTooLarge},
      // 2^26 pixels would pass the pixel limit, but 30 bytes of ops cannot hold them.
      {"DeclaredSizeBeyondItsBytes", qoi(header(8192, 8192), Bytes(22, 0xFD)), CodecStatus::kTruncated},
  };
}

class QoiMustFailTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(QoiMustFailTest, FailsWithItsReason) {
  DecodedImage image;
  EXPECT_EQ(decodeQoi(GetParam().file, image), GetParam().expected);
  // Also covers errors found after pixels were decoded, such as a wrong end marker behind a
  // complete picture.
  EXPECT_TRUE(image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Corrupt, QoiMustFailTest, ::testing::ValuesIn(failCases()), testing::failCaseName);

}  // namespace
}  // namespace korvanel::platform
