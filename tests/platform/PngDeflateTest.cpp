// Image data compressed in bands on several threads must inflate to exactly
// the rows given, in one valid zlib stream.
#include "platform/codecs/PngDeflate.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CodecTestSupport.h"

namespace korvanel::platform {
namespace {

std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Joins the IDAT payloads, checking each chunk's CRC on the way.
std::vector<std::uint8_t> idatPayload(const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> data;
  for (std::size_t at = 0; at + 12 <= file.size();) {
    const std::uint32_t length = be32(&file[at]);
    EXPECT_EQ(std::memcmp(&file[at + 4], "IDAT", 4), 0);
    const uLong crc = crc32(0, &file[at + 4], 4 + length);
    EXPECT_EQ(be32(&file[at + 8 + length]), crc);
    data.insert(data.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
    at += 12 + length;
  }
  return data;
}

struct BandCase {
  std::uint32_t height;
  std::size_t rowBytes;
  unsigned threads;
  std::size_t bandBytes;  // filtered bytes per band
};

class PngDeflate : public ::testing::TestWithParam<BandCase> {};

TEST_P(PngDeflate, BandsJoinIntoOneStreamOfTheRows) {
  const BandCase c = GetParam();
  auto rowByte = [](std::uint32_t y, std::size_t x) { return static_cast<std::uint8_t>((x * 31 + y * 7) ^ (x >> 3)); };
  DeflateSettings settings;
  settings.maxThreads = c.threads;
  settings.minBandBytes = 1;
  settings.bandBytes = c.bandBytes;
  testing::VectorSink sink;
  ASSERT_EQ(writeImageData(c.height, c.rowBytes, settings,
                           [&] {
                             return [&](std::uint32_t y, std::uint8_t* row) {
                               for (std::size_t x = 0; x < c.rowBytes; ++x) row[x] = rowByte(y, x);
                             };
                           },
                           sink),
            CodecStatus::kOk);
  const std::vector<std::uint8_t> compressed = idatPayload(sink.bytes);
  std::vector<std::uint8_t> inflated(c.height * c.rowBytes + 16);
  uLongf size = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &size, compressed.data(), compressed.size()), Z_OK);  // checks Adler-32
  ASSERT_EQ(size, c.height * c.rowBytes);
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::size_t x = 0; x < c.rowBytes; ++x) ASSERT_EQ(inflated[y * c.rowBytes + x], rowByte(y, x)) << y << "," << x;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, PngDeflate,
                         ::testing::Values(BandCase{1, 4, 1, 1}, BandCase{1, 4, 4, 1}, BandCase{3, 10, 4, 1},
                                         BandCase{257, 3001, 2, 50000}, BandCase{1000, 700, 3, 7000},
                                         BandCase{64, 200000, 4, 1 << 20}, BandCase{500, 999, 2, 1},
                                         // A band's first 289 bytes go to the compressor in one call:
                                         // one row of exactly that, many rows making it, bands shorter
                                         // than it beside longer ones.
                                         BandCase{1, 289, 1, 1 << 20}, BandCase{1, 288, 1, 1 << 20},
                                         BandCase{17, 17, 1, 1 << 20}, BandCase{290, 1, 1, 1 << 20},
                                         BandCase{100, 5, 2, 200}, BandCase{100, 7, 4, 289}),
                         [](const ::testing::TestParamInfo<BandCase>& info) {
                           return std::to_string(info.param.height) + "rows_" + std::to_string(info.param.rowBytes) +
                                  "bytes_" + std::to_string(info.param.threads) + "threads_" +
                                  std::to_string(info.param.bandBytes) + "perband";
                         });

// A run may allow fewer threads than the machine has: the image is then
// split into the same bands, compressed by fewer threads into the same bytes.
TEST(PngDeflateThreads, ALimitChangesWhoCompressesNeverTheBytes) {
  const auto compress = [](unsigned limit, std::set<std::thread::id>& compressors) {
    const ThreadAllowance allowance(limit);
    DeflateSettings settings;
    settings.maxThreads = 4;
    settings.allowance = &allowance;
    settings.minBandBytes = 1;
    settings.bandBytes = 30000;
    std::mutex mutex;
    testing::VectorSink sink;
    const CodecStatus status = writeImageData(
        400, 1001, settings,
        [&] {
          // Each thread that compresses bands makes its own source.
          const std::lock_guard<std::mutex> lock(mutex);
          compressors.insert(std::this_thread::get_id());
          return [](std::uint32_t y, std::uint8_t* row) {
            for (std::size_t x = 0; x < 1001; ++x) row[x] = static_cast<std::uint8_t>((x * x + y * 3) >> 2);
          };
        },
        sink);
    EXPECT_EQ(status, CodecStatus::kOk);
    return sink.bytes;
  };
  std::set<std::thread::id> all, one, two;
  const std::vector<std::uint8_t> unlimited = compress(0, all);
  EXPECT_EQ(all.size(), 4u);
  EXPECT_TRUE(compress(1, one) == unlimited);
  EXPECT_EQ(one, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_TRUE(compress(2, two) == unlimited);
  EXPECT_EQ(two.size(), 2u);
}

// The bands follow the image alone: however many threads the settings allow,
// the stream is flushed at the same rows, so the bytes are the same.
TEST(PngDeflateThreads, TheBytesDoNotFollowTheThreadCount) {
  const auto compress = [](unsigned threads) {
    DeflateSettings settings;
    settings.maxThreads = threads;
    settings.minBandBytes = 100000;
    settings.bandBytes = 30000;
    testing::VectorSink sink;
    EXPECT_EQ(writeImageData(
                  400, 1001, settings,
                  [] {
                    return [](std::uint32_t y, std::uint8_t* row) {
                      for (std::size_t x = 0; x < 1001; ++x) row[x] = static_cast<std::uint8_t>((x * x + y * 3) >> 2);
                    };
                  },
                  sink),
              CodecStatus::kOk);
    return sink.bytes;
  };
  const std::vector<std::uint8_t> one = compress(1);
  ASSERT_FALSE(one.empty());
  for (const unsigned threads : {2u, 3u, 4u}) EXPECT_TRUE(compress(threads) == one) << threads << " threads";
}

// A sink that gives up part-way stops every worker and reports the failure.
TEST(PngDeflateFailure, ASinkThatRefusesStopsAllBands) {
  testing::VectorSink sink(100000);
  DeflateSettings settings;
  settings.maxThreads = 4;
  settings.minBandBytes = 1;
  settings.bandBytes = 20000;
  const CodecStatus status = writeImageData(
      2000, 1001, settings,
      [&] {
        // Noise, so the output outgrows what the sink takes; a seed per thread.
        return [seed = std::uint32_t{7}](std::uint32_t, std::uint8_t* row) mutable {
          for (std::size_t x = 0; x < 1001; ++x) {
            seed = seed * 1664525u + 1013904223u;
            row[x] = static_cast<std::uint8_t>(seed >> 24);
          }
        };
      },
      sink);
  EXPECT_EQ(status, CodecStatus::kWriteFailed);
  EXPECT_TRUE(sink.refused);
  EXPECT_EQ(sink.offeredAfterRefusal, 0u) << "no band goes out after the sink refused";
}

// The chunk CRC is zlib's, for every length around the folding steps and
// when continued from an earlier part, as a chunk's type and data are.
TEST(PngChunkCrc, MatchesZlibAtEveryLengthAndWhenContinued) {
  std::vector<std::uint8_t> data(1100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 3));
  for (std::size_t length = 0; length <= data.size(); length += length < 300 ? 1 : 97) {
    const uLong expected = crc32(0, data.data(), static_cast<uInt>(length));
    ASSERT_EQ(chunkCrc(0, data.data(), length), expected) << length;
    const std::size_t cut = length / 3;
    ASSERT_EQ(chunkCrc(chunkCrc(0, data.data(), cut), data.data() + cut, length - cut), expected) << length;
  }
}

}  // namespace
}  // namespace korvanel::platform
