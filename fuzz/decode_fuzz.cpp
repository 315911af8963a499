// Any bytes through the platform's decoding and both lock views.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/Codec.h"
#include "platform/PixelViews.h"
#include "platform/Sniff.h"

using namespace korvanel::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecodedImage image;
  if (decodeImage(FileBytes(data, size), image) != CodecStatus::kOk) return 0;
  if (image.width == 0 || image.height == 0 || image.pixels.empty() ||
      image.pixels.size() < std::size_t{image.width} * image.height * bytesPerPixel(image.layout)) {
    std::abort();  // a decoder reported success with no sane image
  }
  for (Layout view : {Layout::kBgr24, Layout::kBgra32}) {
    const std::size_t stride = (std::size_t{image.width} * bytesPerPixel(view) + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> rows(stride * image.height);
    convertRows(image.view(), view, rows.data(), static_cast<std::ptrdiff_t>(stride));
  }
  return 0;
}
