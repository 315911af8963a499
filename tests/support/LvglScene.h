// The scene both LVGL render tests draw: a small display, the image's place
// on it, the screen's colour, and the image.
#pragma once

#include <cstdint>

#include "CliSupport.h"

namespace korvanel::clitest {

// Odd sides, more than one row and column: LVGL 9's alpha rows are then no
// multiple of 2, and LVGL 8 draws no image of a 1-pixel side.
inline constexpr unsigned kImageWidth = 7;
inline constexpr unsigned kImageHeight = 5;
inline constexpr unsigned kDisplayWidth = 12;
inline constexpr unsigned kDisplayHeight = 9;
inline constexpr unsigned kLeft = 2;
inline constexpr unsigned kTop = 3;
inline constexpr std::uint16_t kBackground = 0x3A6B;

// Colours in all three channels' ranges, every word's two bytes different;
// alpha 0, 255 and values between (1 and 254 at LVGL's rounding edges).
inline Pixels sceneImage() {
  Pixels p{kImageWidth, kImageHeight, 4, {}};
  constexpr std::uint8_t kAlpha[] = {0, 255, 128, 1, 77, 254, 200};
  for (unsigned y = 0; y < kImageHeight; ++y) {
    for (unsigned x = 0; x < kImageWidth; ++x) {
      p.bytes.push_back(static_cast<std::uint8_t>(x * 37 + y * 11));
      p.bytes.push_back(static_cast<std::uint8_t>(255 - x * 29 - y * 5));
      p.bytes.push_back(static_cast<std::uint8_t>(x * y * 13 + 40));
      p.bytes.push_back(kAlpha[(x + 2 * y) % 7]);
    }
  }
  return p;
}

}  // namespace korvanel::clitest
