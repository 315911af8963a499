// The choices a device format takes beyond the format itself, from the
// command line to the encoder: the order of each word's two bytes, for now.
// A save passes them only when one differs from the default, so every other
// save is the plain form of its format.
#pragma once

namespace korvanel::platform {

struct EncoderParameters {
  // Each R5G6B5 word high byte first: LVGL 9's RGB565_SWAPPED, the words of an
  // LVGL 8 project built with LV_COLOR_16_SWAP.
  bool swappedWords = false;

  bool operator==(const EncoderParameters&) const = default;
};

}  // namespace korvanel::platform
