// Conversions between a bitmap's layout and the layout a lock view asks for.
//
// The 24-bit view drops alpha without compositing (colours as stored); the
// 32-bit view is opaque where the bitmap has no alpha; 5- and 6-bit fields
// widen by the rule in pixels/Swizzle.h (widenField).
#pragma once

#include "platform/image/Pixels.h"

namespace korvanel::platform {

// Converts every row of `from` into `to` (rows of toStride bytes). 565 rows
// take the truncating packing v * 31 / 255, v * 63 / 255. With keepAlpha, 24-bit
// rows written into 32-bit ones replace the colours and leave the alpha there
// (a view written back into its bitmap); otherwise they become opaque.
void convertRows(const ImageView& from, Layout to, std::uint8_t* toTop, std::ptrdiff_t toStride,
                 bool keepAlpha = false);

}  // namespace korvanel::platform
