// PNG row filters for the encoder: each of the five types applied to one row,
// with the usual cost of the result for choosing among them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvanel::platform {

// Filters one row of n bytes into out (the filter type byte first, then n
// bytes) and returns its cost: the sum of the filtered bytes taken as signed
// magnitudes. cur and prev point at the row's first byte and at the one above
// it, and both have bpp readable zero bytes before them, so the left
// neighbour of the first pixel reads as zero, as the format defines.
using RowFilterFunction = std::uint64_t (*)(int type, const std::uint8_t* cur, const std::uint8_t* prev,
                                            std::size_t n, unsigned bpp, std::uint8_t* out);

// One byte at a time: the definition.
std::uint64_t filterRowPlain(int type, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                             unsigned bpp, std::uint8_t* out);

// The fastest form this processor runs (the same bytes and cost).
RowFilterFunction rowFilter();

// The SSSE3 form, or null where the processor or the build has none.
RowFilterFunction rowFilterSsse3();

// SUB alone, without the cost.
void subFilterRow(const std::uint8_t* cur, std::size_t n, unsigned bpp, std::uint8_t* out);

}  // namespace korvanel::platform
