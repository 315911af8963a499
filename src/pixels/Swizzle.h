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

}  // namespace korvanel::pixels
