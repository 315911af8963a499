// The prefix-code tables of lossless WebP streams: counted as libwebp
// allocates them, read on every real encoder's stream we have, and admitted
// by the budget before libwebp runs.
#include "platform/codecs/WebpTables.h"

#include <unistd.h>
#include <webp/encode.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/LosslessWebpWriter.h"
#include "CodecTestSupport.h"
#include "platform/memory/Budget.h"
#include "platform/memory/RunMemory.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/Flat.h"

namespace korvanel::platform {
namespace {

using korvanel::webpfixture::manyGroupStream;
using korvanel::webpfixture::manyGroupWebp;
using korvanel::webpfixture::webpFile;

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// One group's tables without a colour cache (2954 entries of 4 bytes) and
// its record.
constexpr std::uint64_t kGroupBytes = 2954 * 4 + 568;

struct CountCase {
  const char* name;
  std::uint32_t width, height, groups;
  std::uint64_t bytes;  // worked out by hand
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class WebpTableCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(WebpTableCountTest, CountsWhatLibwebpAllocates) {
  const CountCase& c = GetParam();
  const std::vector<std::uint8_t> file = bytesOf(manyGroupWebp(c.width, c.height, c.groups));
  EXPECT_EQ(webpTableBytes(file), c.bytes);
  const auto tables = losslessTables(std::span(file).subspan(20));
  ASSERT_TRUE(tables.has_value());
  EXPECT_EQ(tables->groups, c.groups);
}

INSTANTIATE_TEST_SUITE_P(Streams, WebpTableCountTest,
                         ::testing::Values(
                             // Up to 1000 groups, as many as the largest index names; entropy image of 4 x 2.
                             CountCase{"FewGroups", 16, 8, 8, 8 * kGroupBytes + 8 * 4},
                             // Beyond 1000 the indices in use, and their map of 4 bytes an index.
                             CountCase{"ManyGroups", 256, 256, 4096, 4096 * kGroupBytes + 4096 * 4 + 4096 * 4},
                             // The shape: 65,536 groups for a megapixel, about 812 MB.
                             CountCase{"EveryIndex", 1024, 1024, 65536, 65536 * kGroupBytes + 65536 * 4 + 65536 * 4}),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

std::uint32_t le24(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16); }

// Walks every lossless stream among the chunks (and an animation's frames'
// chunks) of an image of this size; counts them.
std::size_t expectEveryStreamRead(std::span<const std::uint8_t> chunks, std::uint32_t width, std::uint32_t height) {
  std::size_t walked = 0;
  for (std::size_t at = 0; chunks.size() - at >= 8;) {
    const std::string tag(chunks.begin() + at, chunks.begin() + at + 4);
    const std::size_t size = le24(&chunks[at + 4]) | (std::size_t{chunks[at + 7]} << 24);
    if (size > chunks.size() - at - 8) break;
    const auto payload = chunks.subspan(at + 8, size);
    if (tag == "VP8X" && size >= 10) {
      width = le24(&payload[4]) + 1;
      height = le24(&payload[7]) + 1;
    } else if (tag == "ANMF" && size >= 16) {
      walked += expectEveryStreamRead(payload.subspan(16), le24(&payload[6]) + 1, le24(&payload[9]) + 1);
    } else if (tag == "VP8L") {
      EXPECT_TRUE(losslessTables(payload).has_value()) << "a VP8L chunk at " << at;
      ++walked;
    } else if (tag == "ALPH" && size > 0 && (payload[0] & 3) == 1) {
      EXPECT_TRUE(alphaTables(payload, width, height).has_value()) << "an ALPH chunk at " << at;
      ++walked;
    }
    at += 8 + size + (size & 1);
  }
  return walked;
}

TEST(WebpTables, EveryLosslessStreamOfTheTestFilesIsRead) {
  // Real encoders' streams (libwebp's, Go's, others'): transforms, colour
  // caches, backward references. A walk that gave up on one would leave its
  // tables uncounted.
  std::size_t walked = 0;
  for (const char* root : {KORVANEL_TEST_DATA, KORVANEL_CORPUS}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.path().extension() != ".webp") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      DecodedImage image;
      if (file.size() < 12 || decodeWebp(file, image) != CodecStatus::kOk) continue;  // damaged on purpose
      SCOPED_TRACE(entry.path().string());
      walked += expectEveryStreamRead(std::span(file).subspan(12), 0, 0);
    }
  }
  EXPECT_GE(walked, 10u);
}

TEST(WebpTables, WhatTheWalkCannotReadAddsNothing) {
  std::vector<std::uint8_t> file = bytesOf(manyGroupWebp(64, 64, 300));
  ASSERT_TRUE(losslessTables(std::span(file).subspan(20)).has_value());
  // Cut inside the entropy image.
  EXPECT_FALSE(losslessTables(std::span(file).subspan(20, 40)).has_value());
  // A damaged code: the entropy image's code-length code (its lengths in
  // bits 4 to 39 of the stream's seventh byte on) given no length at all.
  ASSERT_EQ(file[30] >> 5, 1);
  file[30] &= 0x1f;
  EXPECT_FALSE(losslessTables(std::span(file).subspan(20)).has_value());
  EXPECT_EQ(webpTableBytes(file), 0u);
  DecodedImage image;
  EXPECT_EQ(decodeWebp(file, image), CodecStatus::kCorrupt) << "libwebp decides";
}

// A RIFF size too small to hold the form type ends the list before its first
// chunk, whatever the bytes after it hold.
TEST(WebpTables, ARiffSizeBelowTheFormTypeHoldsNoChunks) {
  std::vector<std::uint8_t> file = bytesOf(manyGroupWebp(64, 64, 300));
  ASSERT_GT(webpTableBytes(file), 0u);
  for (const std::uint8_t size : {0, 1, 2, 3, 4}) {
    file[4] = size;
    file[5] = file[6] = file[7] = 0;
    EXPECT_EQ(webpTableBytes(file), 0u) << "RIFF size " << int(size);
  }
}

void expectBlockColours(const DecodedImage& image, std::uint32_t groups, bool alphaOnly) {
  const std::uint32_t blocksAcross = (image.width + 3) / 4;
  const unsigned bpp = bytesPerPixel(image.layout);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint32_t group = ((y / 4) * blocksAcross + x / 4) % groups;
      const std::uint8_t* p = image.row(y) + x * bpp;
      if (alphaOnly) {
        ASSERT_EQ(p[3], group & 0xff) << x << "," << y;
      } else {
        ASSERT_EQ(p[0], 0x40) << x << "," << y;
        ASSERT_EQ(p[1], group & 0xff) << x << "," << y;
        ASSERT_EQ(p[2], group >> 8) << x << "," << y;
      }
    }
  }
}

TEST(WebpTables, AFileOfFewGroupsDecodesToItsBlocks) {
  for (const std::uint32_t groups : {8u, 1500u}) {
    SCOPED_TRACE(groups);
    DecodedImage image;
    ASSERT_EQ(decodeWebp(bytesOf(manyGroupWebp(250, 100, groups)), image), CodecStatus::kOk);
    ASSERT_EQ(image.layout, Layout::kBgr24);
    expectBlockColours(image, groups, false);
  }
}

// A lossy picture with lossless alpha: the alpha stream's groups give each
// block its alpha (their green).
std::vector<std::uint8_t> lossyWithAlpha(std::uint32_t width, std::uint32_t height, std::uint32_t groups) {
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3, 0x80);
  std::uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeRGB(rgb.data(), static_cast<int>(width), static_cast<int>(height),
                                         static_cast<int>(width * 3), 90, &encoded);
  const std::string simple(reinterpret_cast<const char*>(encoded), size);
  WebPFree(encoded);
  EXPECT_EQ(simple.compare(12, 4, "VP8 "), 0);
  std::string vp8x(10, '\0');
  vp8x[0] = 0x10;  // alpha
  for (int i = 0; i < 3; ++i) {
    vp8x[4 + i] = static_cast<char>(((width - 1) >> (8 * i)) & 0xff);
    vp8x[7 + i] = static_cast<char>(((height - 1) >> (8 * i)) & 0xff);
  }
  const std::vector<std::uint8_t> stream = manyGroupStream(width, height, groups);
  const std::string alph = std::string(1, '\x01') + std::string(stream.begin(), stream.end());
  return bytesOf(webpFile({{"VP8X", vp8x}, {"ALPH", alph}, {"VP8 ", simple.substr(20)}}));
}

TEST(WebpTables, AnAlphaStreamIsCountedAndDecodes) {
  DecodedImage image;
  ASSERT_EQ(decodeWebp(lossyWithAlpha(64, 48, 40), image), CodecStatus::kOk);
  ASSERT_EQ(image.layout, Layout::kBgra32);
  expectBlockColours(image, 40, true);
  EXPECT_EQ(webpTableBytes(lossyWithAlpha(64, 48, 40)), 40 * kGroupBytes + 16 * 12 * 4);
  EXPECT_EQ(webpTableBytes(lossyWithAlpha(1024, 1024, 65536)), 65536 * kGroupBytes + 65536 * 8);
}

// Within a small budget the file's tables are refused with the budget's own
// cause before libwebp allocates them. Without the count, libwebp's own
// allocation would fail instead (kOutOfMemory, no cause), or, under a real
// memory limit, the kernel would end the run.
TEST(WebpTables, TablesBeyondTheBudgetAreRefusedBeforeLibwebpRuns) {
  const std::vector<std::uint8_t> many = bytesOf(manyGroupWebp(1024, 1024, 65536));
  const std::vector<std::uint8_t> few = bytesOf(manyGroupWebp(1024, 1024, 8));
  const std::vector<std::uint8_t> alpha = lossyWithAlpha(1024, 1024, 65536);
  // Room for a megapixel run and 300 MB: the tables need about 812 MB.
  const Budget small(kDefaultMaxPixels, Budget::runPeak(1 << 20, Layout::kBgra32) + (std::uint64_t{300} << 20),
                     "RLIMIT_AS");
  DecodedImage image;
  EXPECT_EQ(decodeWebp(few, image, small), CodecStatus::kOk);
  clearFailureCause();
  EXPECT_EQ(decodeWebp(many, image, small), CodecStatus::kTooLarge);
  EXPECT_TRUE(image.pixels.empty());
  EXPECT_EQ(std::string(lastFailureCause()).rfind("image of 1024x1024 pixels needs about 8", 0), 0u)
      << lastFailureCause();
  clearFailureCause();
  EXPECT_EQ(decodeWebp(alpha, image, small), CodecStatus::kTooLarge);
  releaseRunMemory();
}

}  // namespace
}  // namespace korvanel::platform
