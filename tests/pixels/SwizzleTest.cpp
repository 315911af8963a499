#include "pixels/Swizzle.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Around the four-pixel steps of its SIMD form, and nothing past the row.
TEST(SwizzleTest, FourByteSwapExchangesTheFirstAndThirdByteAtEveryWidth) {
  for (unsigned width = 0; width <= 21; ++width) {
    std::vector<std::uint8_t> in(std::size_t{width} * 4);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 11 + 5);
    std::vector<std::uint8_t> expected(in.size() + 16, 0xAB);
    for (std::size_t p = 0; p < width; ++p) {
      expected[4 * p] = in[4 * p + 2];
      expected[4 * p + 1] = in[4 * p + 1];
      expected[4 * p + 2] = in[4 * p];
      expected[4 * p + 3] = in[4 * p + 3];
    }
    std::vector<std::uint8_t> actual(in.size() + 16, 0xAB);
    swapRgba32Row(in.data(), actual.data(), width);
    EXPECT_EQ(actual, expected) << "width " << width;
  }
}

// In place, every pixel must be read before a widened one overwrites it.
TEST(SwizzleTest, WideningInPlaceMatchesTheRowConversionAndRoundTrips) {
  for (unsigned width : {0u, 1u, 2u, 3u, 4u, 7u, 33u}) {
    const std::vector<std::uint8_t> in = patternRow(width);
    std::vector<std::uint8_t> expected(std::size_t{width} * 4 + 1);
    bgrToBgraRow(in.data(), expected.data(), width, /*keepAlpha=*/false);
    std::vector<std::uint8_t> inPlace(std::size_t{width} * 4 + 1);
    std::copy(in.begin(), in.end(), inPlace.begin());
    widenBgrToBgraInPlace(inPlace.data(), width);
    inPlace.back() = expected.back();
    EXPECT_EQ(inPlace, expected) << "width " << width;
    for (unsigned x = 0; x < width; ++x) EXPECT_EQ(expected[x * 4 + 3], 255) << "width " << width;

    std::vector<std::uint8_t> back(in.size());
    bgraToBgrRow(expected.data(), back.data(), width);
    EXPECT_EQ(back, in) << "width " << width;
  }
}

TEST(SwizzleTest, KeepingAlphaLeavesTheFourthByteAlone) {
  const std::vector<std::uint8_t> in = {1, 2, 3, 4, 5, 6};
  std::vector<std::uint8_t> out = {0, 0, 0, 9, 0, 0, 0, 8};
  bgrToBgraRow(in.data(), out.data(), 2, /*keepAlpha=*/true);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 9, 4, 5, 6, 8}));
}

// Every word widens to 8-bit fields that pack back to the same word, in either
// byte order, and the widened values are ceil(k * 255 / max).
TEST(SwizzleTest, EveryR5G6B5WordWidensAndPacksBackToItself) {
  std::vector<std::uint8_t> words(65536 * 2);
  for (unsigned w = 0; w < 65536; ++w) {
    words[2 * w] = static_cast<std::uint8_t>(w);
    words[2 * w + 1] = static_cast<std::uint8_t>(w >> 8);
  }
  std::vector<std::uint8_t> bgra(65536 * 4), bgr(65536 * 3), rgb(65536 * 3), back(65536 * 2);
  pixels::rgb565ToBgrRow(words.data(), bgra.data(), 65536, 4);
  pixels::rgb565ToBgrRow(words.data(), bgr.data(), 65536, 3);
  pixels::rgb565ToRgbRow(words.data(), rgb.data(), 65536);
  for (unsigned w = 0; w < 65536; ++w) {
    const unsigned r = w >> 11, g = (w >> 5) & 63, b = w & 31;
    const std::uint8_t expected[3] = {static_cast<std::uint8_t>((b * 255 + 30) / 31),
                                      static_cast<std::uint8_t>((g * 255 + 62) / 63),
                                      static_cast<std::uint8_t>((r * 255 + 30) / 31)};
    for (unsigned c = 0; c < 3; ++c) {
      ASSERT_EQ(bgra[4 * w + c], expected[c]) << "word " << w;
      ASSERT_EQ(bgr[3 * w + c], expected[c]) << "word " << w;
      ASSERT_EQ(rgb[3 * w + 2 - c], expected[c]) << "word " << w;
    }
    ASSERT_EQ(bgra[4 * w + 3], 255) << "word " << w;
  }
  pixels::bgrToRgb565Row(bgra.data(), back.data(), 65536, 4);
  EXPECT_EQ(back, words);
  pixels::bgrToRgb565Row(bgr.data(), back.data(), 65536, 3);
  EXPECT_EQ(back, words);
}

// Rows of every width around the sixteen-pixel steps of the SIMD form: the
// same pixels as the B, G, R conversion in the other order, and nothing
// written past the row.
TEST(SwizzleTest, WordsToRgbMatchAtEveryWidth) {
  for (unsigned width = 0; width <= 40; ++width) {
    std::vector<std::uint8_t> words(std::size_t{width} * 2);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint8_t>(i * 97 + 13);
    std::vector<std::uint8_t> expected(std::size_t{width} * 3 + 16, 0xAB);
    pixels::rgb565ToBgrRow(words.data(), expected.data(), width, 3);
    for (unsigned x = 0; x < width; ++x) std::swap(expected[3 * x], expected[3 * x + 2]);
    std::vector<std::uint8_t> actual(expected.size(), 0xAB);
    pixels::rgb565ToRgbRow(words.data(), actual.data(), width);
    EXPECT_EQ(actual, expected) << "width " << width;
  }
}

// The decoders swap and compact their rows where they lie: the same bytes
// as a conversion into a separate row.
TEST(SwizzleTest, RowsConvertedInPlaceMatchACopy) {
  const unsigned width = 37;
  std::vector<std::uint8_t> source(width * 4);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 29 + 3);
  const struct {
    const char* name;
    void (*convert)(const std::uint8_t*, std::uint8_t*, unsigned);
    std::size_t outBytes;
  } kRows[] = {{"swapRgb24RowPlain", swapRgb24RowPlain, 3},
               {"swapRgb24Row", swapRgb24Row(), 3},
               {"swapRgba32Row", swapRgba32Row, 4},
               {"bgraToBgrRow", bgraToBgrRow, 3}};
  for (const auto& row : kRows) {
    std::vector<std::uint8_t> copy(width * row.outBytes);
    row.convert(source.data(), copy.data(), width);
    std::vector<std::uint8_t> inPlace = source;
    row.convert(inPlace.data(), inPlace.data(), width);
    inPlace.resize(copy.size());
    EXPECT_EQ(inPlace, copy) << row.name;
  }
}

// One widening rule for every field width: up to 8 bits the smallest 8-bit
// value that packs back, beyond 8 bits the nearest.
TEST(SwizzleTest, WideningAnyFieldWidth) {
  for (unsigned bits = 1; bits <= 8; ++bits) {
    const unsigned max = (1u << bits) - 1;
    for (unsigned k = 0; k <= max; ++k) EXPECT_EQ(widenBits(k, bits), widenField(k, max)) << bits << " bits, " << k;
  }
  EXPECT_EQ(widenBits(0x3FF, 10), 255);
  EXPECT_EQ(widenBits(0x200, 10), 128);   // 127.6
  EXPECT_EQ(widenBits(0x7FFF, 16), 127);  // 127.498
}

}  // namespace
}  // namespace korvanel::pixels
