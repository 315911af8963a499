// The accurate (linear-light) and nearest passes.
#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reduce/Dither.h"

namespace korvanel::reduce {
namespace {

// ---- sRGB decoding at compile time ----
//
// The tables below are worked out by the compiler in plain IEEE double
// arithmetic (no library calls) and rounded to integers, so every build on
// every machine holds the same numbers and the passes are exact integer code.

constexpr double kLn2 = 0.69314718055994530942;

// ln(x) for x > 0: x = m * 2^e with m in [1, 2), ln m = 2 atanh((m - 1) / (m + 1)).
constexpr double logOf(double x) {
  int e = 0;
  while (x >= 2.0) {
    x /= 2.0;
    ++e;
  }
  while (x < 1.0) {
    x *= 2.0;
    --e;
  }
  const double z = (x - 1.0) / (x + 1.0);
  const double z2 = z * z;
  double term = z;
  double sum = 0.0;
  for (int n = 1; n < 60; n += 2) {
    sum += term / n;
    term *= z2;
  }
  return 2.0 * sum + e * kLn2;
}

// e^y: y = n ln 2 + r with r in [0, ln 2), e^r by its series.
constexpr double expOf(double y) {
  int n = 0;
  while (y < 0.0) {
    y += kLn2;
    --n;
  }
  while (y >= kLn2) {
    y -= kLn2;
    ++n;
  }
  double term = 1.0;
  double sum = 1.0;
  for (int i = 1; i < 30; ++i) {
    term *= y / i;
    sum += term;
  }
  for (; n > 0; --n) sum *= 2.0;
  for (; n < 0; ++n) sum /= 2.0;
  return sum;
}

// The sRGB transfer function, decoding: code value c in [0, 1] to linear light.
constexpr double srgbToLinear(double c) {
  if (c <= 0.04045) return c / 12.92;
  return expOf(2.4 * logOf((c + 0.055) / 1.055));
}

// Linear light in fixed point: 1.0 is 2^20. Level spacing in linear light is
// at least 1288 units (6-bit green, next to black), above one bucket (below).
constexpr int kOneShift = 20;
constexpr std::int32_t kOne = std::int32_t{1} << kOneShift;

constexpr std::int32_t toFixed(double linear) { return static_cast<std::int32_t>(linear * kOne + 0.5); }

// The quantiser of one channel width: the linear value of every level and how
// to find the nearest level of a linear value.
//
// Linear values fall into buckets of 2^Shift. Adjacent midpoints between
// levels are further apart than a bucket (level spacing is at least 2618
// units for 5 bits and 1288 for 6, next to black), so within a bucket the
// nearest level is one of two, told apart by one comparison. Each bucket holds
// all it takes, so finding the level costs one load after the index.
template <int Max, int Shift>
struct Levels {
  static constexpr int kShift = Shift;
  struct Bucket {
    std::int32_t mid;   // values at or above it take the upper level
    std::int32_t lower;  // the linear value of the lower level
    std::int32_t upper;  // and of the upper one
    std::int32_t k;      // the lower level's number
  };
  static constexpr std::size_t kBuckets = (std::size_t{1} << (kOneShift - Shift)) + 1;
  Bucket bucket[kBuckets] = {};
  std::int32_t level[std::size_t{Max} + 1] = {};
  // The 8-bit widening of each level: ceil(k * 255 / Max).
  std::uint8_t widened[std::size_t{Max} + 1] = {};
};

template <int Max, int Shift>
constexpr Levels<Max, Shift> makeLevels() {
  Levels<Max, Shift> t{};
  for (int k = 0; k <= Max; ++k) {
    t.level[k] = toFixed(srgbToLinear(static_cast<double>(k) / Max));
    t.widened[k] = static_cast<std::uint8_t>((k * 255 + Max - 1) / Max);
  }
  std::int32_t mid[std::size_t{Max} + 1] = {};
  for (int k = 0; k < Max; ++k) mid[k] = (t.level[k] + t.level[k + 1] + 1) / 2;
  mid[Max] = INT32_MAX;
  int k = 0;
  for (int b = 0; b <= (kOne >> Shift); ++b) {
    while (k < Max && (b << Shift) >= mid[k]) ++k;
    t.bucket[b] = {mid[k], t.level[k], t.level[std::min(k + 1, Max)], k};
  }
  return t;
}

struct LinearTables {
  std::int32_t linear[256] = {};
  Levels<31, 11> five;
  Levels<63, 10> six;
};

constexpr LinearTables makeLinearTables() {
  LinearTables t{};
  for (int v = 0; v < 256; ++v) t.linear[v] = toFixed(srgbToLinear(v / 255.0));
  t.five = makeLevels<31, 11>();
  t.six = makeLevels<63, 10>();
  return t;
}

constexpr LinearTables kLinear = makeLinearTables();

static_assert(kLinear.linear[0] == 0 && kLinear.linear[255] == kOne);
static_assert(kLinear.linear[1] == 318);           // 1 / 255 / 12.92
static_assert(kLinear.linear[128] == 226346);      // 0.21586 of full light
static_assert(kLinear.five.level[1] == 2618 && kLinear.six.level[1] == 1288);
static_assert(kLinear.five.widened[1] == 9 && kLinear.five.widened[30] == 247 && kLinear.six.widened[1] == 5);

// The nearest level of v (any value; outside 0 - 1.0 the end levels) and the
// error v minus its linear value.
template <typename L>
inline int nearestLevel(const L& t, std::int32_t v, std::int32_t& error) {
  const std::int32_t c = std::clamp(v, 0, kOne);
  const typename L::Bucket& b = t.bucket[c >> L::kShift];
  const bool up = c >= b.mid;
  error = v - (up ? b.upper : b.lower);
  return b.k + up;
}

// Reduces one channel of one pixel: v is its linear value plus the carried
// error. Returns the level. The error's shares go to the next pixel (ahead)
// and to the three slots below (3/16 behind, 5/16 under, 1/16 beyond), in
// memory, off the chain from one pixel to the next.
template <bool LastRow, typename L>
inline int reduceChannel(const L& t, std::int32_t v, std::int32_t& ahead, std::int32_t* behind,
                         std::int32_t* under, std::int32_t* beyond) {
  std::int32_t e;
  const int k = nearestLevel(t, v, e);
  if constexpr (LastRow) {
    ahead = e;
  } else {
    // Floored shares (arithmetic shifts); the 1/16 share takes what is left,
    // so the four add up to e exactly.
    const std::int32_t s7 = (e * 7) >> 4;
    const std::int32_t s3 = (e * 3) >> 4;
    const std::int32_t s5 = (e * 5) >> 4;
    *behind += s3;
    *under += s5;
    *beyond = e - s7 - s3 - s5;  // the first share this slot gets
    ahead = s7;
  }
  return k;
}

// One row in direction Dir. above and below hold three slots a pixel (pixel
// x at 3 * (x + 1)) with a spare pixel at each end: the errors carried into
// this row, and those it hands to the next.
template <int Dir, bool LastRow>
void accurateRow(std::uint8_t* px, std::uint16_t* outRow, const std::int32_t* above, std::int32_t* below,
                 int width) {
  const int start = Dir > 0 ? 0 : width - 1;
  const int stop = Dir > 0 ? width : -1;
  std::int32_t aheadR = 0, aheadG = 0, aheadB = 0;
  std::int32_t* startSlot = below + 3 * static_cast<std::ptrdiff_t>(start + 1);
  if constexpr (!LastRow) {
    for (int c = 0; c < 3; ++c) startSlot[c] = startSlot[c - 3 * Dir] = 0;
  }
  for (int x = start; x != stop; x += Dir) {
    std::uint8_t* p = px + 3 * static_cast<std::size_t>(x);
    const std::size_t s = 3 * static_cast<std::size_t>(x + 1);
    std::int32_t* under = below + s;
    const int r = reduceChannel<LastRow>(kLinear.five, kLinear.linear[p[0]] + above[s] + aheadR, aheadR,
                                         under - 3 * Dir, under, under + 3 * Dir);
    const int g = reduceChannel<LastRow>(kLinear.six, kLinear.linear[p[1]] + above[s + 1] + aheadG, aheadG,
                                         under - 3 * Dir + 1, under + 1, under + 3 * Dir + 1);
    const int b = reduceChannel<LastRow>(kLinear.five, kLinear.linear[p[2]] + above[s + 2] + aheadB, aheadB,
                                         under - 3 * Dir + 2, under + 2, under + 3 * Dir + 2);
    p[0] = kLinear.five.widened[r];
    p[1] = kLinear.six.widened[g];
    p[2] = kLinear.five.widened[b];
    outRow[x] = static_cast<std::uint16_t>(r << 11 | g << 5 | b);
  }
  if constexpr (!LastRow) {
    // Past the ends of the row: the last pixel's 7/16 share and the spare
    // slot beyond it (its 1/16) go below it; the spare slot before the first
    // pixel (its 3/16) goes below that one.
    const int end = stop - Dir;
    std::int32_t* endSlot = below + 3 * static_cast<std::ptrdiff_t>(end + 1);
    const std::int32_t ahead[3] = {aheadR, aheadG, aheadB};
    for (int c = 0; c < 3; ++c) {
      endSlot[c] += ahead[c] + endSlot[c + 3 * Dir];
      startSlot[c] += startSlot[c - 3 * Dir];
    }
  }
}

}  // namespace

void ditherToR5G6B5Accurate(Image24& working, Image16& out) {
  const int width = working.width;
  const int height = working.height;
  if (width <= 0 || height <= 0) return;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  const std::size_t outWords = static_cast<std::size_t>(out.stride / 2);
  const std::size_t slots = 3 * (static_cast<std::size_t>(width) + 2);
  // The errors carried into the current row and into the next. Bounded by a
  // few levels' spacing, far from the limits of 32 bits.
  std::vector<std::int32_t> above(slots, 0);
  std::vector<std::int32_t> below(slots, 0);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = working.pixels.get() + static_cast<std::size_t>(y) * rowBytes;
    std::uint16_t* outRow = out.pixels.get() + static_cast<std::size_t>(y) * outWords;
    const bool last = y + 1 == height;
    const bool forward = y % 2 == 0;
    if (last) {
      if (forward) {
        accurateRow<1, true>(row, outRow, above.data(), below.data(), width);
      } else {
        accurateRow<-1, true>(row, outRow, above.data(), below.data(), width);
      }
    } else if (forward) {
      accurateRow<1, false>(row, outRow, above.data(), below.data(), width);
    } else {
      accurateRow<-1, false>(row, outRow, above.data(), below.data(), width);
    }
    above.swap(below);
  }
}

void reduceToR5G6B5Nearest(Image24& working, Image16& out) {
  // Nearest level of each 8-bit value: round(v * max / 255). No value lies
  // halfway between two levels (255 is odd), so the rounding has no ties.
  struct NearestTables {
    std::uint8_t five[256];
    std::uint8_t six[256];
  };
  static constexpr NearestTables kNearest = [] {
    NearestTables t{};
    for (int v = 0; v < 256; ++v) {
      t.five[v] = static_cast<std::uint8_t>((v * 31 * 2 + 255) / 510);
      t.six[v] = static_cast<std::uint8_t>((v * 63 * 2 + 255) / 510);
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
      const int r = kNearest.five[p[0]];
      const int g = kNearest.six[p[1]];
      const int b = kNearest.five[p[2]];
      outRow[x] = static_cast<std::uint16_t>(r << 11 | g << 5 | b);
      p[0] = kLinear.five.widened[r];
      p[1] = kLinear.six.widened[g];
      p[2] = kLinear.five.widened[b];
    }
  }
}

}  // namespace korvanel::reduce
