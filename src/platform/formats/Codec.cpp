/*
 * Gives a decoder its pixel buffer and, when it fails, its words for the user. Allocation goes
 * through size checks and the budget before any memory is taken, and the image is written only
 * once everything has succeeded.
 */
#include "platform/formats/Codec.h"

#include <string>
#include <utility>

#include "platform/Cause.h"
#include "platform/memory/Budget.h"

namespace korvanel::platform {

CodecStatus describeFailure(CodecStatus status, const char* format) {
  if (hasFailureCause()) return status;
  const std::string name(format);
  switch (status) {
    case CodecStatus::kTruncated: setFailureCause(name + " data ends early"); break;
    case CodecStatus::kCorrupt: setFailureCause(name + ": damaged image data"); break;
    case CodecStatus::kUnsupported: setFailureCause("unsupported: a kind of " + name + " file Korvanel does not read"); break;
    // Statuses such as kOutOfMemory leave the cause unset, and kOk passes through here unchanged.
    default: break;  // the platform's own words
  }
  return status;
}

CodecStatus allocateImage(DecodedImage& image, std::uint64_t width, std::uint64_t height, Layout layout,
                          const Budget& budget, bool zeroed) {
  if (width == 0 || height == 0) return CodecStatus::kCorrupt;
  // Sizes beyond 32 bits per side cannot be described by the flat operations.
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return CodecStatus::kTooLarge;
  if (CodecStatus s = budget.admitImageWhenRoom(width, height, layout); s != CodecStatus::kOk) return s;
  // At four bytes a pixel the largest product, (2^31 - 1)^2 * 4, is 2^64 - 2^34 + 4, so the side
  // limit above must come first.
  const std::uint64_t bytes = width * height * bytesPerPixel(layout);  // < 2^64: both < 2^31
  if (!budget.fits(bytes)) return CodecStatus::kTooLarge;
  PixelBuffer pixels = zeroed ? PixelBuffer::allocateZeroed(static_cast<std::size_t>(bytes))
                              : PixelBuffer::allocate(static_cast<std::size_t>(bytes));
  // Zero sides were refused above, so bytes is never 0 and an empty buffer can only mean a failed
  // allocation.
  if (pixels.empty()) return CodecStatus::kOutOfMemory;
  // No failure reaches these assignments, so a refused image keeps its earlier size and pixels;
  // facts are never touched.
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.layout = layout;
  image.pixels = std::move(pixels);
  return CodecStatus::kOk;
}

CodecStatus allocateImage(DecodedImage& image, std::uint64_t width, std::uint64_t height, Layout layout, bool zeroed) {
  return allocateImage(image, width, height, layout, Budget::current(), zeroed);
}

}  // namespace korvanel::platform
