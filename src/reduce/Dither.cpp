#include "reduce/Dither.h"

namespace korvanel::reduce {

void ditherToR5G6B5Plain(Image24& working, Image16& out) {
  struct Neighbour {
    int dx, dy, weight;
  };
  static constexpr Neighbour kKernel[] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
  for (int y = 0; y < working.height; ++y) {
    for (int x = 0; x < working.width; ++x) {
      int r, g, b;
      working.getPixel(x, y, r, g, b);
      out.setPixel(x, y, r, g, b);
      int r1, g1, b1;
      out.getPixel(x, y, r1, g1, b1);
      // Truncating packing never expands above the packed value, so these
      // differences are never negative.
      const int eR = r > r1 ? r - r1 : r1 - r;
      const int eG = g > g1 ? g - g1 : g1 - g;
      const int eB = b > b1 ? b - b1 : b1 - b;
      for (const Neighbour& n : kKernel) {
        int nr, ng, nb;
        working.getPixel(x + n.dx, y + n.dy, nr, ng, nb);
        working.setPixel(x + n.dx, y + n.dy, nr + eR * n.weight / 16, ng + eG * n.weight / 16,
                         nb + eB * n.weight / 16);
      }
    }
  }
}

void ditherToR5G6B5(Image24& working, Image16& out) { ditherToR5G6B5Plain(working, out); }

}  // namespace korvanel::reduce
