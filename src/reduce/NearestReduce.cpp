// The nearest pass: every channel to its nearest level, no diffusion (Dither.h).
#include <cstddef>
#include <cstdint>

#include "pixels/Swizzle.h"
#include "reduce/Dither.h"

namespace korvanel::reduce {

void reduceToR5G6B5Nearest(Image24& working, Image16& out) {
  // Nearest level of each 8-bit value: round(v * max / 255). No value lies
  // halfway between two levels (255 is odd), so the rounding has no ties.
  // Beside it, that level widened back to 8 bits.
  struct NearestTables {
    std::uint8_t five[256];
    std::uint8_t six[256];
    std::uint8_t fiveWidened[256];
    std::uint8_t sixWidened[256];
  };
  static constexpr NearestTables kNearest = [] {
    NearestTables t{};
    for (unsigned v = 0; v < 256; ++v) {
      t.five[v] = static_cast<std::uint8_t>((v * 31 * 2 + 255) / 510);
      t.six[v] = static_cast<std::uint8_t>((v * 63 * 2 + 255) / 510);
      t.fiveWidened[v] = pixels::widenField(t.five[v], 31);
      t.sixWidened[v] = pixels::widenField(t.six[v], 63);
    }
    return t;
  }();
  const int width = working.width;
  const int height = working.height;
  if (width <= 0 || height <= 0) return;
  const std::size_t outWords = static_cast<std::size_t>(out.stride / 2);
  std::uint8_t* p = working.pixels.get();
  for (int y = 0; y < height; ++y) {
    std::uint16_t* outRow = out.pixels.get() + static_cast<std::size_t>(y) * outWords;
    for (int x = 0; x < width; ++x, p += 3) {
      const unsigned r = p[0], g = p[1], b = p[2];
      outRow[x] = static_cast<std::uint16_t>(kNearest.five[r] << 11 | kNearest.six[g] << 5 | kNearest.five[b]);
      p[0] = kNearest.fiveWidened[r];
      p[1] = kNearest.sixWidened[g];
      p[2] = kNearest.fiveWidened[b];
    }
  }
}

}  // namespace korvanel::reduce
