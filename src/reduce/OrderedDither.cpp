// The ordered and blue-noise passes: a threshold map applied in linear light
// (Dither.h).
#include <cstddef>
#include <cstdint>

#include "pixels/Swizzle.h"
#include "reduce/BlueNoiseTile.h"
#include "reduce/Dither.h"
#include "reduce/SrgbLinear.h"

namespace korvanel::reduce {
namespace {

constexpr int kSide = 16;
constexpr int kRanks = kSide * kSide;

// The Bayer map of side 16: M(2n) = [4M(n), 4M(n) + 2; 4M(n) + 3, 4M(n) + 1],
// from M(1) = 0. Every rank 0-255 appears once, and the first n ranks of any
// count n are spread as evenly over the tile as a square grid allows.
struct RankMap {
  std::uint8_t rank[kSide][kSide] = {};
};

constexpr RankMap makeRankMap() {
  RankMap m{};
  for (int side = 1; side < kSide; side *= 2) {
    for (int y = side - 1; y >= 0; --y) {
      for (int x = side - 1; x >= 0; --x) {
        const int r = 4 * m.rank[y][x];
        m.rank[y][x] = static_cast<std::uint8_t>(r);
        m.rank[y][x + side] = static_cast<std::uint8_t>(r + 2);
        m.rank[y + side][x] = static_cast<std::uint8_t>(r + 3);
        m.rank[y + side][x + side] = static_cast<std::uint8_t>(r + 1);
      }
    }
  }
  return m;
}

constexpr RankMap kMap = makeRankMap();

static_assert(kMap.rank[0][0] == 0 && kMap.rank[0][1] == 128 && kMap.rank[1][1] == 64 && kMap.rank[1][0] == 192);

// The blue-noise tile's 4096 ranks in 256 steps of 16 cells: a place of n
// 256ths takes the upper level at 16 n cells of the tile, as in the Bayer map.
constexpr int kBlueSide = 64;

struct BlueMap {
  std::uint8_t rank[kBlueSide][kBlueSide] = {};
};

constexpr BlueMap makeBlueMap() {
  BlueMap m{};
  for (int i = 0; i < kBlueSide * kBlueSide; ++i) {
    m.rank[i / kBlueSide][i % kBlueSide] = static_cast<std::uint8_t>(kBlueNoiseTile[i] >> 4);
  }
  return m;
}

constexpr BlueMap kBlueMap = makeBlueMap();

// For each 8-bit value of one channel width: the level below it in linear
// light (level k having the light of the code value k / max, as the panel
// shows it) and how many of the 256 ranks take the level above, the value's
// place between the two in linear light rounded to 1/256. A value that rounds
// to the upper level itself takes it everywhere. Over a tile the mean light
// of a flat value is then within 1/512 of a level's spacing of its own.
// A value that is a level as 8-bit pictures store it (widenField: what our
// own outputs and any other 565 picture hold, a little above the level's
// light) takes that level everywhere, so a picture already at the levels
// comes through as its words.
struct Step {
  std::uint8_t level;
  std::uint8_t upper;  // ranks below this take level + 1
};

struct OrderedTables {
  Step five[256] = {};
  Step six[256] = {};
};

constexpr void fillSteps(Step (&steps)[256], int max) {
  double level[64] = {};
  for (int k = 0; k <= max; ++k) level[k] = srgb::srgbToLinear(static_cast<double>(k) / max);
  for (int v = 0; v < 256; ++v) {
    const double light = srgb::srgbToLinear(v / 255.0);
    int k = 0;
    while (k < max && level[k + 1] <= light) ++k;
    int upper = 0;
    if (k < max) {
      const double place = (light - level[k]) / (level[k + 1] - level[k]);
      upper = static_cast<int>(place * kRanks + 0.5);
    }
    if (upper == kRanks) {
      ++k;
      upper = 0;
    }
    steps[v] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(upper)};
  }
  for (int k = 0; k <= max; ++k) {
    steps[pixels::widenField(static_cast<unsigned>(k), static_cast<unsigned>(max))] = {static_cast<std::uint8_t>(k), 0};
  }
}

constexpr OrderedTables makeOrderedTables() {
  OrderedTables t{};
  fillSteps(t.five, 31);
  fillSteps(t.six, 63);
  return t;
}

constexpr OrderedTables kOrdered = makeOrderedTables();

// Black and white are levels and stay flat; 128 (0.2159 of full light) lies
// between 5-bit levels 15 (0.1994) and 16 (0.2293), 0.551 of the way up.
static_assert(kOrdered.five[0].level == 0 && kOrdered.five[0].upper == 0);
static_assert(kOrdered.five[255].level == 31 && kOrdered.five[255].upper == 0);
static_assert(kOrdered.six[255].level == 63 && kOrdered.six[255].upper == 0);
static_assert(kOrdered.five[128].level == 15 && kOrdered.five[128].upper == 141);
static_assert(kOrdered.five[9].level == 1 && kOrdered.five[9].upper == 0);
static_assert(kOrdered.six[130].level == 32 && kOrdered.six[130].upper == 0);

// The pass over a square map of Side cells a side, repeated from the image's
// top-left corner.
template <std::size_t Side>
void thresholdPass(const std::uint8_t (&map)[Side][Side], Image24& working, Image16& out) {
  const int width = working.width;
  const int height = working.height;
  if (width <= 0 || height <= 0) return;
  const std::size_t outWords = static_cast<std::size_t>(out.stride / 2);
  std::uint8_t* p = working.pixels.get();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* ranks = map[static_cast<std::size_t>(y) % Side];
    std::uint16_t* outRow = out.pixels.get() + static_cast<std::size_t>(y) * outWords;
    for (unsigned x = 0; x < static_cast<unsigned>(width); ++x, p += 3) {
      const unsigned rank = ranks[x % Side];
      const Step& sr = kOrdered.five[p[0]];
      const Step& sg = kOrdered.six[p[1]];
      const Step& sb = kOrdered.five[p[2]];
      const unsigned r = sr.level + (rank < sr.upper ? 1u : 0u);
      const unsigned g = sg.level + (rank < sg.upper ? 1u : 0u);
      const unsigned b = sb.level + (rank < sb.upper ? 1u : 0u);
      outRow[x] = static_cast<std::uint16_t>(r << 11 | g << 5 | b);
    }
    // The levels widened into the working row from the words, in one
    // vectorised step: a third faster than widening each channel here.
    pixels::rgb565ToRgbRow(reinterpret_cast<const std::uint8_t*>(outRow), p - 3 * static_cast<std::size_t>(width),
                           static_cast<unsigned>(width));
  }
}

}  // namespace

void ditherToR5G6B5Ordered(Image24& working, Image16& out) { thresholdPass(kMap.rank, working, out); }

void ditherToR5G6B5BlueNoise(Image24& working, Image16& out) { thresholdPass(kBlueMap.rank, working, out); }

}  // namespace korvanel::reduce
