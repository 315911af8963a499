// The choices a device format takes beyond the format itself, from the
// command line to the encoder: the order of each word's two bytes, LVGL 9's
// compression, row alignment and premultiplied alpha. A save passes them only
// when one differs from the default, so every other save is the plain form of
// its format.
#pragma once

namespace korvanel::platform {

// LVGL 9's methods (lv_image_compress_t), by their numbers in its files.
enum class LvglCompression { kNone = 0, kRle = 1, kLz4 = 2 };

struct EncoderParameters {
  // Each R5G6B5 word high byte first: LVGL 9's RGB565_SWAPPED, the words of an
  // LVGL 8 project built with LV_COLOR_16_SWAP.
  bool swappedWords = false;
  // LVGL 9's data compressed, when that is smaller.
  LvglCompression compression = LvglCompression::kNone;
  // LVGL 9's rows padded to a multiple of this many bytes (a power of two,
  // 1 to 64), as a project's LV_DRAW_BUF_STRIDE_ALIGN wants them.
  unsigned strideAlign = 1;
  // LVGL 9's RGB565A8 words multiplied by their alpha, flagged PREMULTIPLIED.
  bool premultiplied = false;

  bool operator==(const EncoderParameters&) const = default;
};

}  // namespace korvanel::platform
