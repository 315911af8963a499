#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/Flat.h"

namespace korvanel::platform {
namespace {

using testing::readFile;

// The block fixtures (tests/data/jpeg/make-blocks.c): 64 x 64, a 4 x 4 grid of
// flat 16 x 16 blocks, written at quality 100. Block b's colour:
constexpr std::uint8_t kBlockRgb[16][3] = {
    {255, 255, 255}, {0, 0, 0},       {255, 0, 0},    {0, 255, 0},   {0, 0, 255},    {255, 255, 0},
    {0, 255, 255},   {255, 0, 255},   {128, 128, 128}, {200, 100, 50}, {50, 100, 200}, {30, 200, 120},
    {240, 240, 16},  {16, 16, 240},   {100, 60, 20},  {180, 200, 220}};
// In the CMYK and YCCK fixtures, block b's inks (0 = none), stored inverted
// the way Adobe's writers do, with an APP14 Adobe marker.
constexpr std::uint8_t kBlockInk[16][4] = {
    {0, 0, 0, 0},      {0, 0, 0, 255},     {255, 0, 0, 0},    {0, 255, 0, 0},   {0, 0, 255, 0},  {0, 0, 0, 128},
    {255, 255, 0, 0},  {0, 255, 255, 0},   {128, 0, 0, 64},   {0, 128, 0, 64},  {0, 0, 128, 64}, {64, 64, 64, 64},
    {200, 100, 0, 30}, {0, 200, 100, 30},  {100, 0, 200, 30}, {20, 40, 60, 80}};

enum class Blocks { kRgb, kGrey, kInk };

struct BlockCase {
  const char* name;
  const char* file;
  Blocks content;
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.file; }

// Expected R, G, B at the centre of block b.
void expectedColour(Blocks content, int b, int rgb[3]) {
  switch (content) {
    case Blocks::kRgb:
      for (int c = 0; c < 3; ++c) rgb[c] = kBlockRgb[b][c];
      break;
    case Blocks::kGrey:
      for (int c = 0; c < 3; ++c) rgb[c] = b * 17;
      break;
    case Blocks::kInk: {
      // Light left after the colour ink and after black, multiplied.
      const int white = 255 - kBlockInk[b][3];
      for (int c = 0; c < 3; ++c) rgb[c] = ((255 - kBlockInk[b][c]) * white + 127) / 255;
      break;
    }
  }
}

class JpegBlocksTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(JpegBlocksTest, BlockCentresHaveTheirColours) {
  DecodedImage image;
  ASSERT_EQ(decodeJpeg(readFile(std::string("jpeg/") + GetParam().file), image), CodecStatus::kOk);
  ASSERT_EQ(image.width, 64u);
  ASSERT_EQ(image.height, 64u);
  ASSERT_EQ(image.layout, Layout::kBgr24);
  for (int b = 0; b < 16; ++b) {
    int rgb[3];
    expectedColour(GetParam().content, b, rgb);
    const std::uint8_t* p = image.row(static_cast<std::uint32_t>(b / 4 * 16 + 8)) + (b % 4 * 16 + 8) * 3;
    // Quality 100 still rounds through YCbCr and the DCT: a few levels.
    EXPECT_NEAR(p[2], rgb[0], 4) << "red of block " << b;
    EXPECT_NEAR(p[1], rgb[1], 4) << "green of block " << b;
    EXPECT_NEAR(p[0], rgb[2], 4) << "blue of block " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, JpegBlocksTest,
    ::testing::Values(BlockCase{"Baseline420", "blocks-420.jpg", Blocks::kRgb},
                      BlockCase{"Baseline422", "blocks-422.jpg", Blocks::kRgb},
                      BlockCase{"Baseline444", "blocks-444.jpg", Blocks::kRgb},
                      BlockCase{"RgbWithoutTransform", "blocks-rgb.jpg", Blocks::kRgb},
                      BlockCase{"Progressive", "blocks-progressive.jpg", Blocks::kRgb},
                      BlockCase{"RestartMarkers", "blocks-restart.jpg", Blocks::kRgb},
                      BlockCase{"Arithmetic", "blocks-arithmetic.jpg", Blocks::kRgb},
                      BlockCase{"Grey", "blocks-gray.jpg", Blocks::kGrey},
                      BlockCase{"AdobeCmyk", "blocks-cmyk-adobe.jpg", Blocks::kInk},
                      BlockCase{"AdobeYcck", "blocks-ycck-adobe.jpg", Blocks::kInk}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// Mean and largest absolute difference of two same-sized kBgr24 images.
struct Difference {
  double mean = 0;
  int largest = 0;
};
Difference compare(const DecodedImage& a, const DecodedImage& b) {
  Difference d;
  const std::size_t n = std::size_t{a.width} * a.height * 3;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int delta = std::abs(a.pixels.data()[i] - b.pixels.data()[i]);
    sum += static_cast<std::uint64_t>(delta);
    d.largest = std::max(d.largest, delta);
  }
  d.mean = static_cast<double>(sum) / static_cast<double>(n);
  return d;
}

TEST(JpegDecode, MatchesGoDecoderOnProgressiveFile) {
  // Go's own decode of the same file, as a PNG. The two IDCTs differ by a
  // level or so here and there.
  DecodedImage ours, twin;
  ASSERT_EQ(decodeJpeg(readFile("jpeg/video-001.progressive.truncated.jpeg"), ours), CodecStatus::kOk);
  ASSERT_EQ(decodePng(readFile("jpeg/video-001.progressive.truncated.png"), twin), CodecStatus::kOk);
  ASSERT_EQ(ours.width, twin.width);
  ASSERT_EQ(ours.height, twin.height);
  ASSERT_EQ(twin.layout, Layout::kBgr24);
  const Difference d = compare(ours, twin);
  EXPECT_LT(d.mean, 0.5);
  EXPECT_LE(d.largest, 8);
}

class JpegSubsamplingTest : public ::testing::TestWithParam<const char*> {};

TEST_P(JpegSubsamplingTest, CloseToTheFullChromaEncoding) {
  // The same picture at quality 50; chroma subsampling loses a little colour.
  DecodedImage full, sub;
  ASSERT_EQ(decodeJpeg(readFile("jpeg/video-001.q50.444.jpeg"), full), CodecStatus::kOk);
  ASSERT_EQ(decodeJpeg(readFile(std::string("jpeg/video-001.q50.") + GetParam() + ".jpeg"), sub), CodecStatus::kOk);
  ASSERT_EQ(sub.width, 150u);
  ASSERT_EQ(sub.height, 103u);
  EXPECT_LT(compare(full, sub).mean, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Samplings, JpegSubsamplingTest, ::testing::Values("410", "411", "420", "422", "440"));

TEST(JpegDecode, ArithmeticAndHuffmanCodingsGiveTheSamePixels) {
  DecodedImage arithmetic, huffman;
  ASSERT_EQ(decodeJpeg(readFile("jpeg/testimgari.jpg"), arithmetic), CodecStatus::kOk);
  ASSERT_EQ(decodeJpeg(readFile("jpeg/testimgint.jpg"), huffman), CodecStatus::kOk);
  ASSERT_EQ(arithmetic.width, 227u);
  ASSERT_EQ(arithmetic.height, 149u);
  ASSERT_EQ(huffman.width, 227u);
  EXPECT_EQ(compare(arithmetic, huffman).largest, 0);
}

// Files whose libjpeg warnings leave the image whole.
class JpegBenignWarningTest : public ::testing::TestWithParam<const char*> {};

TEST_P(JpegBenignWarningTest, Decodes) {
  DecodedImage image;
  ASSERT_EQ(decodeJpeg(readFile(std::string("jpeg/") + GetParam()), image), CodecStatus::kOk);
  EXPECT_GT(image.width, 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, JpegBenignWarningTest,
                         ::testing::Values("video-001.jpeg",  // 119 extraneous bytes before EOI
                                           "video-001.restart2.jpeg", "video-005.gray.q50.jpeg"));

TEST(JpegDecode, ExtraneousBytesBeforeAMarkerDoNotMatter) {
  const auto file = readFile("jpeg/blocks-420.jpg");
  ASSERT_GE(file.size(), 2u);
  ASSERT_EQ(file[file.size() - 2], 0xFF);
  ASSERT_EQ(file[file.size() - 1], 0xD9);
  auto padded = file;
  const std::uint8_t junk[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  padded.insert(padded.end() - 2, std::begin(junk), std::end(junk));
  DecodedImage clean, noisy;
  ASSERT_EQ(decodeJpeg(file, clean), CodecStatus::kOk);
  ASSERT_EQ(decodeJpeg(padded, noisy), CodecStatus::kOk);
  EXPECT_EQ(compare(clean, noisy).largest, 0);
}

TEST(JpegDecode, BaselineFileWithoutEoiButWithAllItsDataDecodes) {
  auto file = readFile("jpeg/blocks-420.jpg");
  ASSERT_GE(file.size(), 2u);
  file.erase(file.end() - 2, file.end());
  DecodedImage image;
  EXPECT_EQ(decodeJpeg(file, image), CodecStatus::kOk);
}

// Where the file's last start-of-scan marker (FF DA) stands; 0 when it has none.
std::size_t lastScanStart(const std::vector<std::uint8_t>& file) {
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xDA) at = i;
  }
  return at;
}

TEST(JpegDecode, ProgressiveFileCutBetweenScansFails) {
  // Without EOI nothing tells that no further scan was coming.
  const auto file = readFile("jpeg/blocks-progressive.jpg");
  const std::size_t lastScan = lastScanStart(file);
  ASSERT_GT(lastScan, 0u);
  const std::vector<std::uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(lastScan));
  DecodedImage image;
  EXPECT_EQ(decodeJpeg(part, image), CodecStatus::kTruncated);
}

TEST(JpegDecode, ProgressiveFileWithoutEoiButWithEveryScanDecodes) {
  const auto file = readFile("jpeg/blocks-progressive.jpg");
  ASSERT_GE(file.size(), 2u);
  ASSERT_EQ(file[file.size() - 2], 0xFF);
  ASSERT_EQ(file[file.size() - 1], 0xD9);
  const std::vector<std::uint8_t> withoutEoi(file.begin(), file.end() - 2);
  DecodedImage whole, image;
  ASSERT_EQ(decodeJpeg(file, whole), CodecStatus::kOk);
  ASSERT_EQ(decodeJpeg(withoutEoi, image), CodecStatus::kOk);
  EXPECT_EQ(compare(whole, image).largest, 0);
}

TEST(JpegDecode, ProgressiveFileCutInsideAScanFails) {
  // The scan with the most entropy-coded data, cut at its start, middle and
  // near its end; nothing follows the cut.
  const auto file = readFile("jpeg/blocks-progressive.jpg");
  std::vector<std::size_t> scans;
  for (std::size_t i = 0; i + 3 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xDA) scans.push_back(i);
  }
  ASSERT_GT(scans.size(), 1u);
  std::size_t dataStart = 0, dataEnd = 0;
  for (std::size_t n = 0; n < scans.size(); ++n) {
    const std::size_t start = scans[n] + 2 + ((std::size_t{file[scans[n] + 2]} << 8) | file[scans[n] + 3]);
    const std::size_t end = n + 1 < scans.size() ? scans[n + 1] : file.size() - 2;
    if (end > start && end - start > dataEnd - dataStart) {
      dataStart = start;
      dataEnd = end;
    }
  }
  ASSERT_GT(dataEnd, dataStart + 8) << "a scan with some data to cut";
  for (std::size_t cut : {dataStart + 1, (dataStart + dataEnd) / 2, dataEnd - 2}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::vector<std::uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    DecodedImage image;
    EXPECT_EQ(decodeJpeg(part, image), CodecStatus::kTruncated);
    EXPECT_TRUE(image.pixels.empty());
  }
}

// ---- Must fail ----

using testing::FailCase;
using testing::failingFixture;

class JpegRejectTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(JpegRejectTest, Fails) {
  ASSERT_FALSE(GetParam().file.empty()) << "fixture missing";
  DecodedImage image;
  EXPECT_EQ(decodeJpeg(GetParam().file, image), GetParam().expected) << GetParam().reason;
  EXPECT_TRUE(image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(
    BadFiles, JpegRejectTest,
    ::testing::Values(failingFixture("TwelveBit", "jpeg/monkey12.jpg", CodecStatus::kUnsupported, "12-bit samples"),
                      failingFixture("FuzzedHeader", "jpeg/oss-fuzz-36829.jpeg", CodecStatus::kCorrupt,
                                     "fuzzed: broken header tables"),
                      failingFixture("DataSegmentEndsEarly", "jpeg/video-001.q50.420.progressive.jpeg",
                                     CodecStatus::kCorrupt, "a scan's data stops before its last block (damaged copy)"),
                      failingFixture("NotJpeg", "png/basn2c08.png", CodecStatus::kNotThisFormat, "a PNG")),
    testing::failCaseName);

class JpegTruncationTest : public ::testing::TestWithParam<const char*> {};

TEST_P(JpegTruncationTest, EveryCutFails) {
  const auto file = readFile(std::string("jpeg/") + GetParam());
  ASSERT_GT(file.size(), 400u);
  // Inside the header tables, at the start of the entropy-coded data, half
  // way, and a little before the end of the data.
  for (std::size_t cut : {std::size_t{2}, std::size_t{100}, file.size() / 2, file.size() - 40}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::vector<std::uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    DecodedImage image;
    EXPECT_EQ(decodeJpeg(part, image), cut < 3 ? CodecStatus::kNotThisFormat : CodecStatus::kTruncated);
    EXPECT_TRUE(image.pixels.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, JpegTruncationTest,
                         ::testing::Values("blocks-420.jpg", "blocks-progressive.jpg", "blocks-cmyk-adobe.jpg",
                                           "video-001.q50.444.jpeg", "testimgari.jpg"));

// The cause the last failing decode gave.
std::string lastCause() { return lastFailureCause(); }

TEST(JpegDecode, ARepeatedRefinementScanIsDamage) {
  // The last scan refines the last bit of every coefficient; sent again, it
  // refines bits that are no longer there (libjpeg warns and goes on, and a
  // file could repeat it hundreds of times, each a pass over the image).
  const auto file = readFile("jpeg/blocks-progressive.jpg");
  const std::size_t lastScan = lastScanStart(file);
  ASSERT_GT(lastScan, 0u);
  std::vector<std::uint8_t> repeated(file.begin(), file.end() - 2);  // without EOI
  repeated.insert(repeated.end(), file.begin() + static_cast<std::ptrdiff_t>(lastScan), file.end());
  DecodedImage image;
  clearFailureCause();
  EXPECT_EQ(decodeJpeg(repeated, image), CodecStatus::kCorrupt);
  EXPECT_THAT(lastCause(), ::testing::HasSubstr("Inconsistent progression sequence"));
  EXPECT_TRUE(image.pixels.empty());
}

// A flat grey image in a progressive file of one scan per coefficient and bit:
// the DC scan and its refinements, then each AC coefficient from bit 10 down,
// `scans` in all, every one of them valid.
std::vector<std::uint8_t> greyWithScans(unsigned width, unsigned height, int scans) {
  std::vector<jpeg_scan_info> script;
  for (int bit = 10; bit >= 0 && static_cast<int>(script.size()) < scans; --bit) {
    script.push_back({1, {0}, 0, 0, bit == 10 ? 0 : bit + 1, bit});
  }
  for (int k = 1; k < 64 && static_cast<int>(script.size()) < scans; ++k) {
    for (int bit = 10; bit >= 0 && static_cast<int>(script.size()) < scans; --bit) {
      script.push_back({1, {0}, k, k, bit == 10 ? 0 : bit + 1, bit});
    }
  }
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  cinfo.scan_info = script.data();
  cinfo.num_scans = static_cast<int>(script.size());
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(width, 128);
  while (cinfo.next_scanline < height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> file(out, out + size);
  std::free(out);
  return file;
}

TEST(JpegDecode, ScansThatPassOverTheImageTooOftenAreRefused) {
  // 300 valid scans over a 1024 x 1024 image: every one is a pass over its
  // 16,384 blocks. A small image may have them; common encoders make some 5
  // passes over every block.
  DecodedImage image;
  EXPECT_EQ(decodeJpeg(greyWithScans(64, 64, 300), image), CodecStatus::kOk);
  EXPECT_EQ(decodeJpeg(greyWithScans(1024, 1024, 10), image), CodecStatus::kOk);
  clearFailureCause();
  EXPECT_EQ(decodeJpeg(greyWithScans(1024, 1024, 300), image), CodecStatus::kUnsupported);
  EXPECT_THAT(lastCause(), ::testing::HasSubstr("pass over the image more than 16 times"));
  EXPECT_TRUE(image.pixels.empty());
}

}  // namespace
}  // namespace korvanel::platform
