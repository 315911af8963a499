// sRGB decoding worked out at compile time, for the passes that measure in
// linear light (the accurate and the ordered pass).
//
// The functions use plain IEEE double arithmetic (no library calls), so the
// tables made from them are the same in every build on every machine and the
// passes stay exact integer code.
#pragma once

namespace korvanel::reduce::srgb {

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

}  // namespace korvanel::reduce::srgb
