/*
 * Decodes WebP files and checks the result against known answers. The parameterised tests compare
 * pixels with a PNG twin, check size and layout, or cut a file short; the plain tests look at
 * alpha, an animation, a damaged stream and foreign formats. Each case goes through decodeWebp
 * into a DecodedImage, and an ASSERT on status or layout stops a test before it reads pixels that
 * may not be there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "platform/formats/Codec.h"

namespace korvanel::platform {
namespace {

using testing::readFile;

struct TwinCase {
  // Becomes the end of the test's name. GoogleTest allows only letters, digits and underscores
  // there and wants it unique within the suite, so the file name with its dots and dashes cannot
  // serve.
  const char* name;
  const char* webp;
  const char* png;  // Go's decode, or the picture the file was made from
  bool alpha;
  int meanLimitTimes100;  // 0: exact
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TwinCase; without it a failure would show the struct's raw bytes.
void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.webp; }

class WebpTwinTest : public ::testing::TestWithParam<TwinCase> {};

TEST_P(WebpTwinTest, MatchesItsPngTwin) {
  const TwinCase& c = GetParam();
  DecodedImage ours, twin;
  ASSERT_EQ(decodeWebp(readFile(std::string("webp/") + c.webp), ours), CodecStatus::kOk);
  ASSERT_EQ(decodePng(readFile(std::string("webp/") + c.png), twin), CodecStatus::kOk);
  ASSERT_EQ(ours.width, twin.width);
  ASSERT_EQ(ours.height, twin.height);
  ASSERT_EQ(ours.layout, c.alpha ? Layout::kBgra32 : Layout::kBgr24);
  // The twin's layout is not asserted and may differ, so each image steps by its own pixel size.
  const unsigned a = bytesPerPixel(ours.layout), b = bytesPerPixel(twin.layout);
  std::uint64_t sum = 0;
  int largest = 0;
  for (std::uint32_t y = 0; y < ours.height; ++y) {
    for (std::uint32_t x = 0; x < ours.width; ++x) {
      const std::uint8_t* p = ours.row(y) + x * a;
      const std::uint8_t* q = twin.row(y) + x * b;
      const unsigned channels = c.alpha ? 4 : 3;
      for (unsigned k = 0; k < channels; ++k) {
        // Both bytes promote to int before the subtraction, so 3 - 5 gives -2 and then 2 instead
        // of wrapping.
        const int d = std::abs(p[k] - q[k]);
        sum += static_cast<std::uint64_t>(d);
        largest = std::max(largest, d);
      }
    }
  }
  if (c.meanLimitTimes100 == 0) {
    EXPECT_EQ(largest, 0) << "lossless files decode exactly";
  } else {
    // The mean per colour channel, multiplied out to avoid division. With a limit of 600, a 10 x
    // 10 picture has 300 channel values and needs sum * 100 < 180000, so a mean below 6 levels.
    EXPECT_LT(sum * 100, std::uint64_t{ours.width} * ours.height * 3 * static_cast<std::uint64_t>(c.meanLimitTimes100));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WebpTwinTest,
    ::testing::Values(
        TwinCase{"LosslessTwoColours", "gopher-doc.1bpp.lossless.webp", "gopher-doc.1bpp.png", false, 0},
        TwinCase{"LosslessPalette", "gopher-doc.8bpp.lossless.webp", "gopher-doc.8bpp.png", false, 0},
        TwinCase{"LosslessWithAlpha", "gopher-doc.with-alpha.lossless.webp", "gopher-doc.with-alpha.png", true, 0},
        // Lossy against the original picture: a mean of about 4 levels.
        TwinCase{"Lossy", "blue-purple-pink.lossy.webp", "blue-purple-pink.png", false, 600}),
    [](const ::testing::TestParamInfo<TwinCase>& info) { return std::string(info.param.name); });

struct ShapeCase {
  const char* name;
  const char* file;
  std::uint32_t width;
  std::uint32_t height;
  Layout layout;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.file; }

class WebpShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(WebpShapeTest, SizeAndLayout) {
  const ShapeCase& c = GetParam();
  DecodedImage image;
  ASSERT_EQ(decodeWebp(readFile(std::string("webp/") + c.file), image), CodecStatus::kOk);
  EXPECT_EQ(image.width, c.width);
  EXPECT_EQ(image.height, c.height);
  EXPECT_EQ(image.layout, c.layout);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WebpShapeTest,
    ::testing::Values(ShapeCase{"LossyOpaque", "video-001.lossy.webp", 150, 103, Layout::kBgr24},
                      ShapeCase{"LossyGrey", "simple-gray.webp", 100, 100, Layout::kBgr24},
                      ShapeCase{"LossyWithAlpha", "lossy_alpha.webp", 100, 100, Layout::kBgra32},
                      ShapeCase{"Animation", "anim.webp", 200, 200, Layout::kBgra32},
                      ShapeCase{"FuzzRegression", "panic.webp", 100, 30, Layout::kBgra32}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST(WebpDecode, LossyAlphaHasBothOpaqueAndClearPixels) {
  DecodedImage image;
  ASSERT_EQ(decodeWebp(readFile("webp/lossy_alpha.webp"), image), CodecStatus::kOk);
  // The loop below indexes four bytes a pixel, which would overrun a row of a three-byte layout.
  ASSERT_EQ(image.layout, Layout::kBgra32);
  bool opaque = false, clear = false;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      opaque |= image.row(y)[x * 4 + 3] == 255;
      clear |= image.row(y)[x * 4 + 3] == 0;
    }
  }
  EXPECT_TRUE(opaque);
  EXPECT_TRUE(clear);
}

TEST(WebpDecode, AnimationGivesItsFirstFrameOnTheCanvas) {
  // The first frame is drawn onto a transparent canvas; some of it shows.
  DecodedImage image;
  ASSERT_EQ(decodeWebp(readFile("webp/anim.webp"), image), CodecStatus::kOk);
  std::size_t visible = 0;
  // Alpha is the fourth byte of each BGRA pixel, so this visits bytes 3, 7, 11 and so on.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) visible += image.pixels.data()[i] != 0;
  EXPECT_GT(visible, 0u);
}

class WebpTruncationTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WebpTruncationTest, EveryCutFails) {
  const auto file = readFile(std::string("webp/") + GetParam());
  // Keeps the cuts valid and in rising order: file.size() - 10 cannot wrap around, and half the
  // file lies beyond byte 24.
  ASSERT_GT(file.size(), 400u);
  // Inside the RIFF header, inside the first chunk header, half way, near the end.
  for (std::size_t cut : {std::size_t{10}, std::size_t{24}, file.size() / 2, file.size() - 10}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::vector<std::uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    DecodedImage image;
    // Recognition takes 12 bytes: RIFF, a size and WEBP. The cut at 10 ends inside that last word;
    // the later cuts keep it, so they count as truncated WebP.
    EXPECT_EQ(decodeWebp(part, image), cut < 12 ? CodecStatus::kNotThisFormat : CodecStatus::kTruncated);
    EXPECT_TRUE(image.pixels.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, WebpTruncationTest,
                         ::testing::Values("gopher-doc.8bpp.lossless.webp", "blue-purple-pink.lossy.webp",
                                           "lossy_alpha.webp", "anim.webp"));

TEST(WebpDecode, DamagedBitstreamFails) {
  // The VP8L header's signature byte replaced: not a lossless bitstream.
  auto file = readFile("webp/gopher-doc.8bpp.lossless.webp");
  // Bytes 12 to 15 hold the first chunk's tag and 16 to 19 its size, so byte 20 starts the VP8L
  // payload. The sizes stay intact, which is why kCorrupt is expected and not kTruncated.
  ASSERT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8L");
  file[20] = 0x00;
  DecodedImage image;
  EXPECT_EQ(decodeWebp(file, image), CodecStatus::kCorrupt);
  EXPECT_TRUE(image.pixels.empty());
}

TEST(WebpDecode, OtherFormatsAreNotWebp) {
  DecodedImage image;
  EXPECT_EQ(decodeWebp(readFile("png/basn2c08.png"), image), CodecStatus::kNotThisFormat);
  // A complete 12-byte RIFF header that differs from WebP only in its form type, so checking the
  // first four bytes is not enough.
  const std::vector<std::uint8_t> wave = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
  EXPECT_EQ(decodeWebp(wave, image), CodecStatus::kNotThisFormat);
}

}  // namespace
}  // namespace korvanel::platform
