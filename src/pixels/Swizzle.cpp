#include "pixels/Swizzle.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#define KORVANEL_PIXELS_SSSE3 1
#endif

namespace korvanel::pixels {
namespace {

#ifdef KORVANEL_PIXELS_SSSE3
// One byte shuffle per five pixels.
__attribute__((target("ssse3"))) void swapRgb24Ssse3(const std::uint8_t* in, std::uint8_t* out, unsigned width) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  unsigned x = 0;
  // Each step reads and writes 16 bytes for 15; stopping six pixels short
  // keeps the 16th byte inside the row, where the next step overwrites it.
  for (; x + 6 <= width; x += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(v, order));
  }
  swapRgb24RowPlain(in + 3 * x, out + 3 * x, width - x);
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
  for (unsigned x = 0; x < width; ++x, in += 4, out += 4) {
    const std::uint8_t first = in[0], second = in[1], third = in[2], fourth = in[3];
    out[0] = third;
    out[1] = second;
    out[2] = first;
    out[3] = fourth;
  }
}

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
  for (std::uint64_t i = pixels; i-- > 0;) {
    const std::uint8_t* from = base + i * 3;
    std::uint8_t* to = base + i * 4;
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

constexpr Widened565 makeWidened565() {
  Widened565 t{};
  for (unsigned k = 0; k < 32; ++k) t.five[k] = widenField(k, 31);
  for (unsigned k = 0; k < 64; ++k) t.six[k] = widenField(k, 63);
  return t;
}
constexpr Widened565 kWidened565 = makeWidened565();
static_assert(kWidened565.five[1] == 9 && kWidened565.five[30] == 247 && kWidened565.six[1] == 5);

unsigned wordAt(const std::uint8_t* in) { return static_cast<unsigned>(in[0]) | static_cast<unsigned>(in[1]) << 8; }

}  // namespace

void rgb565ToRgbRow(const std::uint8_t* in, std::uint8_t* out, unsigned width) {
  for (unsigned x = 0; x < width; ++x, in += 2, out += 3) {
    const unsigned word = wordAt(in);
    out[0] = kWidened565.five[word >> 11];
    out[1] = kWidened565.six[(word >> 5) & 63];
    out[2] = kWidened565.five[word & 31];
  }
}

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
    const unsigned word = (in[2] * 31u / 255) << 11 | (in[1] * 63u / 255) << 5 | (in[0] * 31u / 255);
    out[0] = static_cast<std::uint8_t>(word);
    out[1] = static_cast<std::uint8_t>(word >> 8);
  }
}

}  // namespace korvanel::pixels
