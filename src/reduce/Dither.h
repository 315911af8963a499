// Floyd-Steinberg reduction of an Image24 to R5G6B5.
//
// Pixels are visited in raster order. Each is packed by truncation into out,
// and its (never negative) packing error is added to the working image's
// unvisited neighbours with weights 7/16 right, 3/16 below left, 5/16 below
// and 1/16 below right, each share truncated, coordinates clamped to the image
// and sums clamped at 255. `working` is changed in place and is a result too.
#pragma once

#include "reduce/Image.h"

namespace korvanel::reduce {

// out must have working's width and height.
void ditherToR5G6B5(Image24& working, Image16& out);

// The rule written plainly through the clamped accessors, one pixel at a time.
// Kept as the reference the fast pass is tested against.
void ditherToR5G6B5Plain(Image24& working, Image16& out);

}  // namespace korvanel::reduce
