// The hand-written decoders on their own: BMP, ICO/CUR, TGA (which has no
// signature, so that here every input reaches its header checks), PNM, QOI.
#include <cstdint>
#include <cstdlib>

#include "platform/formats/Codec.h"

using namespace korvanel::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (auto decode : {&decodeBmp, &decodeIco, &decodeTga, &decodePnm, &decodeQoi}) {
    DecodedImage image;
    if (decode(FileBytes(data, size), image, Budget::current()) != CodecStatus::kOk) continue;
    if (image.pixels.size() < std::size_t{image.width} * image.height * bytesPerPixel(image.layout)) std::abort();
    // Touch every byte so a wrong size shows up under AddressSanitizer.
    unsigned sum = 0;
    for (std::size_t i = 0; i < std::size_t{image.width} * image.height * bytesPerPixel(image.layout); ++i) {
      sum += image.pixels.data()[i];
    }
    if (sum == 0xFFFFFFFFu) std::abort();
  }
  return 0;
}
