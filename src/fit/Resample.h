// The filter step of fitting, over a library: a picture in linear light
// (0-65535, alpha premultiplied when there are four channels) resampled with
// the Catmull-Rom cubic (Mitchell-Netravali with B = 0, C = 1/2), the edge
// pixels repeated beyond the edges. Catmull-Rom rather than the softer
// B = C = 1/3: measured against a full Lanczos-3 resize in linear light (24 MP
// photograph to 320x240, blurred PSNR after the accurate reduction) it gave
// 61.6 dB to Mitchell's 55.6 over the same blocks, at a smaller overshoot
// than Lanczos-3's.
#pragma once

#include <cstdint>

namespace korvanel::fit {

// Resamples the part [left, right) x [top, bottom) of the input (fractions
// of its width and height; the filter reads beyond it where the input goes on)
// to the whole output. Rows are packed (width * channels values).
// Throws std::bad_alloc when the library's working memory cannot be had.
void resampleLinear(const std::uint16_t* input, unsigned inputWidth, unsigned inputHeight, std::uint16_t* output,
                    unsigned outputWidth, unsigned outputHeight, unsigned channels, double left, double top,
                    double right, double bottom);

// The library's working memory for such a call, in bytes (an estimate from above).
std::uint64_t resampleWorkingBytes(unsigned inputWidth, unsigned inputHeight, unsigned outputWidth,
                                   unsigned outputHeight, unsigned channels);

}  // namespace korvanel::fit
