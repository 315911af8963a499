/*
 * Converts an image row by row between the three layouts, both to fill a lock view and to write
 * one back into its bitmap.
 */
#include "platform/image/PixelViews.h"

#include <cstring>

#include "pixels/Swizzle.h"

namespace korvanel::platform {
namespace {

void convertRow(const std::uint8_t* in, Layout from, std::uint8_t* out, Layout to, std::uint32_t width,
                bool keepAlpha) {
  if (from == to) {
    std::memcpy(out, in, static_cast<std::size_t>(width) * bytesPerPixel(from));
    return;
  }
  // Equal layouts returned above, so each else below means the one source layout left; a new
  // Layout value would fall into it unnoticed.
  switch (to) {
    case Layout::kBgr24:
      if (from == Layout::kBgra32) pixels::bgraToBgrRow(in, out, width);
      else pixels::rgb565ToBgrRow(in, out, width, 3);
      return;
    case Layout::kBgra32:
      if (from == Layout::kBgr24) pixels::bgrToBgraRow(in, out, width, keepAlpha);
      else pixels::rgb565ToBgrRow(in, out, width, 4);
      return;
    case Layout::kRgb565:
      pixels::bgrToRgb565Row(in, out, width, bytesPerPixel(from));
      return;
  }
}

}  // namespace

void convertRows(const ImageView& from, Layout to, std::uint8_t* toTop, std::ptrdiff_t toStride, bool keepAlpha) {
  for (std::uint32_t y = 0; y < from.height; ++y) {
    // The row offset is computed signed because a bottom-up bitmap has a negative stride: row 2 at
    // stride -12 starts 24 bytes before toTop.
    convertRow(from.row(y), from.layout, toTop + static_cast<std::ptrdiff_t>(y) * toStride, to, from.width,
               keepAlpha);
  }
}

}  // namespace korvanel::platform
