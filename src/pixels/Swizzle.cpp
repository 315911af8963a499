/*
 * Converts pixel rows between RGB orders, alpha layouts and 16-bit 5-6-5 words. Plain loops do the
 * conversions, and on x86-64 some have an SSSE3 form tested for at run time. swapRgb24Row hands
 * its choice to the caller as a function pointer, while swapRgba32Row and rgb565ToRgbRow test on
 * each call, let the SIMD part take whole blocks and finish the row in their plain loop. The 5-6-5
 * readers share one compile-time table, so the SIMD and plain pixels of a row widen alike.
 */
#include "pixels/Swizzle.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
// The target attributes let single functions use SSSE3 while the rest of the build does not
// require it, so those functions may only be reached behind a __builtin_cpu_supports test.
#define KORVANEL_PIXELS_SSSE3 1
#endif

namespace korvanel::pixels {
namespace {

#ifdef KORVANEL_PIXELS_SSSE3
// One byte shuffle per five pixels.
__attribute__((target("ssse3"))) void swapRgb24Ssse3(const std::uint8_t* in, std::uint8_t* out, unsigned width) {
  // Index 15 maps to itself: that byte is the first of the sixth pixel. In place it is therefore
  // stored back unchanged, and the next step still loads the source value.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  unsigned x = 0;
  // Each step reads and writes 16 bytes for 15; stopping six pixels short
  // keeps the 16th byte inside the row, where the next step overwrites it.
  for (; x + 6 <= width; x += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(v, order));
  }
  // Between one and five pixels remain for any nonzero width. For width 11 the steps start at 0
  // and 5, leaving one pixel, whose first byte the last step wrote unswapped and this call now
  // sets.
  swapRgb24RowPlain(in + 3 * x, out + 3 * x, width - x);
}

// Four pixels a shuffle, each block read whole before it is written.
__attribute__((target("ssse3"))) unsigned swapRgba32Ssse3(const std::uint8_t* in, std::uint8_t* out,
                                                          unsigned width) {
  // Indices 3, 7, 11 and 15 stay where they are, so alpha passes through.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  unsigned x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_shuffle_epi8(v, order));
  }
  // The count is a multiple of four; the caller converts the up to three pixels left.
  return x;
}
#endif

}  // namespace

// Each pixel is read whole before it is written, so a row may be swapped in place.
void swapRgb24RowPlain(const std::uint8_t* in, std::uint8_t* out, unsigned width) {
  for (unsigned x = 0; x < width; ++x, in += 3, out += 3) {
    const std::uint8_t first = in[0], second = in[1], third = in[2];
    out[0] = third;
    out[1] = second;
    out[2] = first;
  }
}

void swapRgba32Row(const std::uint8_t* in, std::uint8_t* out, unsigned width) {
#ifdef KORVANEL_PIXELS_SSSE3
  if (__builtin_cpu_supports("ssse3")) {
    const unsigned done = swapRgba32Ssse3(in, out, width);
    in += 4 * done;
    out += 4 * done;
    width -= done;
  }
#endif
  for (unsigned x = 0; x < width; ++x, in += 4, out += 4) {
    const std::uint8_t first = in[0], second = in[1], third = in[2], fourth = in[3];
    out[0] = third;
    out[1] = second;
    out[2] = first;
    out[3] = fourth;
  }
}

// Each output byte is written before the next input byte is read, so the two rows must be separate
// buffers.
void swapRgb24IntoRgba32Row(const std::uint8_t* in, std::uint8_t* out, unsigned width) {
  for (unsigned x = 0; x < width; ++x, in += 3, out += 4) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
}

// Forward, each pixel read before it is written: in place, a pixel's bytes
// only land where earlier pixels were.
void bgraToBgrRow(const std::uint8_t* in, std::uint8_t* out, unsigned width) {
  for (unsigned x = 0; x < width; ++x, in += 4, out += 3) {
    const std::uint8_t b = in[0], g = in[1], r = in[2];
    out[0] = b;
    out[1] = g;
    out[2] = r;
  }
}

// Runs forward while the output grows faster than the input, so it can't widen in place: pixel 0
// would already overwrite byte 3, the start of pixel 1. widenBgrToBgraInPlace covers that case.
void bgrToBgraRow(const std::uint8_t* in, std::uint8_t* out, unsigned width, bool keepAlpha) {
  for (unsigned x = 0; x < width; ++x, in += 3, out += 4) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    if (!keepAlpha) out[3] = 255;
  }
}

void bgrxToBgraRow(const std::uint8_t* in, std::uint8_t* out, unsigned width) {
  for (unsigned x = 0; x < width; ++x, in += 4, out += 4) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    out[3] = 255;
  }
}

void widenBgrToBgraInPlace(std::uint8_t* base, std::uint64_t pixels) {
  // The test comes before the decrement takes effect, so the unsigned index ends cleanly after 0,
  // and zero pixels do nothing.
  for (std::uint64_t i = pixels; i-- > 0;) {
    const std::uint8_t* from = base + i * 3;
    std::uint8_t* to = base + i * 4;
    // Near the start a pixel's old and new places overlap: pixel 1 is read from bytes 3-5 and
    // written to 4-7. All three bytes must be held before the first store.
    const std::uint8_t b = from[0], g = from[1], r = from[2];
    to[0] = b;
    to[1] = g;
    to[2] = r;
    to[3] = 255;
  }
}

RowFunction swapRgb24RowSsse3() {
#ifdef KORVANEL_PIXELS_SSSE3
  if (__builtin_cpu_supports("ssse3")) return &swapRgb24Ssse3;
#endif
  return nullptr;
}

RowFunction swapRgb24Row() {
  const RowFunction simd = swapRgb24RowSsse3();
  return simd != nullptr ? simd : &swapRgb24RowPlain;
}

namespace {

struct Widened565 {
  std::uint8_t five[32];
  std::uint8_t six[64];
};

// Field 1 of five bits gives (255 + 30) / 31 = 9, and field 1 of six bits gives (255 + 62) / 63 =
// 5, as the assertion below checks.
constexpr Widened565 makeWidened565() {
  Widened565 t{};
  for (unsigned k = 0; k < 32; ++k) t.five[k] = widenField(k, 31);
  for (unsigned k = 0; k < 64; ++k) t.six[k] = widenField(k, 63);
  return t;
}
constexpr Widened565 kWidened565 = makeWidened565();
static_assert(kWidened565.five[1] == 9 && kWidened565.five[30] == 247 && kWidened565.six[1] == 5);

// Joining single bytes fixes the little-endian order on any host and needs no alignment: 0x34,
// 0x12 give 0x1234.
unsigned wordAt(const std::uint8_t* in) { return static_cast<unsigned>(in[0]) | static_cast<unsigned>(in[1]) << 8; }

#ifdef KORVANEL_PIXELS_SSSE3
// Byte shuffles that interleave 16 red, 16 green and 16 blue bytes into 48
// bytes of R, G, B pixels: for output vector v and channel c, the source lane
// of each output byte, or 0x80 (zero) where another channel lies.
struct InterleaveMasks {
  // The alignment is required by the aligned load in rgb565ToRgbSsse3; each mask is 16 bytes, so
  // every one starts on a boundary.
  alignas(16) std::uint8_t lane[3][3][16];
};
constexpr InterleaveMasks makeInterleaveMasks() {
  InterleaveMasks m{};
  for (unsigned v = 0; v < 3; ++v) {
    for (unsigned c = 0; c < 3; ++c) {
      for (unsigned i = 0; i < 16; ++i) {
        // Position in the 48-byte output. For v = 1, i = 0 it is 16: 16 % 3 = 1 picks green and 16
        // / 3 = 5 its lane, so only the green mask has a 5 there.
        const unsigned at = 16 * v + i;
        m.lane[v][c][i] = at % 3 == c ? static_cast<std::uint8_t>(at / 3) : 0x80;
      }
    }
  }
  return m;
}
constexpr InterleaveMasks kInterleave = makeInterleaveMasks();

// Each byte of `fields` (a 5-bit field, 0-31) looked up in kWidened565.five.
__attribute__((target("ssse3"))) inline __m128i widen5(__m128i fields) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWidened565.five));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWidened565.five + 16));
  // With its top bit clear, a shuffle index uses only its low four bits, so both halves are looked
  // up and this mask picks one. Field 20 reads entry 4 of each half and keeps the high one,
  // five[20].
  const __m128i upper = _mm_cmpgt_epi8(fields, _mm_set1_epi8(15));
  return _mm_or_si128(_mm_andnot_si128(upper, _mm_shuffle_epi8(low, fields)),
                      _mm_and_si128(upper, _mm_shuffle_epi8(high, fields)));
}

// Each byte of `fields` (a 6-bit field, 0-63) looked up in kWidened565.six.
__attribute__((target("ssse3"))) inline __m128i widen6(__m128i fields) {
  const auto table = [](unsigned part) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWidened565.six + 16 * part));
  };
  // Bits 4 and 5 choose among four 16-entry parts. Field 37 has bit 5 set and bit 4 clear, so it
  // takes entry 5 of part 2, which is six[37].
  const __m128i bit4 = _mm_cmpeq_epi8(_mm_and_si128(fields, _mm_set1_epi8(16)), _mm_set1_epi8(16));
  const __m128i bit5 = _mm_cmpgt_epi8(fields, _mm_set1_epi8(31));
  const auto pick = [](__m128i mask, __m128i ifClear, __m128i ifSet) {
    return _mm_or_si128(_mm_andnot_si128(mask, ifClear), _mm_and_si128(mask, ifSet));
  };
  const __m128i below32 = pick(bit4, _mm_shuffle_epi8(table(0), fields), _mm_shuffle_epi8(table(1), fields));
  const __m128i above32 = pick(bit4, _mm_shuffle_epi8(table(2), fields), _mm_shuffle_epi8(table(3), fields));
  return pick(bit5, below32, above32);
}

// Sixteen words a step: their fields as bytes, widened by table lookups, then
// interleaved. Returns how many pixels it converted.
__attribute__((target("ssse3"))) unsigned rgb565ToRgbSsse3(const std::uint8_t* in, std::uint8_t* out,
                                                           unsigned width) {
  unsigned x = 0;
  for (; x + 16 <= width; x += 16, in += 32, out += 48) {
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i five = _mm_set1_epi16(31);
    const __m128i six = _mm_set1_epi16(63);
    // Packing puts w0's eight fields before w1's, keeping pixel order, and no field exceeds 63, so
    // saturation changes nothing. Red needs no mask because the logical shift by 11 leaves just
    // its five bits.
    const __m128i channel[3] = {
        widen5(_mm_packus_epi16(_mm_srli_epi16(w0, 11), _mm_srli_epi16(w1, 11))),
        widen6(_mm_packus_epi16(_mm_and_si128(_mm_srli_epi16(w0, 5), six), _mm_and_si128(_mm_srli_epi16(w1, 5), six))),
        widen5(_mm_packus_epi16(_mm_and_si128(w0, five), _mm_and_si128(w1, five)))};
    for (unsigned v = 0; v < 3; ++v) {
      __m128i bytes = _mm_setzero_si128();
      for (unsigned c = 0; c < 3; ++c) {
        const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.lane[v][c]));
        // At each output byte exactly one channel's mask selects a lane and the other two give
        // zero, so OR merges them without mixing.
        bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(channel[c], mask));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * v), bytes);
    }
  }
  return x;
}
#endif

}  // namespace

void rgb565ToRgbRow(const std::uint8_t* in, std::uint8_t* out, unsigned width) {
#ifdef KORVANEL_PIXELS_SSSE3
  if (__builtin_cpu_supports("ssse3")) {
    const unsigned done = rgb565ToRgbSsse3(in, out, width);
    in += 2 * done;
    out += 3 * done;
    width -= done;
  }
#endif
  // Takes the up to 15 pixels the SIMD blocks leave, or the whole row without SSSE3.
  for (unsigned x = 0; x < width; ++x, in += 2, out += 3) {
    const unsigned word = wordAt(in);
    out[0] = kWidened565.five[word >> 11];
    out[1] = kWidened565.six[(word >> 5) & 63];
    out[2] = kWidened565.five[word & 31];
  }
}

// outBytes is also the step between output pixels, so it must be 3 or 4; only 4 writes an alpha
// byte.
void rgb565ToBgrRow(const std::uint8_t* in, std::uint8_t* out, unsigned width, unsigned outBytes) {
  for (unsigned x = 0; x < width; ++x, in += 2, out += outBytes) {
    const unsigned word = wordAt(in);
    out[0] = kWidened565.five[word & 31];
    out[1] = kWidened565.six[(word >> 5) & 63];
    out[2] = kWidened565.five[word >> 11];
    if (outBytes == 4) out[3] = 255;
  }
}

void bgrToRgb565Row(const std::uint8_t* in, std::uint8_t* out, unsigned width, unsigned inBytes) {
  for (unsigned x = 0; x < width; ++x, in += inBytes, out += 2) {
    // The division truncates, which undoes the table's rounding up: 5-bit field 1 widens to 9, and
    // 9 * 31 / 255 = 1 again. A value of 255 gives exactly 31 or 63, so no field spills into its
    // neighbour.
    const unsigned word = (in[2] * 31u / 255) << 11 | (in[1] * 63u / 255) << 5 | (in[0] * 31u / 255);
    out[0] = static_cast<std::uint8_t>(word);
    out[1] = static_cast<std::uint8_t>(word >> 8);
  }
}

}  // namespace korvanel::pixels
