// Conversions between a bitmap's layout and the layout a lock view asks for.
//
// The 24-bit view drops alpha without compositing (colours as stored); the
// 32-bit view is opaque where the bitmap has no alpha; 5- and 6-bit fields
// widen by the rule in Expand.h.
#pragma once

#include "platform/Pixels.h"

namespace korvanel::platform {

// Converts every row of `from` into `to` (rows of toStride bytes).
void convertRows(const ImageView& from, Layout to, std::uint8_t* toTop, std::ptrdiff_t toStride);

// Writes a view back into a bitmap's own rows: colours replace the bitmap's,
// and a bitmap without alpha keeps none. 565 bitmaps take the truncating
// packing v * 31 / 255, v * 63 / 255.
void writeBackRows(const ImageView& view, Layout to, std::uint8_t* toTop, std::ptrdiff_t toStride);

}  // namespace korvanel::platform
