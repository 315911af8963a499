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
constexpr int kBucketShift = 10;
constexpr int kBuckets = (kOne >> kBucketShift) + 1;

constexpr std::int32_t toFixed(double linear) { return static_cast<std::int32_t>(linear * kOne + 0.5); }

// The quantiser of one channel width: the linear value of every level and how
// to find the nearest level of a linear value.
template <int Max>
struct Levels {
  std::int32_t level[Max + 1] = {};
  // Values at or above mid[k] are nearer level k + 1 than level k.
  std::int32_t mid[Max + 1] = {};
  // The nearest level at the start of each bucket of 2^kBucketShift values.
  // Midpoints are further apart than a bucket, so within a bucket the nearest
  // level is that one or the next.
  std::uint8_t bucket[kBuckets] = {};
  // The 8-bit widening of each level: ceil(k * 255 / Max).
  std::uint8_t widened[Max + 1] = {};
};

template <int Max>
constexpr Levels<Max> makeLevels() {
  Levels<Max> t{};
  for (int k = 0; k <= Max; ++k) {
    t.level[k] = toFixed(srgbToLinear(static_cast<double>(k) / Max));
    t.widened[k] = static_cast<std::uint8_t>((k * 255 + Max - 1) / Max);
  }
  for (int k = 0; k < Max; ++k) t.mid[k] = (t.level[k] + t.level[k + 1] + 1) / 2;
  t.mid[Max] = INT32_MAX;
  int k = 0;
  for (int b = 0; b < kBuckets; ++b) {
    while (k < Max && (b << kBucketShift) >= t.mid[k]) ++k;
    t.bucket[b] = static_cast<std::uint8_t>(k);
  }
  return t;
}

struct LinearTables {
  std::int32_t linear[256] = {};
  Levels<31> five;
  Levels<63> six;
};

constexpr LinearTables makeLinearTables() {
  LinearTables t{};
  for (int v = 0; v < 256; ++v) t.linear[v] = toFixed(srgbToLinear(v / 255.0));
  t.five = makeLevels<31>();
  t.six = makeLevels<63>();
  return t;
}

constexpr LinearTables kLinear = makeLinearTables();

static_assert(kLinear.linear[0] == 0 && kLinear.linear[255] == kOne);
static_assert(kLinear.linear[1] == 318);           // 1 / 255 / 12.92
static_assert(kLinear.linear[128] == 226346);      // 0.21586 of full light
static_assert(kLinear.five.level[1] == 2618 && kLinear.six.level[1] == 1288);
static_assert(kLinear.five.widened[1] == 9 && kLinear.five.widened[30] == 247 && kLinear.six.widened[1] == 5);

// The nearest level of v (any value; outside 0 - 1.0 the end levels).
template <int Max>
inline int nearestLevel(const Levels<Max>& t, std::int32_t v) {
  const std::int32_t c = std::clamp(v, 0, kOne);
  const int k = t.bucket[c >> kBucketShift];
  return k + (c >= t.mid[k] ? 1 : 0);
}

// Error slots: three per pixel, with one spare pixel on each side of the row
// (slot of pixel x at 3 * (x + 1)), so the kernel never needs a test inside
// the row; the spares are folded into the end pixels afterwards.
template <int Dir, bool LastRow>
void accurateRow(std::uint8_t* px, std::uint16_t* outRow, const std::int32_t* above, std::int32_t* below,
                 int width) {
  const int start = Dir > 0 ? 0 : width - 1;
  std::int32_t carry[3] = {0, 0, 0};
  for (int i = 0, x = start; i < width; ++i, x += Dir) {
    std::uint8_t* p = px + 3 * static_cast<std::size_t>(x);
    const std::size_t s = 3 * static_cast<std::size_t>(x + 1);
    unsigned word = 0;
    for (int c = 0; c < 3; ++c) {
      const std::int32_t v = kLinear.linear[p[c]] + above[s + c] + carry[c];
      int k;
      std::int32_t e;
      if (c == 1) {
        k = nearestLevel(kLinear.six, v);
        e = v - kLinear.six.level[k];
        p[c] = kLinear.six.widened[k];
        word |= static_cast<unsigned>(k) << 5;
      } else {
        k = nearestLevel(kLinear.five, v);
        e = v - kLinear.five.level[k];
        p[c] = kLinear.five.widened[k];
        word |= static_cast<unsigned>(k) << (c == 0 ? 11 : 0);
      }
      if constexpr (LastRow) {
        carry[c] = e;
      } else {
        // Floored shares (arithmetic shifts); the 1/16 share takes what is
        // left, so the four add up to e exactly.
        const std::int32_t s7 = (e * 7) >> 4;
        const std::int32_t s3 = (e * 3) >> 4;
        const std::int32_t s5 = (e * 5) >> 4;
        carry[c] = s7;
        below[s - 3 * Dir + c] += s3;
        below[s + c] += s5;
        below[s + 3 * Dir + c] += e - s7 - s3 - s5;
      }
    }
    outRow[x] = static_cast<std::uint16_t>(word);
  }
  if constexpr (!LastRow) {
    // Past the end of the row: the carry and the spare slots go to the pixels
    // below the two ends.
    const std::size_t first = 3;
    const std::size_t last = 3 * static_cast<std::size_t>(width);
    const std::size_t end = Dir > 0 ? last : first;
    for (int c = 0; c < 3; ++c) {
      below[end + c] += carry[c];
      below[first + c] += below[c];
      below[last + c] += below[last + 3 + c];
      below[c] = 0;
      below[last + 3 + c] = 0;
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
  // The errors carried into the current row and into the next one. Bounded
  // by a few levels' spacing, far from the limits of 32 bits.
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
    std::fill(below.begin(), below.end(), 0);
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
