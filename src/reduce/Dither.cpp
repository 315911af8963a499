#include "reduce/Dither.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixels/Swizzle.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The fast pass.
//
// It rests on three facts about the rule above:
//  - Every error is 0-9 (red, blue) or 0-4 (green) and never negative, so every
//    share is added. Saturating adds of non-negative amounts compose: clamping
//    after each add gives the same byte as adding the sum once and clamping.
//    So all shares that reach one byte may be summed first and added once, and
//    the order in which they arrive does not matter, only whether they arrive
//    before or after the pixel is reduced.
//  - The 1/16 share is 0 for every error that occurs, so the below-right update
//    never changes a byte and is left out.
//  - A pixel's colour when it is reduced is its byte after the row above was
//    spread into it, plus the 7/16 share of its left neighbour. So a row can be
//    reduced left to right with only that carry, one per channel, in registers;
//    everything else a row spreads can be added after the row is reduced.
//
// Each row therefore runs in two steps, chunk by chunk:
//  1. A serial loop reduces pixels: index = byte + carry (at most 255 + 3, the
//     sum is not clamped: the tables repeat the 255 entry above 255), one table
//     entry per channel gives its field and its error, and the entry of the
//     byte alone the next carry for every carry that may come in. The errors
//     are kept in a short buffer, three bytes a pixel.
//  2. A vectorisable loop adds the shares worked out from those errors: the
//     carry each pixel got (7/16 of its left neighbour's error) into its own
//     byte, and 5/16 of its error and 3/16 of its right neighbour's into the
//     byte below. On the last row the lower shares land on the row itself.
// Clamped coordinates at the edges become a few single adds per row: at x = 0
// the below-left share also lands below; at x = W - 1 the right share lands on
// the pixel itself after it was reduced. The padding word of an odd row is
// never touched. The result is bit-identical to ditherToR5G6B5Plain in both
// buffers, which the tests check on many shapes.
namespace {

// byte + carry is at most 255 + 3.
constexpr int kIndexCount = 256 + 4;

// One table per channel, indexed by byte + carry. Each entry holds, in bytes:
//   0-1:            the channel's field in place in the word;
//   2 + channel:    the channel's error;
//   5-6:            the carries that follow from this index as the byte, for
//                   each possible incoming carry c = 0-3: 4 * carry(byte + c)
//                   in bits 4c to 4c + 3 (entries up to 255 only).
// OR-ing the three channels' entries gives the word in bytes 0-1 and the three
// errors (red, green, blue) in bytes 2-4.
//
// The carry moves from pixel to pixel as 4 * carry. Looking up the next carry
// from the byte alone leaves a shift and a mask on the loop's dependency chain
// instead of a load; the incoming carry then only picks the entry.
struct PassTables {
  std::array<std::uint64_t, kIndexCount> entry[3];
};

constexpr int kNextCarryByte = 5;

constexpr PassTables makePassTables() {
  PassTables t{};
  int carry[3][kIndexCount] = {};
  for (int channel = 0; channel < 3; ++channel) {
    for (int index = 0; index < kIndexCount; ++index) {
      const int v = std::min(index, 255);
      int rgb[3] = {0, 0, 0};
      rgb[channel] = v;
      const unsigned short word = packR5G6B5(rgb[0], rgb[1], rgb[2]);
      int back[3] = {0, 0, 0};
      expandR5G6B5(word, back[0], back[1], back[2]);
      const int error = v - back[channel];
      carry[channel][index] = error * 7 / 16;
      t.entry[channel][static_cast<std::size_t>(index)] = word | static_cast<std::uint64_t>(error) << (16 + 8 * channel);
    }
    for (int index = 0; index < 256; ++index) {
      std::uint64_t next = 0;
      for (int c = 0; c < 4; ++c) next |= static_cast<std::uint64_t>(4 * carry[channel][index + c]) << (4 * c);
      t.entry[channel][static_cast<std::size_t>(index)] |= next << (8 * kNextCarryByte);
    }
  }
  return t;
}

constexpr PassTables kTables = makePassTables();

// Pixels per chunk: the chunk's errors stay in a stack buffer in L1.
constexpr int kChunk = 512;

// The entry for `byte` + c, with c4 = 4 * c.
inline std::uint64_t entryAt(const std::uint64_t* atByte, std::size_t c4) {
  return *reinterpret_cast<const std::uint64_t*>(reinterpret_cast<const std::uint8_t*>(atByte) + 2 * c4);
}

// The next 4 * carry, from the entry of the byte and the incoming 4 * carry.
inline std::size_t nextCarry(const std::uint64_t* atByte, std::size_t c4) {
  std::uint16_t next;
  std::memcpy(&next, reinterpret_cast<const std::uint8_t*>(atByte) + kNextCarryByte, 2);
  return (next >> c4) & 0xC;
}

// Reduces n pixels starting at px, writing their words to out and their errors
// to err (three bytes a pixel, plus one scratch byte after the last). The
// carries come in and go out as 4 * carry.
inline void reduceRun(const std::uint8_t* px, std::uint16_t* out, std::uint8_t* err, int n,
                      std::size_t& carryR, std::size_t& carryG, std::size_t& carryB) {
  std::size_t cR = carryR, cG = carryG, cB = carryB;
  // Two pixels an iteration halve the loop overhead; measured ~5 % faster,
  // more unrolling was slower.
#pragma GCC unroll 2
  for (int i = 0; i < n; ++i, px += 3, err += 3) {
    const std::uint64_t* atR = kTables.entry[0].data() + px[0];
    const std::uint64_t* atG = kTables.entry[1].data() + px[1];
    const std::uint64_t* atB = kTables.entry[2].data() + px[2];
    const std::uint64_t both = entryAt(atR, cR) | entryAt(atG, cG) | entryAt(atB, cB);
    cR = nextCarry(atR, cR);
    cG = nextCarry(atG, cG);
    cB = nextCarry(atB, cB);
    out[i] = static_cast<std::uint16_t>(both);
    // Four bytes: the three errors and a scratch byte that the next pixel
    // overwrites.
    const std::uint32_t errors = static_cast<std::uint32_t>(both >> 16);
    std::memcpy(err, &errors, 4);
  }
  carryR = cR;
  carryG = cG;
  carryB = cB;
}

constexpr unsigned share7(unsigned e) { return e * 7 / 16; }
constexpr unsigned share5(unsigned e) { return e * 5 / 16; }
constexpr unsigned share3(unsigned e) { return e * 3 / 16; }

inline std::uint8_t addClamped(std::uint8_t v, unsigned add) {
  return static_cast<std::uint8_t>(std::min(255u, v + add));
}

// Adds the shares of `bytes` bytes of reduced pixels. e points at the errors of
// the first of them; e - 3 and e + 3 are their left and right neighbours'.
// below is the next row, or null on the last row, where the lower shares land
// on the row itself.
void spreadScalar(std::uint8_t* row, std::uint8_t* below, const std::uint8_t* e, std::size_t bytes) {
  if (below != nullptr) {
    for (std::size_t i = 0; i < bytes; ++i) {
      row[i] = addClamped(row[i], share7(e[i - 3]));
      below[i] = addClamped(below[i], share5(e[i]) + share3(e[i + 3]));
    }
  } else {
    for (std::size_t i = 0; i < bytes; ++i) {
      row[i] = addClamped(row[i], share7(e[i - 3]) + share5(e[i]) + share3(e[i + 3]));
    }
  }
}

#if defined(__SSE2__)
// e * k / 16 in every byte, for errors of at most 9: e * k stays below 64, so
// 16-bit shifts move no bits across bytes that the mask keeps.
inline __m128i shares(__m128i e, int k) {
  __m128i m;
  if (k == 7) {
    m = _mm_sub_epi8(_mm_slli_epi16(e, 3), e);
  } else if (k == 5) {
    m = _mm_add_epi8(_mm_slli_epi16(e, 2), e);
  } else {
    m = _mm_add_epi8(_mm_add_epi8(e, e), e);
  }
  return _mm_and_si128(_mm_srli_epi16(m, 4), _mm_set1_epi8(0x0F));
}

inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

void spread(std::uint8_t* row, std::uint8_t* below, const std::uint8_t* e, std::size_t bytes) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (below != nullptr) {
    for (; i + 16 <= bytes; i += 16) {
      store(row + i, _mm_adds_epu8(load(row + i), shares(load(e + i - 3), 7)));
      const __m128i down = _mm_add_epi8(shares(load(e + i), 5), shares(load(e + i + 3), 3));
      store(below + i, _mm_adds_epu8(load(below + i), down));
    }
  } else {
    for (; i + 16 <= bytes; i += 16) {
      const __m128i all = _mm_add_epi8(_mm_add_epi8(shares(load(e + i - 3), 7), shares(load(e + i), 5)),
                                       shares(load(e + i + 3), 3));
      store(row + i, _mm_adds_epu8(load(row + i), all));
    }
  }
#endif
  spreadScalar(row + i, below != nullptr ? below + i : nullptr, e + i, bytes - i);
}

}  // namespace

void ditherToR5G6B5(Image24& working, Image16& out) {
  const int width = working.width;
  const int height = working.height;
  if (width <= 0 || height <= 0) return;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  const std::size_t outWords = static_cast<std::size_t>(out.stride / 2);

  // Slot s (three bytes at 3 * s) holds the errors of pixel x0 - 2 + s while
  // the chunk starting at x0 is worked on; slots of pixels outside the image
  // hold zeros, which spread nothing.
  alignas(16) std::uint8_t err[3 * (kChunk + 4)];

  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = working.pixels.get() + static_cast<std::size_t>(y) * rowBytes;
    std::uint8_t* below = y + 1 < height ? row + rowBytes : nullptr;
    std::uint16_t* outRow = out.pixels.get() + static_cast<std::size_t>(y) * outWords;
    std::memset(err, 0, 6);
    std::uint8_t firstErrors[3] = {0, 0, 0};
    std::size_t cR = 0, cG = 0, cB = 0;
    for (int x0 = 0; x0 < width;) {
      const int x1 = std::min(width, x0 + kChunk);
      reduceRun(row + 3 * static_cast<std::size_t>(x0), outRow + x0, err + 6, x1 - x0, cR, cG, cB);
      if (x0 == 0) std::memcpy(firstErrors, err + 6, 3);
      // Pixels whose right neighbour is reduced too: from x0 - 1 (the last of
      // the previous chunk) to x1 - 2.
      const int p0 = x0 == 0 ? 0 : x0 - 1;
      const std::size_t at = 3 * static_cast<std::size_t>(p0);
      spread(row + at, below != nullptr ? below + at : nullptr, err + 3 * (p0 - x0 + 2),
             3 * static_cast<std::size_t>(x1 - 1 - p0));
      // Keep pixels x1 - 2 and x1 - 1 as slots 0 and 1 for the next chunk.
      std::memmove(err, err + 3 * (x1 - x0), 6);
      x0 = x1;
    }
    // The last pixel, with no right neighbour: slot 2 stands for pixel W.
    std::memset(err + 6, 0, 3);
    const std::size_t last = rowBytes - 3;
    spread(row + last, below != nullptr ? below + last : nullptr, err + 3, 3);

    // Clamped edges. At x = 0 the below-left share lands on (0, y + 1), or on
    // the pixel itself on the last row. At x = W - 1 the right share lands on
    // the pixel itself, after it was reduced.
    std::uint8_t* leftBelow = below != nullptr ? below : row;
    for (std::size_t c = 0; c < 3; ++c) {
      leftBelow[c] = addClamped(leftBelow[c], share3(firstErrors[c]));
      row[last + c] = addClamped(row[last + c], share7(err[3 + c]));
    }
  }
}

void ditherToR5G6B5PlainPadded(Image24& working, Image16& out, const unsigned char* pad) {
  struct Neighbour {
    int dx, dy, weight;
  };
  static constexpr Neighbour kKernel[] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
  const int width = working.width;
  const int height = working.height;
  const auto padAt = [&](int x, int y) {
    // The coordinates clamped as the accessors clamp them.
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return pad[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] != 0;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (padAt(x, y)) continue;
      int r, g, b;
      working.getPixel(x, y, r, g, b);
      out.setPixel(x, y, r, g, b);
      int r1, g1, b1;
      out.getPixel(x, y, r1, g1, b1);
      const int eR = r - r1;
      const int eG = g - g1;
      const int eB = b - b1;
      for (const Neighbour& n : kKernel) {
        if (padAt(x + n.dx, y + n.dy)) continue;
        int nr, ng, nb;
        working.getPixel(x + n.dx, y + n.dy, nr, ng, nb);
        working.setPixel(x + n.dx, y + n.dy, nr + eR * n.weight / 16, ng + eG * n.weight / 16,
                         nb + eB * n.weight / 16);
      }
    }
  }
}

namespace {

// The classic rule with a pad, over the arrays: the plain rule above with
// the accessors' clamping written out. As in the fast pass, the saturating
// adds of non-negative shares may come in any order, and the 1/16 share,
// always 0, is left out.
void ditherPadded(Image24& working, Image16& out, const unsigned char* pad) {
  const auto width = static_cast<std::size_t>(working.width);
  const auto height = static_cast<std::size_t>(working.height);
  const std::size_t rowBytes = width * 3;
  const std::size_t outWords = static_cast<std::size_t>(out.stride / 2);
  const auto add = [](std::uint8_t* p, const int* e, int weight) {
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255, p[c] + e[c] * weight / 16));
  };
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = working.pixels.get() + y * rowBytes;
    const unsigned char* padRow = pad + y * width;
    // On the last row the lower shares land on the row itself.
    const std::size_t yBelow = y + 1 < height ? y + 1 : y;
    std::uint8_t* below = working.pixels.get() + yBelow * rowBytes;
    const unsigned char* padBelow = pad + yBelow * width;
    std::uint16_t* outRow = out.pixels.get() + y * outWords;
    for (std::size_t x = 0; x < width; ++x) {
      if (padRow[x] != 0) continue;
      std::uint8_t* p = row + 3 * x;
      const unsigned short word = packR5G6B5(p[0], p[1], p[2]);
      outRow[x] = word;
      int back[3];
      expandR5G6B5(word, back[0], back[1], back[2]);
      const int e[3] = {p[0] - back[0], p[1] - back[1], p[2] - back[2]};
      const std::size_t right = x + 1 < width ? x + 1 : x;
      const std::size_t left = x > 0 ? x - 1 : 0;
      if (padRow[right] == 0) add(row + 3 * right, e, 7);
      if (padBelow[left] == 0) add(below + 3 * left, e, 3);
      if (padBelow[x] == 0) add(below + 3 * x, e, 5);
    }
  }
}

// Whether the pixels outside the pad fill one rectangle (or there are none):
// then the pad lies all around it, as the bars of a fitted picture do.
bool padSurroundsARectangle(const unsigned char* pad, int width, int height) {
  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = pad + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) {
      if (row[x] != 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  for (int y = top; y <= bottom; ++y) {
    const unsigned char* row = pad + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = left; x <= right; ++x) {
      if (row[x] != 0) return false;
    }
  }
  return true;
}

}  // namespace

void reduceToR5G6B5Padded(DitherMode mode, Image24& working, Image16& out, const unsigned char* pad, int padR,
                          int padG, int padB) {
  const int width = working.width;
  const int height = working.height;
  if (width <= 0 || height <= 0) return;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const unsigned short word = nearestR5G6B5(padR, padG, padB);
  switch (mode) {
    case DitherMode::Classic:
      if (padSurroundsARectangle(pad, width, height)) {
        // Black pixels take the picture's shares and, being black, never
        // give one back (see Dither.h): the fast pass then drops them.
        for (std::size_t i = 0; i < pixels; ++i) {
          if (pad[i] != 0) std::fill_n(working.pixels.get() + 3 * i, 3, 0);
        }
        ditherToR5G6B5(working, out);
      } else {
        ditherPadded(working, out, pad);
      }
      break;
    case DitherMode::Accurate:
      ditherToR5G6B5AccuratePadded(working, out, pad, word);
      break;
    case DitherMode::None:
      reduceToR5G6B5Nearest(working, out);
      break;
    case DitherMode::Ordered:
      // Every pixel on its own: the pad's colour reaches no other pixel.
      ditherToR5G6B5Ordered(working, out);
      break;
    case DitherMode::BlueNoise:
      ditherToR5G6B5BlueNoise(working, out);
      break;
  }
  // The pad's one word, and its colour as the nearest pass widens it.
  const unsigned char widened[3] = {pixels::widenField(word >> 11u, 31), pixels::widenField((word >> 5u) & 63u, 63),
                                    pixels::widenField(word & 31u, 31)};
  const std::size_t outWords = static_cast<std::size_t>(out.stride / 2);
  for (int y = 0; y < height; ++y) {
    const unsigned char* padRow = pad + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    unsigned char* row = working.pixels.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
    unsigned short* outRow = out.pixels.get() + static_cast<std::size_t>(y) * outWords;
    for (int x = 0; x < width; ++x) {
      if (padRow[x] == 0) continue;
      outRow[x] = word;
      std::copy_n(widened, 3, row + 3 * static_cast<std::size_t>(x));
    }
  }
}

void reduceToR5G6B5(DitherMode mode, Image24& working, Image16& out) {
  switch (mode) {
    case DitherMode::Classic:
      ditherToR5G6B5(working, out);
      return;
    case DitherMode::Accurate:
      ditherToR5G6B5Accurate(working, out);
      return;
    case DitherMode::None:
      reduceToR5G6B5Nearest(working, out);
      return;
    case DitherMode::Ordered:
      ditherToR5G6B5Ordered(working, out);
      return;
    case DitherMode::BlueNoise:
      ditherToR5G6B5BlueNoise(working, out);
      return;
  }
}

}  // namespace korvanel::reduce
