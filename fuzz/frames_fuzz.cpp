// Any bytes through the frame sources: every frame of an animation the
// bytes hold, each drawn on a canvas of the first frame's size.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/formats/Codec.h"
#include "platform/formats/Sniff.h"

using namespace korvanel::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FileBytes file(data, size);
  // As the platform opens frames: the first frame as a still view shows it.
  DecodedImage first;
  if (decodeImage(file, first) != CodecStatus::kOk) return 0;
  std::unique_ptr<FrameSource> source;
  if (openFrames(file, source) != CodecStatus::kOk || !source) return 0;
  const std::uint32_t count = source->frameCount();
  if (count < 2) std::abort();  // a source is an animation
  // A bounded run over what a declared giant would make the platform refuse.
  if (std::uint64_t{first.width} * first.height * count > (std::uint64_t{1} << 26)) return 0;
  DecodedImage canvas;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t delay = 0;
    if (source->next(canvas, delay) != CodecStatus::kOk) return 0;
    if (canvas.width != first.width || canvas.height != first.height || canvas.layout != Layout::kBgra32 ||
        delay <= 10) {
      std::abort();  // a frame off the screen's size, or a delay not as shown
    }
    // Every byte of the canvas is read: the sanitizers see any not written.
    volatile unsigned sum = 0;
    for (std::size_t b = 0; b < std::size_t{canvas.width} * canvas.height * 4; ++b) sum = sum + canvas.pixels.data()[b];
  }
  return 0;
}
