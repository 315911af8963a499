// Pixel storage inside the platform: the layouts bitmaps are held in and
// read-only views over rows; the buffer that holds them is PixelBuffer.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/memory/PixelBuffer.h"

namespace korvanel::platform {

// Byte order in memory, per pixel. The 24- and 32-bit layouts are those of the
// lock views, so a bitmap held in the asked layout is handed out without a copy.
enum class Layout {
  kBgr24,   // B, G, R
  kBgra32,  // B, G, R, A (straight, not premultiplied)
  kRgb565,  // one little-endian word: R in bits 15-11, G in 10-5, B in 4-0
};

constexpr unsigned bytesPerPixel(Layout layout) {
  switch (layout) {
    case Layout::kBgr24: return 3;
    case Layout::kBgra32: return 4;
    case Layout::kRgb565: return 2;
  }
  return 0;
}

// Read-only rows of an image. stride may be negative (bottom-up storage).
struct ImageView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::kBgr24;
  std::ptrdiff_t stride = 0;
  const std::uint8_t* top = nullptr;  // the first byte of the top row
  // A second plane of one straight alpha byte per pixel beside kRgb565 rows
  // (RGB565A8), or null. Only encoders that store such a plane are given one.
  const std::uint8_t* alphaTop = nullptr;
  std::ptrdiff_t alphaStride = 0;

  const std::uint8_t* row(std::uint32_t y) const { return top + static_cast<std::ptrdiff_t>(y) * stride; }
  const std::uint8_t* alphaRow(std::uint32_t y) const {
    return alphaTop + static_cast<std::ptrdiff_t>(y) * alphaStride;
  }
};

}  // namespace korvanel::platform
