// The method that made the blue-noise tile of the blue-noise pass
// (BlueNoiseTile.h), kept so that the tile can be made again and checked.
//
// Void and cluster (R. Ulichney, "The void-and-cluster method for dither
// array generation", 1993) on a 64 x 64 torus with a Gaussian filter of
// sigma 1.5 pixels:
//  1. An initial pattern of 409 points (a tenth of the cells), at cells drawn
//     by xorshift32 from seed 0x4B6F7276, repeated draws skipped.
//  2. Until the largest void is the cell just taken from the tightest cluster:
//     the point of the tightest cluster (the point of highest filtered energy)
//     moves to the largest void (the empty cell of lowest energy).
//  3. From that pattern, its points are taken away tightest cluster first,
//     ranks 408 down to 0; from it again, empty cells are filled largest void
//     first, ranks 409 up to 4095.
// The filter's weights are round(2^24 exp(-d^2 / 4.5)) for toroidal
// distances d, worked out at compile time in plain double arithmetic, and the
// energies are sums of them in 64-bit integers; ties go to the lowest index
// (row by row). So the tile is the same bits on every machine.
#pragma once

#include <cstdint>
#include <vector>

namespace korvanel::reduce {

constexpr int kVoidAndClusterSide = 64;

// The ranks 0-4095 of the cells, row by row.
std::vector<std::uint16_t> makeVoidAndClusterTile();

}  // namespace korvanel::reduce
