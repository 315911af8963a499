// The bitmap behind the flat operations' opaque handles: decoded pixels it
// owns or rows borrowed from the caller, and the lock views over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/formats/Codec.h"
#include "platform/Flat.h"
#include "platform/image/Pixels.h"

namespace korvanel::platform {

struct GpImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::kBgr24;
  PixelBuffer owned;  // empty for borrowed rows and shared pictures
  // A decoded file's picture, which other bitmaps opened from the same reading
  // may show too: never changed while shared (see ownPixels).
  std::shared_ptr<DecodedImage> shared;
  std::uint8_t* top = nullptr;
  std::ptrdiff_t stride = 0;
  const std::uint8_t* alphaTop = nullptr;  // the alpha plane of an RGB565A8 bitmap
  std::ptrdiff_t alphaStride = 0;

  bool locked = false;
  unsigned lockFlags = 0;
  Layout viewLayout = Layout::kBgr24;
  PixelBuffer viewBuffer;  // empty when the view is the bitmap's own rows

  ImageView view() const { return {width, height, layout, stride, top, alphaTop, alphaStride}; }
};

// Locks a whole-image view of an unlocked bitmap in viewLayout (the arguments
// already checked) and fills lockedData. Views in the bitmap's own layout are
// its rows; others are converted copies, written back on unlock.
Status lockBitmap(GpImage& bitmap, unsigned flags, Layout viewLayout, PixelFormat format, BitmapData& lockedData);
// Whether lockedData is the view the bitmap's lock handed out.
bool isBitmapView(const GpImage& bitmap, const BitmapData& lockedData);
// Ends the lock, writing a converted view's pixels back if it was writable.
void unlockBitmap(GpImage& bitmap, const BitmapData& lockedData);

}  // namespace korvanel::platform
