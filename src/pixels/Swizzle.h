// Rows of pixels from one byte order into another, with the SIMD paths in one
// place: every caller asks for a row function once and calls it for each row.
#pragma once

#include <cstdint>

namespace korvanel::pixels {

using RowFunction = void (*)(const std::uint8_t* in, std::uint8_t* out, unsigned width);

// Three-byte pixels with their first and third byte swapped: B, G, R into
// R, G, B and back. in and out must not overlap.
void swapRgb24RowPlain(const std::uint8_t* in, std::uint8_t* out, unsigned width);
// The fastest form this processor runs.
RowFunction swapRgb24Row();
// The SSSE3 form, or null where the processor or the build has none.
RowFunction swapRgb24RowSsse3();

// Four-byte pixels with their first and third byte swapped (B, G, R, A into
// R, G, B, A and back).
void swapRgba32Row(const std::uint8_t* in, std::uint8_t* out, unsigned width);
// Three-byte pixels swapped as above into the first three bytes of four-byte
// ones, whose fourth byte (alpha) is left as it was.
void swapRgb24IntoRgba32Row(const std::uint8_t* in, std::uint8_t* out, unsigned width);

// B, G, R, A pixels into B, G, R (alpha dropped), and back: keepAlpha leaves
// each pixel's fourth byte as it was, otherwise it becomes 255 (opaque).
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
// One field k of at most max (31 or 63) widened to 8 bits.
constexpr std::uint8_t widenField(unsigned k, unsigned max) {
  return static_cast<std::uint8_t>((k * 255 + max - 1) / max);
}
// Words into R, G, B pixels (a PNG row).
void rgb565ToRgbRow(const std::uint8_t* in, std::uint8_t* out, unsigned width);
// Words into B, G, R pixels, or B, G, R, A ones (opaque) with outBytes 4.
void rgb565ToBgrRow(const std::uint8_t* in, std::uint8_t* out, unsigned width, unsigned outBytes);
// B, G, R pixels of inBytes bytes (3, or 4 with the alpha ignored) into words.
void bgrToRgb565Row(const std::uint8_t* in, std::uint8_t* out, unsigned width, unsigned inBytes);

}  // namespace korvanel::pixels
