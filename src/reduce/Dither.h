// Reduction of an Image24 to R5G6B5, in five modes.
//
// The classic pass (ditherToR5G6B5) is Floyd-Steinberg as first written:
// pixels are visited in raster order. Each is packed by truncation into out,
// and its (never negative) packing error is added to the working image's
// unvisited neighbours with weights 7/16 right, 3/16 below left, 5/16 below
// and 1/16 below right, each share truncated, coordinates clamped to the image
// and sums clamped at 255. `working` is changed in place and is a result too.
//
// The accurate pass diffuses in linear light; the ordered and blue-noise
// passes dither with a fixed threshold map, each pixel on its own; the nearest
// pass does not dither at all. These four leave in `working` the colours they
// chose, each field widened to 8 bits as ceil(k * 255 / max), the smallest
// value that packs back to the same field.
#pragma once

#include "reduce/Image.h"

namespace korvanel::reduce {

enum class DitherMode { Classic, Accurate, None, Ordered, BlueNoise };

// out must have working's width and height.
void ditherToR5G6B5(Image24& working, Image16& out);

// The rule written plainly through the clamped accessors, one pixel at a time.
// Kept as the reference the fast pass is tested against.
void ditherToR5G6B5Plain(Image24& working, Image16& out);

// Floyd-Steinberg in linear light: each channel is decoded from sRGB, the
// error carried to it is added, and it becomes the 565 level nearest in linear
// light, level k having the light a panel gives it: the code value k / 31 or
// k / 63, decoded from sRGB. The whole error goes on, split 7/16, 3/16, 5/16
// and 1/16 with the remainder of the integer shares in the last, so nothing is
// lost. Rows are visited in alternate directions (serpentine), the kernel
// mirrored on right-to-left rows. Shares that would fall outside the image go
// to the pixel below the current one; on the last row the whole error goes to
// the next pixel. Integer arithmetic throughout: the same bytes on every
// machine.
//
// A picture whose every channel value already is a stored level
// (ceil(k * 255 / max), as in the pass's own output, plain or alpha mode) is
// taken as the words it stores, untouched, so converting an output again
// gives the same words.
void ditherToR5G6B5Accurate(Image24& working, Image16& out);

// Each channel to the 565 level whose ideal value (k * 255 / 31, k * 255 / 63)
// is nearest in sRGB code values, with no diffusion: flat art stays flat.
void reduceToR5G6B5Nearest(Image24& working, Image16& out);

// An ordered dither placed in linear light: each channel's value lies between
// two adjacent levels in light (level k as the panel shows it, the code value
// k / 31 or k / 63, decoded from sRGB), its place between them rounded to
// 1/256, and the pixel takes the upper level where the rank of its position
// in a 16 x 16 Bayer map (the map repeated from the image's top-left corner)
// is below that place. So a flat area keeps its light: over every whole tile
// the mean light is within 1/512 of a level's spacing of the source's. Each
// word depends on its pixel's value and position alone, nothing else: pixels
// that do not change between the frames of an animation keep their words.
void ditherToR5G6B5Ordered(Image24& working, Image16& out);

// The same rule over a 64 x 64 blue-noise tile (BlueNoiseTile.h, made by
// void and cluster: VoidAndCluster.h) in place of the Bayer map, its 4096
// ranks taken in 256 steps of 16 cells. Its pattern has no period shorter
// than the tile, so it shows as a fine grain rather than a cross-hatch.
void ditherToR5G6B5BlueNoise(Image24& working, Image16& out);

// The pass the mode names.
void reduceToR5G6B5(DitherMode mode, Image24& working, Image16& out);

// The word of the level nearest each channel in code values, as the nearest
// pass takes it: round(v * 31 / 255), round(v * 63 / 255).
constexpr unsigned short nearestR5G6B5(int r, int g, int b) {
  return static_cast<unsigned short>((r * 62 + 255) / 510 << 11 | (g * 126 + 255) / 510 << 5 | (b * 62 + 255) / 510);
}

// The pass the mode names over a picture with a pad: the pixels (pad[i] non-zero,
// one byte per pixel in raster order) that show the background alone, such as
// the bars around a contained picture or the transparent parts of a picture
// laid onto a colour. A panel shows a pad as one flat colour, so in every mode
// each pad pixel gets the word nearestR5G6B5(padR, padG, padB) (and that word
// widened in working), takes no error and gives none: a share of error that
// would land on it is dropped, as at a bezel. The rest is reduced by the mode's
// rule as usual, edges of the image included.
//
// For the classic pass this is also what a black pad does in ditherToR5G6B5:
// the shares a picture gives a black pixel never add up to a share of 1 back,
// so a fitted picture's words with the default black bars stay those of the
// whole-image pass.
void reduceToR5G6B5Padded(DitherMode mode, Image24& working, Image16& out, const unsigned char* pad, int padR,
                          int padG, int padB);

// The classic rule with a pad written plainly through the clamped accessors:
// the reference the padded classic pass is tested against. Pad pixels are
// skipped, and a share whose clamped neighbour is one is dropped.
void ditherToR5G6B5PlainPadded(Image24& working, Image16& out, const unsigned char* pad);

// The accurate pass with a pad (pad may be null: no pad). Pad pixels get
// padWord; the picture of stored levels is recognised over the other pixels.
void ditherToR5G6B5AccuratePadded(Image24& working, Image16& out, const unsigned char* pad, unsigned short padWord);

}  // namespace korvanel::reduce
