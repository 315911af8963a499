// Widening of narrow colour fields to 8 bits.
//
// A field of n bits expands to the smallest 8-bit value that the tool's
// truncating packing (v * max / 255) maps back to the same field:
// ceil(k * 255 / max). A 16-bit file the tool wrote therefore converts back to
// the very same words. For 1, 2, 4 and 8 bits this is the exact k * 255 / max.
#pragma once

#include <cstdint>

namespace korvanel::platform {

constexpr std::uint8_t expandField(std::uint32_t value, unsigned bits) {
  const std::uint32_t max = (bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1u);
  if (bits == 0 || max == 0) return 0;
  if (bits > 8) {
    // Wider fields are reduced to the nearest 8-bit value.
    const std::uint64_t v = static_cast<std::uint64_t>(value) * 255u;
    return static_cast<std::uint8_t>((v + max / 2) / max);
  }
  return static_cast<std::uint8_t>((value * 255u + max - 1u) / max);
}

// A 16-bit sample to the nearest 8-bit value.
constexpr std::uint8_t nearest8From16(std::uint32_t value) {
  return static_cast<std::uint8_t>((value * 255u + 32767u) / 65535u);
}

static_assert(expandField(1, 5) == 9 && expandField(30, 5) == 247 && expandField(31, 5) == 255);
static_assert(expandField(1, 6) == 5 && expandField(63, 6) == 255);
static_assert(expandField(1, 1) == 255 && expandField(5, 4) == 85 && expandField(2, 2) == 170);
static_assert(nearest8From16(0x8080) == 128 && nearest8From16(0xFFFF) == 255 && nearest8From16(128) == 0);

}  // namespace korvanel::platform
