// Writes src/reduce/BlueNoiseTile.h, the tile of the blue-noise pass, from the
// method that makes it (reduce/VoidAndCluster.h):
//   build/release/bench/blue_noise_tile > src/reduce/BlueNoiseTile.h
// tests/reduce checks that the shipped tile is what the method makes.
#include <cstdio>
#include <vector>

#include "reduce/VoidAndCluster.h"

int main() {
  const std::vector<std::uint16_t> tile = korvanel::reduce::makeVoidAndClusterTile();
  std::printf(
      "// The 64 x 64 threshold tile of the blue-noise pass: the rank 0-4095 of every cell, row by\n"
      "// row. Made by bench/blue_noise_tile with the method in VoidAndCluster.h; do not edit.\n"
      "#pragma once\n\n#include <cstdint>\n\nnamespace korvanel::reduce {\n\n"
      "// clang-format off\n"
      "inline constexpr std::uint16_t kBlueNoiseTile[64 * 64] = {\n");
  for (std::size_t i = 0; i < tile.size(); ++i) {
    std::printf("%s%u,%s", i % 16 == 0 ? "    " : " ", static_cast<unsigned>(tile[i]), i % 16 == 15 ? "\n" : "");
  }
  std::printf("};\n// clang-format on\n\n}  // namespace korvanel::reduce\n");
  return 0;
}
