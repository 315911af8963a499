// Rows of pixels from one byte order into another, with the SIMD paths in one
// place. The three-byte swap is handed out as a row function, asked for once
// and called for each row; the other conversions with a SIMD form pick it
// themselves on each call (a test of a flag the processor check set once).
#pragma once

#include <cstdint>

namespace korvanel::pixels {

using RowFunction = void (*)(const std::uint8_t* in, std::uint8_t* out, unsigned width);

// Three-byte pixels with their first and third byte swapped: B, G, R into
// R, G, B and back. Every form may also swap a row in place (out == in);
// otherwise in and out must not overlap.
void swapRgb24RowPlain(const std::uint8_t* in, std::uint8_t* out, unsigned width);
// The fastest form this processor runs.
RowFunction swapRgb24Row();
// The SSSE3 form, or null where the processor or the build has none.
RowFunction swapRgb24RowSsse3();

// Four-byte pixels with their first and third byte swapped (B, G, R, A into
// R, G, B, A and back), also in place.
void swapRgba32Row(const std::uint8_t* in, std::uint8_t* out, unsigned width);
// Three-byte pixels swapped as above into the first three bytes of four-byte
// ones, whose fourth byte (alpha) is left as it was.
void swapRgb24IntoRgba32Row(const std::uint8_t* in, std::uint8_t* out, unsigned width);

// B, G, R, A pixels into B, G, R (alpha dropped), also in place (out == in),
// and back: keepAlpha leaves each pixel's fourth byte as it was, otherwise it
// becomes 255 (opaque).
void bgraToBgrRow(const std::uint8_t* in, std::uint8_t* out, unsigned width);
void bgrToBgraRow(const std::uint8_t* in, std::uint8_t* out, unsigned width, bool keepAlpha);
// B, G, R, X pixels (the fourth byte unused) into opaque B, G, R, A ones.
void bgrxToBgraRow(const std::uint8_t* in, std::uint8_t* out, unsigned width);
// The same widening (opaque) in place: `pixels` tightly packed B, G, R pixels
// at base become B, G, R, A ones in a buffer at least four bytes a pixel long.
// Pixels are moved from the last to the first, so no source byte is
// overwritten before it is read.
void widenBgrToBgraInPlace(std::uint8_t* base, std::uint64_t pixels);

// R5G6B5 words (little-endian: R in bits 15-11, G in 10-5, B in 4-0) and
// 8-bit pixels. Fields widen to the smallest 8-bit value that packs back to
// the same field, ceil(k * 255 / max); 8-bit values pack by truncation,
// v * max / 255.
// One field k of at most max (31 or 63) widened to 8 bits. For 1, 2, 4 and 8
// bits this is the exact k * 255 / max.
constexpr std::uint8_t widenField(unsigned k, unsigned max) {
  return static_cast<std::uint8_t>((k * 255 + max - 1) / max);
}
// A field of any width to 8 bits: up to 8 bits by the rule above, wider
// fields (BMP bit fields, 16-bit samples) to the nearest 8-bit value.
constexpr std::uint8_t widenBits(std::uint32_t value, unsigned bits) {
  if (bits == 0) return 0;
  if (bits <= 8) return widenField(value, (1u << bits) - 1u);
  const std::uint64_t max = bits >= 32 ? 0xFFFFFFFFu : (std::uint64_t{1} << bits) - 1u;
  return static_cast<std::uint8_t>((std::uint64_t{value} * 255u + max / 2) / max);
}
// A 16-bit sample to the nearest 8-bit value.
constexpr std::uint8_t nearest8From16(std::uint32_t value) { return widenBits(value, 16); }

static_assert(widenBits(1, 5) == 9 && widenBits(30, 5) == 247 && widenBits(31, 5) == 255);
static_assert(widenBits(1, 6) == 5 && widenBits(63, 6) == 255);
static_assert(widenBits(1, 1) == 255 && widenBits(5, 4) == 85 && widenBits(2, 2) == 170);
static_assert(nearest8From16(0x8080) == 128 && nearest8From16(0xFFFF) == 255 && nearest8From16(128) == 0);
// Words into R, G, B pixels (a PNG row).
void rgb565ToRgbRow(const std::uint8_t* in, std::uint8_t* out, unsigned width);
// Words into B, G, R pixels, or B, G, R, A ones (opaque) with outBytes 4.
void rgb565ToBgrRow(const std::uint8_t* in, std::uint8_t* out, unsigned width, unsigned outBytes);
// B, G, R pixels of inBytes bytes (3, or 4 with the alpha ignored) into words.
void bgrToRgb565Row(const std::uint8_t* in, std::uint8_t* out, unsigned width, unsigned inBytes);

}  // namespace korvanel::pixels
