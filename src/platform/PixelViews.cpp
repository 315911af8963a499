/*
 * Copies an image row by row into another pixel layout, reading and writing through strides of
 * either sign. convertRows walks the rows and convertRow picks the conversion for each from the
 * pair of layouts. Nothing is allocated or kept: the caller supplies a destination large enough
 * for every row.
 */
#include "platform/PixelViews.h"

#include <cstring>

#include "pixels/Swizzle.h"
#include "platform/Expand.h"

namespace korvanel::platform {
namespace {

void rgb565ToBgrx(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, unsigned outBytes) {
  const Rgb565Tables& t = rgb565Tables();
  for (std::uint32_t x = 0; x < width; ++x, in += 2, out += outBytes) {
    const unsigned word = in[0] | (in[1] << 8);
    out[0] = t.five[word & 31];
    out[1] = t.six[(word >> 5) & 63];
    out[2] = t.five[word >> 11];
    if (outBytes == 4) out[3] = 255;
  }
}

void bgrxToRgb565(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, unsigned inBytes) {
  for (std::uint32_t x = 0; x < width; ++x, in += inBytes, out += 2) {
    // Each division truncates: grey 128 gives 15, 31 and 15, so the word is 0x7BEF, stored as EF
    // 7B. A fourth input byte, alpha, is ignored.
    const unsigned word = (in[2] * 31u / 255) << 11 | (in[1] * 63u / 255) << 5 | (in[0] * 31u / 255);
    out[0] = static_cast<std::uint8_t>(word);
    out[1] = static_cast<std::uint8_t>(word >> 8);
  }
}

void convertRow(const std::uint8_t* in, Layout from, std::uint8_t* out, Layout to, std::uint32_t width,
                bool keepAlpha) {
  // Equal layouts must leave here: the else branches below take whatever source remains to be
  // kRgb565.
  if (from == to) {
    std::memcpy(out, in, static_cast<std::size_t>(width) * bytesPerPixel(from));
    return;
  }
  switch (to) {
    case Layout::kBgr24:
      if (from == Layout::kBgra32) pixels::bgraToBgrRow(in, out, width);
      else rgb565ToBgrx(in, out, width, 3);
      return;
    case Layout::kBgra32:
      if (from == Layout::kBgr24) pixels::bgrToBgraRow(in, out, width, keepAlpha);
      else rgb565ToBgrx(in, out, width, 4);
      return;
    case Layout::kRgb565:
      bgrxToRgb565(in, out, width, bytesPerPixel(from));
      return;
  }
}

}  // namespace

// Only width pixels are written per row, so padding within the stride keeps its bytes.
void convertRows(const ImageView& from, Layout to, std::uint8_t* toTop, std::ptrdiff_t toStride, bool keepAlpha) {
  for (std::uint32_t y = 0; y < from.height; ++y) {
    convertRow(from.row(y), from.layout, toTop + static_cast<std::ptrdiff_t>(y) * toStride, to, from.width,
               keepAlpha);
  }
}

}  // namespace korvanel::platform
