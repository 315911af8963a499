// The accurate pass: Floyd-Steinberg in linear light (Dither.h).
#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixels/Swizzle.h"
#include "reduce/Dither.h"
#include "reduce/SrgbLinear.h"

namespace korvanel::reduce {
namespace {

using srgb::srgbToLinear;

// Linear light in fixed point: 1.0 is 2^20. Level spacing in linear light is
// at least 1288 units (6-bit green, next to black), above one bucket (below).
constexpr int kOneShift = 20;
constexpr std::int32_t kOne = std::int32_t{1} << kOneShift;

constexpr std::int32_t toFixed(double linear) { return static_cast<std::int32_t>(linear * kOne + 0.5); }

// Values on the chain from pixel to pixel are kept biased by kBias, so that
// the small negative values next to black index the tables like any other.
// The errors stay within a small fraction of full light (each pixel passes on
// at most its own error, which is below half the widest level spacing unless
// the pixel is beyond black or white); values further out than kBias on either
// side still take the end levels, by a slower step.
constexpr std::int32_t kBias = kOne / 4;
constexpr std::int32_t kBiasedTop = kOne + 2 * kBias;  // the highest value the tables cover

// The quantiser of one channel width: the linear value of every level and how
// to find the nearest level of a (biased) linear value.
//
// Level k's light is that of the code value k / max, the light a 5- or 6-bit
// panel gives the word, not that of the 8-bit value the level is stored as in
// a file (ceil(k * 255 / max), up to one code value brighter): the error is
// measured against what the display shows.
//
// Biased values fall into buckets of 2^Shift. Adjacent midpoints between
// levels are further apart than a bucket (level spacing is at least 2618
// units for 5 bits and 1288 for 6, next to black), so within a bucket the
// nearest level is one of two, told apart by one comparison. Each bucket holds
// all it takes, so finding the level costs one load after the index. Buckets
// below black and above white all name the end levels.
template <int Max, int Shift>
struct Levels {
  static constexpr int kShift = Shift;
  struct Bucket {
    std::int32_t mid;    // biased values at or above it take the upper level
    std::int32_t lower;  // the biased linear value of the lower level
    std::int32_t upper;  // and of the upper one
    std::int32_t k;      // the lower level's number
  };
  static constexpr std::size_t kBuckets = (std::size_t{kBiasedTop} >> Shift) + 1;
  alignas(64) Bucket bucket[kBuckets] = {};
  std::int32_t level[std::size_t{Max} + 1] = {};  // not biased
};

template <int Max, int Shift>
constexpr Levels<Max, Shift> makeLevels() {
  Levels<Max, Shift> t{};
  for (int k = 0; k <= Max; ++k) t.level[k] = toFixed(srgbToLinear(static_cast<double>(k) / Max));
  std::int32_t mid[std::size_t{Max} + 1] = {};
  for (int k = 0; k < Max; ++k) mid[k] = (t.level[k] + t.level[k + 1] + 1) / 2 + kBias;
  mid[Max] = INT32_MAX;
  int k = 0;
  for (int b = 0; b < static_cast<int>(t.kBuckets); ++b) {
    while (k < Max && (b << Shift) >= mid[k]) ++k;
    t.bucket[b] = {mid[k], t.level[k] + kBias, t.level[std::min(k + 1, Max)] + kBias, k};
  }
  return t;
}

struct LinearTables {
  std::int32_t linear[256] = {};
  std::int32_t biased[256] = {};  // linear + kBias
  Levels<31, 11> five;
  Levels<63, 10> six;
};

constexpr LinearTables makeLinearTables() {
  LinearTables t{};
  for (int v = 0; v < 256; ++v) {
    t.linear[v] = toFixed(srgbToLinear(v / 255.0));
    t.biased[v] = t.linear[v] + kBias;
  }
  t.five = makeLevels<31, 11>();
  t.six = makeLevels<63, 10>();
  return t;
}

constexpr LinearTables kLinear = makeLinearTables();

static_assert(kLinear.linear[0] == 0 && kLinear.linear[255] == kOne);
static_assert(kLinear.linear[1] == 318);       // 1 / 255 / 12.92
static_assert(kLinear.linear[128] == 226346);  // 0.21586 of full light
static_assert(kLinear.five.level[1] == 2618 && kLinear.six.level[1] == 1288);
static_assert(kLinear.five.level[31] == kOne && kLinear.six.level[63] == kOne);
static_assert(kBias % (1 << 11) == 0, "the bias moves values by whole buckets");

// The nearest level of the biased value u (any value; beyond the tables the
// end levels) and the error, u minus the level's biased value.
template <typename L>
inline int nearestLevel(const L& t, std::int32_t u, std::int32_t& error) {
  auto i = static_cast<std::uint32_t>(u);
  if (i > static_cast<std::uint32_t>(kBiasedTop)) [[unlikely]] {
    i = u < 0 ? 0 : static_cast<std::uint32_t>(kBiasedTop);
  }
  const typename L::Bucket& b = t.bucket[i >> L::kShift];
  const bool up = u >= b.mid;
  error = u - (up ? b.upper : b.lower);
  return b.k + up;
}

// The error shares, floored (arithmetic shifts); the 1/16 share takes what is
// left, so the four add up to e exactly.
inline std::int32_t share7(std::int32_t e) { return (e * 7) >> 4; }
inline std::int32_t share3(std::int32_t e) { return (e * 3) >> 4; }
inline std::int32_t share5(std::int32_t e) { return (e * 5) >> 4; }
inline std::int32_t share1(std::int32_t e) { return e - share7(e) - share3(e) - share5(e); }

// Rows keep three slots a pixel (pixel x at 3 * (x + 1)) with a spare pixel,
// always zero, at each end.
inline std::size_t slotOf(int x) { return 3 * (static_cast<std::size_t>(x) + 1); }

// One row in direction Dir: each channel's biased linear value plus the error
// carried from the row above and from the previous pixel becomes its level.
// The row's errors go to errors (for the row below), the words to outRow.
// On the last row the whole error goes to the next pixel. A pad pixel
// (padRow[x] non-zero, when Padded) is padWord: what is carried to it is
// dropped, and it carries nothing on.
template <int Dir, bool LastRow, bool Padded = false>
void accurateRow(const std::uint8_t* __restrict px, std::uint16_t* __restrict outRow,
                 const std::int32_t* __restrict carried, std::int32_t* __restrict errors, int width,
                 const std::uint8_t* padRow = nullptr, std::uint16_t padWord = 0) {
  const int start = Dir > 0 ? 0 : width - 1;
  const int stop = Dir > 0 ? width : -1;
  std::int32_t aheadR = 0, aheadG = 0, aheadB = 0;
  for (int x = start; x != stop; x += Dir) {
    const std::uint8_t* p = px + 3 * static_cast<std::size_t>(x);
    const std::size_t s = slotOf(x);
    if constexpr (Padded) {
      if (padRow[x] != 0) {
        outRow[x] = padWord;
        aheadR = aheadG = aheadB = 0;
        if constexpr (!LastRow) errors[s] = errors[s + 1] = errors[s + 2] = 0;
        continue;
      }
    }
    std::int32_t eR, eG, eB;
    const int r = nearestLevel(kLinear.five, kLinear.biased[p[0]] + carried[s] + aheadR, eR);
    const int g = nearestLevel(kLinear.six, kLinear.biased[p[1]] + carried[s + 1] + aheadG, eG);
    const int b = nearestLevel(kLinear.five, kLinear.biased[p[2]] + carried[s + 2] + aheadB, eB);
    if constexpr (LastRow) {
      aheadR = eR;
      aheadG = eG;
      aheadB = eB;
    } else {
      errors[s] = eR;
      errors[s + 1] = eG;
      errors[s + 2] = eB;
      aheadR = share7(eR);
      aheadG = share7(eG);
      aheadB = share7(eB);
    }
    outRow[x] = static_cast<std::uint16_t>(r << 11 | g << 5 | b);
  }
}

// The errors carried into the row below from the errors of a row visited in
// direction Dir: under each pixel 5/16 of its own error, 3/16 of the error of
// the pixel after it and 1/16 of the one before it. Shares that would fall
// outside the image go below the pixel that made them: the first pixel's 3/16,
// and the last pixel's 7/16 and 1/16.
template <int Dir>
void carryDown(const std::int32_t* __restrict errors, std::int32_t* __restrict carried, int width) {
  const std::size_t n = 3 * static_cast<std::size_t>(width);
  const std::int32_t* e = errors + 3;
  const std::int32_t* after = e + 3 * Dir;
  const std::int32_t* before = e - 3 * Dir;
  std::int32_t* c = carried + 3;
  for (std::size_t i = 0; i < n; ++i) c[i] = share5(e[i]) + share3(after[i]) + share1(before[i]);
  const std::size_t first = slotOf(Dir > 0 ? 0 : width - 1);
  const std::size_t last = slotOf(Dir > 0 ? width - 1 : 0);
  for (std::size_t k = 0; k < 3; ++k) {
    carried[first + k] += share3(errors[first + k]);
    carried[last + k] += share7(errors[last + k]) + share1(errors[last + k]);
  }
}

// ---- Pictures of stored levels ----
//
// A picture whose every channel value is a stored level (ceil(k * 255 / max),
// as Korvanel's own outputs hold) already is a 565 picture: it is taken as the
// words it stores. Diffused, it would drift, for each stored value is a little
// brighter than the light of its level, and converting an output again would
// change it.

// For every 8-bit value, its field in place in the word, or kNotStored.
constexpr std::uint32_t kNotStored = 1u << 16;

struct StoredTables {
  std::uint32_t red[256] = {};
  std::uint32_t green[256] = {};
  std::uint32_t blue[256] = {};
};

constexpr StoredTables makeStoredTables() {
  StoredTables t{};
  for (unsigned v = 0; v < 256; ++v) {
    const unsigned five = v * 31 / 255;
    const unsigned six = v * 63 / 255;
    const bool fiveStored = pixels::widenField(five, 31) == v;
    const bool sixStored = pixels::widenField(six, 63) == v;
    t.red[v] = fiveStored ? five << 11 : kNotStored;
    t.green[v] = sixStored ? six << 5 : kNotStored;
    t.blue[v] = fiveStored ? five : kNotStored;
  }
  return t;
}

constexpr StoredTables kStored = makeStoredTables();

static_assert(kStored.red[255] == 31u << 11 && kStored.green[255] == 63u << 5 && kStored.blue[0] == 0);
static_assert(kStored.red[247] == 30u << 11 && kStored.red[246] == kNotStored && kStored.green[5] == 1u << 5);

// Writes the words of a picture of stored levels into out, row by row, and
// tells whether it was one; at the first row that holds another value it
// stops, and the words written so far are left for the pass to overwrite.
// A photograph stops within its first row.
// Pad pixels (pad non-null and non-zero) are left out: they get their word
// from the caller.
bool takeStoredLevels(const Image24& working, Image16& out, const std::uint8_t* pad = nullptr) {
  const std::size_t rowBytes = static_cast<std::size_t>(working.width) * 3;
  const std::size_t outWords = static_cast<std::size_t>(out.stride / 2);
  for (int y = 0; y < working.height; ++y) {
    const std::uint8_t* p = working.pixels.get() + static_cast<std::size_t>(y) * rowBytes;
    const std::uint8_t* padRow =
        pad == nullptr ? nullptr : pad + static_cast<std::size_t>(y) * static_cast<std::size_t>(working.width);
    std::uint16_t* outRow = out.pixels.get() + static_cast<std::size_t>(y) * outWords;
    std::uint32_t seen = 0;
    for (int x = 0; x < working.width; ++x, p += 3) {
      if (padRow != nullptr && padRow[x] != 0) continue;
      const std::uint32_t word = kStored.red[p[0]] | kStored.green[p[1]] | kStored.blue[p[2]];
      seen |= word;
      outRow[x] = static_cast<std::uint16_t>(word);
    }
    if ((seen & kNotStored) != 0) return false;
  }
  return true;
}

}  // namespace

void ditherToR5G6B5Accurate(Image24& working, Image16& out) { ditherToR5G6B5AccuratePadded(working, out, nullptr, 0); }

namespace {

template <bool Padded>
void accuratePass(Image24& working, Image16& out, const std::uint8_t* pad, std::uint16_t padWord) {
  const int width = working.width;
  const int height = working.height;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  const std::size_t outWords = static_cast<std::size_t>(out.stride / 2);
  const std::size_t slots = slotOf(width + 1);
  // The errors carried into the current row, and the current row's own
  // errors. Bounded by a few levels' spacing, far from the limits of 32 bits.
  std::vector<std::int32_t> carried(slots, 0);
  std::vector<std::int32_t> errors(slots, 0);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = working.pixels.get() + static_cast<std::size_t>(y) * rowBytes;
    std::uint16_t* outRow = out.pixels.get() + static_cast<std::size_t>(y) * outWords;
    const std::uint8_t* padRow = Padded ? pad + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) : nullptr;
    const bool last = y + 1 == height;
    const bool forward = y % 2 == 0;
    if (last) {
      if (forward) {
        accurateRow<1, true, Padded>(row, outRow, carried.data(), errors.data(), width, padRow, padWord);
      } else {
        accurateRow<-1, true, Padded>(row, outRow, carried.data(), errors.data(), width, padRow, padWord);
      }
    } else if (forward) {
      accurateRow<1, false, Padded>(row, outRow, carried.data(), errors.data(), width, padRow, padWord);
      carryDown<1>(errors.data(), carried.data(), width);
    } else {
      accurateRow<-1, false, Padded>(row, outRow, carried.data(), errors.data(), width, padRow, padWord);
      carryDown<-1>(errors.data(), carried.data(), width);
    }
    pixels::rgb565ToRgbRow(reinterpret_cast<const std::uint8_t*>(outRow), row, static_cast<unsigned>(width));
  }
}

}  // namespace

void ditherToR5G6B5AccuratePadded(Image24& working, Image16& out, const unsigned char* pad, unsigned short padWord) {
  if (working.width <= 0 || working.height <= 0) return;
  // The working image already holds the widened levels of these words.
  if (takeStoredLevels(working, out, pad)) {
    if (pad != nullptr) {
      // Its pad pixels too, which the caller may not have laid yet.
      const auto width = static_cast<std::size_t>(working.width);
      const std::size_t outWords = static_cast<std::size_t>(out.stride / 2);
      for (std::size_t y = 0; y < static_cast<std::size_t>(working.height); ++y) {
        for (std::size_t x = 0; x < width; ++x) {
          if (pad[y * width + x] != 0) out.pixels.get()[y * outWords + x] = padWord;
        }
      }
    }
    return;
  }
  if (pad == nullptr) {
    accuratePass<false>(working, out, nullptr, 0);
  } else {
    accuratePass<true>(working, out, pad, padWord);
  }
}

}  // namespace korvanel::reduce
