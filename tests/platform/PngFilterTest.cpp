// The encoder's SIMD row filters must give the bytes and the cost of the
// byte-at-a-time definition for every filter type, row length and pixel size.
#include "platform/codecs/PngFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvanel::platform {
namespace {

// A row with `bpp` zero bytes before it, as the encoder lays rows out.
struct PaddedRow {
  std::vector<std::uint8_t> bytes;
  unsigned bpp;
  const std::uint8_t* row() const { return bytes.data() + bpp; }
};

// Noise with runs of 0 and 255, where averages round and Paeth ties.
PaddedRow noiseRow(std::size_t n, unsigned bpp, std::uint32_t seed) {
  PaddedRow r{std::vector<std::uint8_t>(bpp + n, 0), bpp};
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const unsigned pick = seed >> 29;
    r.bytes[bpp + i] = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<std::uint8_t>(seed >> 16);
  }
  return r;
}

TEST(PngFilter, SimdRowsMatchTheDefinitionForEveryTypeAndLength) {
  const RowFilterFunction simd = rowFilterSsse3();
  if (simd == nullptr) GTEST_SKIP() << "no SSSE3 on this processor";
  for (unsigned bpp : {3u, 4u}) {
    for (std::size_t pixels = 1; pixels <= 40; ++pixels) {
      const std::size_t n = pixels * bpp;
      const PaddedRow cur = noiseRow(n, bpp, static_cast<std::uint32_t>(n * 7 + bpp));
      const PaddedRow prev = noiseRow(n, bpp, static_cast<std::uint32_t>(n * 13 + bpp + 1));
      for (int type = 0; type <= 4; ++type) {
        std::vector<std::uint8_t> expected(n + 1), actual(n + 1);
        const std::uint64_t expectedCost = filterRowPlain(type, cur.row(), prev.row(), n, bpp, expected.data());
        const std::uint64_t actualCost = simd(type, cur.row(), prev.row(), n, bpp, actual.data());
        EXPECT_EQ(actual, expected) << "bpp " << bpp << ", " << pixels << " pixels, type " << type;
        EXPECT_EQ(actualCost, expectedCost) << "bpp " << bpp << ", " << pixels << " pixels, type " << type;
      }
    }
  }
}

// The cost counts each filtered byte as a signed magnitude: 0x80 is 128, 0xFF
// is 1, and a row of them all adds up past what a byte or a lane could hold.
TEST(PngFilter, TheCostIsTheSumOfSignedMagnitudes) {
  const std::size_t n = 4 * 1000;
  PaddedRow cur{std::vector<std::uint8_t>(4 + n, 0), 4};
  for (std::size_t i = 0; i < n; ++i) cur.bytes[4 + i] = i % 2 == 0 ? 0x80 : 0xFF;
  const PaddedRow prev{std::vector<std::uint8_t>(4 + n, 0), 4};
  std::vector<std::uint8_t> out(n + 1);
  EXPECT_EQ(rowFilter()(0, cur.row(), prev.row(), n, 4, out.data()), (n / 2) * (128 + 1));
  EXPECT_EQ(out[0], 0);
}

}  // namespace
}  // namespace korvanel::platform
