/*
 * Turns one row of pixel bytes into its filtered form, with the type byte first, and adds up a
 * cost by which a caller can compare filter types. A portable byte loop and an SSSE3 loop do the
 * same arithmetic; the SSSE3 one takes sixteen bytes at a time and hands the rest of the row to
 * the byte loop. The processor is asked at run time which form it can run. Nothing is kept between
 * calls.
 */
#include "platform/codecs/PngFilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#define KORVANEL_PNG_FILTER_SSSE3 1
#endif

namespace korvanel::platform {
namespace {

// The Paeth predictor: the same choice as the format's definition (a, then b,
// then c on ties), written with its three distances.
inline std::uint8_t paethPredictor(int a, int b, int c) {
  // With p = a + b - c, the distances p - a, p - b and p - c reduce to these. For a = 10, b = 20,
  // c = 12 they are 8, 2 and 6, so b is chosen.
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

// Filters bytes [from, n) of a row into d, one byte at a time.
void filterBytes(int type, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t from, std::size_t n,
                 unsigned bpp, std::uint8_t* d) {
  const std::uint8_t* left = cur - bpp;
  const std::uint8_t* upLeft = prev - bpp;
  switch (type) {
    case 0:
      std::memcpy(d + from, cur + from, n - from);
      break;
    case 1:
      for (std::size_t i = from; i < n; ++i) d[i] = static_cast<std::uint8_t>(cur[i] - left[i]);
      break;
    case 2:
      for (std::size_t i = from; i < n; ++i) d[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      break;
    case 3:
      // The sum is an int, so 200 + 101 keeps its ninth bit and halves to 150.
      for (std::size_t i = from; i < n; ++i) d[i] = static_cast<std::uint8_t>(cur[i] - ((left[i] + prev[i]) >> 1));
      break;
    default:
      for (std::size_t i = from; i < n; ++i) {
        d[i] = static_cast<std::uint8_t>(cur[i] - paethPredictor(left[i], prev[i], upLeft[i]));
      }
      break;
  }
}

// A byte of 0xFF counts as 1 and 0x80 as 128. Starting at `from` lets the SSSE3 form add just its
// tail.
std::uint64_t magnitudes(const std::uint8_t* d, std::size_t from, std::size_t n) {
  std::uint64_t total = 0;
  for (std::size_t i = from; i < n; ++i) {
    const int v = static_cast<std::int8_t>(d[i]);
    total += static_cast<std::uint64_t>(v < 0 ? -v : v);
  }
  return total;
}

#ifdef KORVANEL_PNG_FILTER_SSSE3
// Lets these functions use SSSE3 in a build whose baseline lacks it, so they may run only after
// the processor check in rowFilterSsse3.
#define KORVANEL_SSSE3 __attribute__((target("ssse3")))

KORVANEL_SSSE3 inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Paeth on eight pixels' bytes widened to 16 bits.
KORVANEL_SSSE3 inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  // Signed 16-bit lanes are wide enough: the differences stay within 255 either way and their sum
  // within 510.
  const __m128i bMinusC = _mm_sub_epi16(b, c);
  const __m128i aMinusC = _mm_sub_epi16(a, c);
  const __m128i pa = _mm_abs_epi16(bMinusC);
  const __m128i pb = _mm_abs_epi16(aMinusC);
  const __m128i pc = _mm_abs_epi16(_mm_add_epi16(bMinusC, aMinusC));
  // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
  const __m128i bc = _mm_or_si128(_mm_andnot_si128(takeC, b), _mm_and_si128(takeC, c));
  return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bc));
}

KORVANEL_SSSE3 std::uint64_t filterRowSsse3Impl(int type, const std::uint8_t* cur, const std::uint8_t* prev,
                                                std::size_t n, unsigned bpp, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(type);
  std::uint8_t* d = out + 1;
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  std::size_t i = 0;
  // Neighbours come from the unfiltered input, so sixteen bytes can be done at once even when bpp
  // is smaller. At i = 0 the left loads start in the zero bytes before the row.
  for (; i + 16 <= n; i += 16) {
    const __m128i x = load(cur + i);
    __m128i v;
    switch (type) {
      case 0:
        v = x;
        break;
      case 1:
        v = _mm_sub_epi8(x, load(cur + i - bpp));
        break;
      case 2:
        v = _mm_sub_epi8(x, load(prev + i));
        break;
      case 3: {
        // The rounded-up average less the bit that rounded it: (a + b) >> 1.
        const __m128i a = load(cur + i - bpp);
        const __m128i b = load(prev + i);
        // For a = 5 and b = 8 the average rounds to 7, the odd bit is 1, and 6 is left.
        const __m128i floorAverage =
            _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
        v = _mm_sub_epi8(x, floorAverage);
        break;
      }
      default: {
        const __m128i a = load(cur + i - bpp);
        const __m128i b = load(prev + i);
        const __m128i c = load(prev + i - bpp);
        const __m128i low = paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        const __m128i high = paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        // Each predictor is one of its input bytes, so the saturating pack changes no value.
        v = _mm_sub_epi8(x, _mm_packus_epi16(low, high));
        break;
      }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
    // |signed byte| fits a byte unsigned (128 for -128); the sums of
    // absolute differences from zero add them up in two 64-bit lanes.
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_abs_epi8(v), zero));
  }
  // For n = 37 the loop stops at i = 32 and this filters the last five bytes.
  filterBytes(type, cur, prev, i, n, bpp, d);
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums))) + magnitudes(d, i, n);
}
#endif

}  // namespace

std::uint64_t filterRowPlain(int type, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                             unsigned bpp, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(type);
  filterBytes(type, cur, prev, 0, n, bpp, out + 1);
  return magnitudes(out + 1, 0, n);
}

RowFilterFunction rowFilterSsse3() {
#ifdef KORVANEL_PNG_FILTER_SSSE3
  if (__builtin_cpu_supports("ssse3")) return &filterRowSsse3Impl;
#endif
  return nullptr;
}

RowFilterFunction rowFilter() {
  const RowFilterFunction simd = rowFilterSsse3();
  return simd != nullptr ? simd : &filterRowPlain;
}

void subFilterRow(const std::uint8_t* cur, std::size_t n, unsigned bpp, std::uint8_t* out) {
  out[0] = 1;
  // The signed index lets the first pixel reach back before cur: i = 0 with bpp = 4 reads cur[-4].
  for (std::size_t i = 0; i < n; ++i) out[i + 1] = static_cast<std::uint8_t>(cur[i] - cur[std::ptrdiff_t(i) - bpp]);
}

}  // namespace korvanel::platform
