// Void and cluster on a 64 x 64 torus (VoidAndCluster.h).
#include "reduce/VoidAndCluster.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reduce/SrgbLinear.h"

namespace korvanel::reduce {
namespace {

constexpr int kSide = kVoidAndClusterSide;
constexpr int kCells = kSide * kSide;
constexpr int kHalf = kSide / 2;

// The filter's weight for toroidal offsets (dx, dy), each 0 to 32.
struct Filter {
  std::int64_t weight[kHalf + 1][kHalf + 1] = {};
};

constexpr Filter makeFilter() {
  Filter f{};
  for (int dy = 0; dy <= kHalf; ++dy) {
    for (int dx = 0; dx <= kHalf; ++dx) {
      // Beyond a distance of 20 the weight rounds to 0 (e^-20 * 2^24 < 0.5):
      // left out, it costs a compiler's constant evaluation nothing.
      const double x = static_cast<double>(dx * dx + dy * dy) / 4.5;
      if (x > 20.0) continue;
      const double e = srgb::expOf(-x);
      f.weight[dy][dx] = static_cast<std::int64_t>(e * 16777216.0 + 0.5);
    }
  }
  return f;
}

constexpr Filter kFilter = makeFilter();

static_assert(kFilter.weight[0][0] == 16777216 && kFilter.weight[0][1] == 13434144);

int toroidal(int d) {
  d = d < 0 ? -d : d;
  return d > kHalf ? kSide - d : d;
}

// The points and their filtered energy at every cell.
struct Pattern {
  std::vector<std::uint8_t> point = std::vector<std::uint8_t>(kCells, 0);
  std::vector<std::int64_t> energy = std::vector<std::int64_t>(kCells, 0);

  void set(int cell, bool on) {
    point[static_cast<std::size_t>(cell)] = on ? 1 : 0;
    const int cx = cell % kSide, cy = cell / kSide;
    for (int y = 0; y < kSide; ++y) {
      const std::int64_t* row = kFilter.weight[toroidal(y - cy)];
      std::int64_t* e = energy.data() + static_cast<std::size_t>(y) * kSide;
      for (int x = 0; x < kSide; ++x) e[x] += on ? row[toroidal(x - cx)] : -row[toroidal(x - cx)];
    }
  }

  // The point of highest energy, or the empty cell of lowest energy; the
  // first in row order on a tie.
  int tightestCluster() const {
    int best = -1;
    for (int i = 0; i < kCells; ++i) {
      if (point[static_cast<std::size_t>(i)] != 0 &&
          (best < 0 || energy[static_cast<std::size_t>(i)] > energy[static_cast<std::size_t>(best)])) {
        best = i;
      }
    }
    return best;
  }
  int largestVoid() const {
    int best = -1;
    for (int i = 0; i < kCells; ++i) {
      if (point[static_cast<std::size_t>(i)] == 0 &&
          (best < 0 || energy[static_cast<std::size_t>(i)] < energy[static_cast<std::size_t>(best)])) {
        best = i;
      }
    }
    return best;
  }
};

}  // namespace

std::vector<std::uint16_t> makeVoidAndClusterTile() {
  Pattern initial;
  std::uint32_t state = 0x4B6F7276;
  int points = 0;
  while (points < kCells / 10) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const int cell = static_cast<int>(state % kCells);
    if (initial.point[static_cast<std::size_t>(cell)] != 0) continue;
    initial.set(cell, true);
    ++points;
  }
  for (;;) {
    const int cluster = initial.tightestCluster();
    initial.set(cluster, false);
    const int hole = initial.largestVoid();
    initial.set(hole, true);
    if (hole == cluster) break;
  }

  std::vector<std::uint16_t> rank(kCells, 0);
  Pattern fewer = initial;
  for (int r = points - 1; r >= 0; --r) {
    const int cluster = fewer.tightestCluster();
    fewer.set(cluster, false);
    rank[static_cast<std::size_t>(cluster)] = static_cast<std::uint16_t>(r);
  }
  Pattern more = initial;
  for (int r = points; r < kCells; ++r) {
    const int hole = more.largestVoid();
    more.set(hole, true);
    rank[static_cast<std::size_t>(hole)] = static_cast<std::uint16_t>(r);
  }
  return rank;
}

}  // namespace korvanel::reduce
