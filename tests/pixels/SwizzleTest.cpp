#include "pixels/Swizzle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvanel::pixels {
namespace {

std::vector<std::uint8_t> patternRow(unsigned width) {
  std::vector<std::uint8_t> row(std::size_t{width} * 3);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return row;
}

TEST(SwizzleTest, PlainSwapExchangesTheFirstAndThirdByteOfEveryPixel) {
  const std::vector<std::uint8_t> in = {1, 2, 3, 4, 5, 6};
  std::vector<std::uint8_t> out(6);
  swapRgb24RowPlain(in.data(), out.data(), 2);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
}

// Every width around the five-pixel steps, and that nothing past the row is
// written.
TEST(SwizzleTest, Ssse3SwapMatchesThePlainLoopAtEveryWidth) {
  const RowFunction simd = swapRgb24RowSsse3();
  if (simd == nullptr) GTEST_SKIP() << "no SSSE3 on this processor";
  for (unsigned width = 0; width <= 40; ++width) {
    const std::vector<std::uint8_t> in = patternRow(width);
    std::vector<std::uint8_t> expected(in.size() + 16, 0xAB);
    std::vector<std::uint8_t> actual(in.size() + 16, 0xAB);
    swapRgb24RowPlain(in.data(), expected.data(), width);
    simd(in.data(), actual.data(), width);
    EXPECT_EQ(actual, expected) << "width " << width;
  }
}

}  // namespace
}  // namespace korvanel::pixels
