// The JPEG XL reader against djxl's PNGs of the same files (made with cjxl
// 0.7: tests/data/jxl/MANIFEST.md), turned upright by the orientation the
// reader reports, as djxl turns them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/formats/Sniff.h"

namespace korvanel::platform {
namespace {

using testing::readFile;

struct TwinCase {
  const char* name;
  const char* file;
  const char* png;
  Orientation orientation;
  bool alpha;
};
void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.file; }

class JxlTwin : public ::testing::TestWithParam<TwinCase> {};

// djxl writes 8-bit samples rounded by the same libjxl: equal to the byte.
TEST_P(JxlTwin, EqualsDjxl) {
  const TwinCase& c = GetParam();
  DecodedImage image;
  ASSERT_EQ(decodeJxl(readFile(std::string("jxl/") + c.file), image), CodecStatus::kOk) << lastFailureCause();
  EXPECT_EQ(image.facts.orientation, c.orientation);
  EXPECT_EQ(image.layout, c.alpha ? Layout::kBgra32 : Layout::kBgr24);
  testing::ReferencePng reference;
  ASSERT_TRUE(testing::decodeWithLibpng(readFile(std::string("jxl/") + c.png), reference));
  EXPECT_EQ(testing::uprightDifference(image, reference), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, JxlTwin,
    ::testing::Values(TwinCase{"LosslessWithAlpha", "lossless.jxl", "lossless-ref.png", Orientation::kIdentity, true},
                      TwinCase{"Lossy", "lossy.jxl", "lossy-ref.png", Orientation::kIdentity, false},
                      TwinCase{"InTheContainer", "container.jxl", "container-ref.png", Orientation::kIdentity, false},
                      // Stored as it came, the turn (EXIF's 6) a fact of the header.
                      TwinCase{"Turned", "turned.jxl", "turned-ref.png", Orientation::kRotate90Cw, false},
                      TwinCase{"RecompressedJpeg", "from-jpeg.jxl", "from-jpeg-ref.png", Orientation::kRotate90Cw,
                               false}),
    [](const ::testing::TestParamInfo<TwinCase>& info) { return info.param.name; });

TEST(JxlCodec, SniffedByItsSignatures) {
  EXPECT_EQ(sniffFormat(readFile("jxl/lossy.jxl")), Codec::kJxl);
  EXPECT_EQ(sniffFormat(readFile("jxl/container.jxl")), Codec::kJxl);
  const std::vector<std::uint8_t> wrongBox = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', '\r', '\n', 0x87, 'x'};
  EXPECT_EQ(sniffFormat(wrongBox), Codec::kUnknown);
}

// A bare codestream declaring 2^30 x 2^30 pixels (the size header's widest
// form) with default metadata, and no frame after it.
std::vector<std::uint8_t> hugeCodestream() {
  // FF 0A, then the SizeHeader: small = 0, height - 1 and width - 1 in the
  // 30-bit form (selector 3), ratio 0.
  std::vector<std::uint8_t> bits;
  const auto put = [&bits](std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) bits.push_back(static_cast<std::uint8_t>((value >> i) & 1));
  };
  put(0, 1);
  put(3, 2);
  put((1u << 30) - 1, 30);
  put(0, 3);  // ratio 0: the width follows
  put(3, 2);
  put((1u << 30) - 1, 30);
  put(1, 1);  // the image metadata: all defaults
  std::vector<std::uint8_t> file = {0xFF, 0x0A};
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    std::uint8_t byte = 0;
    for (std::size_t k = 0; k < 8 && i + k < bits.size(); ++k) byte |= static_cast<std::uint8_t>(bits[i + k] << k);
    file.push_back(byte);
  }
  file.resize(file.size() + 64, 0);
  return file;
}

std::vector<testing::FailCase> failCases() {
  const std::vector<std::uint8_t> lossy = readFile("jxl/lossy.jxl");
  const auto cut = [&lossy](std::size_t keep) {
    return std::vector<std::uint8_t>(lossy.begin(), lossy.begin() + static_cast<long>(keep));
  };
  std::vector<std::uint8_t> flipped = lossy;
  for (std::size_t i = 40; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
  return {
      {"CutInTheHeader", cut(4), CodecStatus::kTruncated},
      {"CutInTheImage", cut(lossy.size() / 2), CodecStatus::kTruncated},
      {"DamagedImage", flipped, CodecStatus::kCorrupt},
      {"HugeDeclaredSize", hugeCodestream(), CodecStatus::kTooLarge, "2^60 pixels, refused from the header"},
  };
}

class JxlMustFail : public ::testing::TestWithParam<testing::FailCase> {};

TEST_P(JxlMustFail, Refused) {
  clearFailureCause();
  DecodedImage image;
  EXPECT_EQ(decodeJxl(GetParam().file, image), GetParam().expected) << lastFailureCause();
  EXPECT_TRUE(image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, JxlMustFail, ::testing::ValuesIn(failCases()), testing::failCaseName);

}  // namespace
}  // namespace korvanel::platform
