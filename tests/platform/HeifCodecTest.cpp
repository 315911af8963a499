// The HEIC/AVIF reader against heif-convert's PNGs of the same files (made
// with heif-enc from the PNGs beside them: tests/data/heif/MANIFEST.md), and a
// lossless AVIF against the PNG it was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/formats/Sniff.h"

namespace korvanel::platform {
namespace {

using testing::readFile;
using namespace std::string_literals;

struct TwinCase {
  const char* name;
  const char* file;
  const char* png;
  Orientation orientation;
  int tolerance;  // 0: exact
};
void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.file; }

class HeifTwin : public ::testing::TestWithParam<TwinCase> {};

TEST_P(HeifTwin, EqualsTheReferenceTurnedAsItStates) {
  const TwinCase& c = GetParam();
  DecodedImage image;
  ASSERT_EQ(decodeHeif(readFile(std::string("heif/") + c.file), image), CodecStatus::kOk) << lastFailureCause();
  EXPECT_EQ(image.facts.orientation, c.orientation);
  testing::ReferencePng reference;
  ASSERT_TRUE(testing::decodeWithLibpng(readFile(std::string("heif/") + c.png), reference));
  EXPECT_LE(testing::uprightDifference(image, reference), c.tolerance);
  EXPECT_GE(testing::uprightDifference(image, reference), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeifTwin,
    ::testing::Values(
        // heif-convert's 8-bit decodes: the same YCbCr to RGB, to the byte.
        TwinCase{"Hevc", "photo.heic", "photo-ref.png", Orientation::kIdentity, 0},
        TwinCase{"Av1WithAlpha", "alpha.avif", "alpha-ref.png", Orientation::kIdentity, 0},
        // heif-enc -L: AV1 at 4:4:4 (still 3 away from its source at most).
        TwinCase{"Av1FullChroma", "lossless.avif", "lossless-ref.png", Orientation::kIdentity, 0},
        // heif-convert writes 10 and 12 bits as 16-bit PNG samples, read
        // here to the nearest 8-bit value; ours round the samples themselves.
        TwinCase{"Hevc10Bit", "deep10.heic", "deep10-ref.png", Orientation::kIdentity, 1},
        TwinCase{"Av112Bit", "deep12.avif", "deep12-ref.png", Orientation::kIdentity, 1},
        // The rows as stored, and the turn libheif would make as the fact:
        // turned by it, they are what heif-convert shows.
        TwinCase{"QuarterTurnAnticlockwise", "rot90.heic", "rot90-ref.png", Orientation::kRotate90Ccw, 0},
        // libheif reads imir's axis 1 as left and right exchanged, 0 as top
        // and bottom.
        TwinCase{"ThreeQuartersThenMirror", "rotmir.heic", "rotmir-ref.png", Orientation::kAntiTranspose, 0},
        TwinCase{"MirroredLeftToRight", "mir1.heic", "mir1-ref.png", Orientation::kFlipHorizontal, 0}),
    [](const ::testing::TestParamInfo<TwinCase>& info) { return info.param.name; });

TEST(HeifCodec, CarriesTheIccProfile) {
  DecodedImage image;
  ASSERT_EQ(decodeHeif(readFile("heif/photo.heic"), image), CodecStatus::kOk);
  // heif-enc copied photo-src.png's iCCP profile: an ICC profile of 588 bytes.
  ASSERT_EQ(image.facts.iccProfile.size(), 588u);
  EXPECT_EQ(std::string(image.facts.iccProfile.begin() + 36, image.facts.iccProfile.begin() + 40), "acsp");
  DecodedImage plain;
  ASSERT_EQ(decodeHeif(readFile("heif/alpha.avif"), plain), CodecStatus::kOk);
  EXPECT_TRUE(plain.facts.iccProfile.empty());
}

TEST(HeifCodec, SniffedByItsBrands) {
  const auto ftyp = [](std::string brands) {
    std::string box = std::string(1, '\0') + '\0' + '\0' + static_cast<char>(8 + brands.size()) + "ftyp" + brands;
    return std::vector<std::uint8_t>(box.begin(), box.end());
  };
  EXPECT_EQ(sniffFormat(ftyp("heic\0\0\0\0mif1"s)), Codec::kHeif);
  EXPECT_EQ(sniffFormat(ftyp("avif\0\0\0\0"s)), Codec::kHeif);
  EXPECT_EQ(sniffFormat(ftyp("mif1\0\0\0\0avif"s)), Codec::kHeif);
  // A brand only in the minor version's place, or an MP4's brands, are no HEIF.
  EXPECT_EQ(sniffFormat(ftyp("isomheicmp41"s)), Codec::kUnknown);
  EXPECT_EQ(sniffFormat(ftyp("mp42\0\0\0\0isom"s)), Codec::kUnknown);
}

// The photo declaring side x side pixels in its ispe: a grid of 256 x 256
// tiles of 512 x 512 pixels declares 131072 a side. The coded image stays
// 48 x 32, which libheif would find only once it decodes it.
std::vector<std::uint8_t> declaring(std::uint32_t side) {
  std::vector<std::uint8_t> file = readFile("heif/photo.heic");
  // The primary item's (a grid of one 64 x 64 tile) is the ispe of 48 x 32.
  const std::string marker("ispe\0\0\0\0\0\0\0\x30\0\0\0\x20", 16);
  auto at = std::search(file.begin(), file.end(), marker.begin(), marker.end());
  if (at == file.end()) return {};
  // The width and height follow the box type and a version/flags word.
  const auto p = static_cast<std::size_t>(at - file.begin()) + 8;
  for (std::size_t i : {p, p + 4}) {
    for (int b = 0; b < 4; ++b) file[i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(side >> (24 - 8 * b));
  }
  return file;
}

std::vector<testing::FailCase> failCases() {
  const std::vector<std::uint8_t> photo = readFile("heif/photo.heic");
  const auto cut = [&photo](std::size_t keep) {
    return std::vector<std::uint8_t>(photo.begin(), photo.begin() + static_cast<long>(std::min(keep, photo.size())));
  };
  std::vector<std::uint8_t> noPrimary = photo;
  const std::string pitm = "pitm";
  if (auto at = std::search(noPrimary.begin(), noPrimary.end(), pitm.begin(), pitm.end()); at != noPrimary.end()) {
    at[9] = 0x7F;  // the primary item (after the version and flags): an id no item has
  }
  return {
      {"CutAfterTheFileType", cut(40), CodecStatus::kCorrupt, "no meta box"},
      {"CutInTheImageData", cut(photo.size() - 200), CodecStatus::kTruncated, "iloc points past the end"},
      {"PrimaryItemMissing", noPrimary, CodecStatus::kCorrupt},
      {"AboveThePixelLimit", declaring(20000), CodecStatus::kTooLarge, "the budget, before decoding"},
      {"HugeGrid", declaring(131072), CodecStatus::kTooLarge, "libheif's security limit of 32768 a side"},
      {"Mp4", {0, 0, 0, 16, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0, 0, 0, 0}, CodecStatus::kNotThisFormat},
  };
}

class HeifMustFail : public ::testing::TestWithParam<testing::FailCase> {};

TEST_P(HeifMustFail, Refused) {
  clearFailureCause();
  DecodedImage image;
  EXPECT_EQ(decodeHeif(GetParam().file, image), GetParam().expected) << lastFailureCause();
  EXPECT_TRUE(image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, HeifMustFail, ::testing::ValuesIn(failCases()), testing::failCaseName);

}  // namespace
}  // namespace korvanel::platform
