// The filter step over stb_image_resize (Debian's libstb): separable, in
// floating point, with the input's alpha already premultiplied.
#include "fit/Resample.h"

#include <stb_image_resize.h>

#include <new>

namespace korvanel::fit {

void resampleLinear(const std::uint16_t* input, unsigned inputWidth, unsigned inputHeight, std::uint16_t* output,
                    unsigned outputWidth, unsigned outputHeight, unsigned channels, double left, double top,
                    double right, double bottom) {
  const int ch = static_cast<int>(channels);
  const int ok = stbir_resize_region(
      input, static_cast<int>(inputWidth), static_cast<int>(inputHeight), static_cast<int>(inputWidth) * ch * 2,
      output, static_cast<int>(outputWidth), static_cast<int>(outputHeight), static_cast<int>(outputWidth) * ch * 2,
      STBIR_TYPE_UINT16, ch, channels == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE,
      channels == 4 ? STBIR_FLAG_ALPHA_PREMULTIPLIED : 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
      STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr, static_cast<float>(left), static_cast<float>(top),
      static_cast<float>(right), static_cast<float>(bottom));
  // The library fails only when its working memory cannot be had (the
  // arguments are checked by the caller's geometry).
  if (!ok) throw std::bad_alloc();
}

std::uint64_t resampleWorkingBytes(unsigned inputWidth, unsigned inputHeight, unsigned outputWidth,
                                   unsigned outputHeight, unsigned channels) {
  // A float row buffer per filter tap for the vertical pass, the horizontal
  // contributors and coefficients, and a decoded input row with its margins:
  // each at most a few times the wider side, times the channels.
  const std::uint64_t taps = 4 * (1 + std::uint64_t{inputHeight} / outputHeight) + 4;
  const std::uint64_t wide = std::uint64_t{inputWidth} + outputWidth;
  return (taps + 4) * wide * channels * sizeof(float) + wide * 4 * (taps + 4) * sizeof(float);
}

}  // namespace korvanel::fit
