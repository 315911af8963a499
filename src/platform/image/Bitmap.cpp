#include "platform/image/Bitmap.h"

#include <cstring>
#include <limits>

#include "pixels/Swizzle.h"
#include "platform/formats/Codec.h"
#include "platform/image/PixelViews.h"
#include "platform/io/Reading.h"

namespace korvanel::platform {
namespace {

// Turns an owned, tightly packed 24-bit bitmap into a 32-bit opaque one in
// its own buffer.
Status widenToBgra(GpImage& image) {
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (!fitsInMemory(pixels * 4)) return Status::OutOfMemory;
  if (!image.owned.grow(static_cast<std::size_t>(pixels * 4))) return Status::OutOfMemory;
  std::uint8_t* base = image.owned.data();
  korvanel::pixels::widenBgrToBgraInPlace(base, pixels);
  image.layout = Layout::kBgra32;
  image.top = base;
  image.stride = static_cast<std::ptrdiff_t>(image.width) * 4;
  return Status::Ok;
}

// Gives a bitmap that shows a shared picture pixels of its own before they
// change: the picture itself when nothing else holds it (or only the job's
// reading, which then ends), a copy otherwise.
Status ownPixels(GpImage& image) {
  if (!image.shared) return Status::Ok;
  if (image.shared.use_count() == 2) releaseKeptPicture(image.shared.get());
  if (image.shared.use_count() == 1) {
    image.owned = std::move(image.shared->pixels);
  } else {
    const std::size_t bytes = static_cast<std::size_t>(image.width) * image.height * bytesPerPixel(image.layout);
    if (!fitsInMemory(bytes)) return Status::OutOfMemory;
    PixelBuffer copy = PixelBuffer::allocate(bytes);
    if (copy.empty()) return Status::OutOfMemory;
    std::memcpy(copy.data(), image.shared->pixels.data(), bytes);
    image.owned = std::move(copy);
  }
  image.shared.reset();
  image.top = image.owned.data();
  return Status::Ok;
}

}  // namespace

Status lockBitmap(GpImage& bitmap, unsigned flags, Layout viewLayout, PixelFormat format, BitmapData& lockedData) {
  const std::uint64_t viewRowBytes = static_cast<std::uint64_t>(bitmap.width) * bytesPerPixel(viewLayout);
  if (viewRowBytes > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) - 3) return Status::OutOfMemory;
  if (flags & ImageLockModeWrite) {
    if (Status s = ownPixels(bitmap); s != Status::Ok) return s;
  }
  if (viewLayout == Layout::kBgra32 && bitmap.layout == Layout::kBgr24 && !bitmap.owned.empty()) {
    // An opaque bitmap of our own asked for 32 bits: widen it in place
    // (opaque alpha is what its 32-bit view shows anyway) instead of holding
    // a second, converted copy of the image beside it.
    if (Status s = widenToBgra(bitmap); s != Status::Ok) return s;
  }
  std::uint8_t* scan0 = bitmap.top;
  std::ptrdiff_t stride = bitmap.stride;
  PixelBuffer converted;
  if (viewLayout != bitmap.layout) {
    // Converted views have rows padded to 4 bytes, as lock views always are.
    stride = static_cast<std::ptrdiff_t>((viewRowBytes + 3) & ~std::uint64_t{3});
    const std::uint64_t bytes = static_cast<std::uint64_t>(stride) * bitmap.height;
    if (!fitsInMemory(bytes)) return Status::OutOfMemory;
    converted = PixelBuffer::allocate(static_cast<std::size_t>(bytes));
    if (converted.empty()) return Status::OutOfMemory;
    // A write-only view starts undefined, as the caller fills it.
    if (flags & ImageLockModeRead) convertRows(bitmap.view(), viewLayout, converted.data(), stride);
    scan0 = converted.data();
  }
  if (stride > std::numeric_limits<int>::max() || stride < std::numeric_limits<int>::min()) {
    return Status::OutOfMemory;
  }
  bitmap.locked = true;
  bitmap.lockFlags = flags;
  bitmap.viewLayout = viewLayout;
  bitmap.viewBuffer = std::move(converted);
  lockedData.Width = bitmap.width;
  lockedData.Height = bitmap.height;
  lockedData.Stride = static_cast<int>(stride);
  lockedData.PixelFormat = format;
  lockedData.Scan0 = scan0;
  lockedData.Reserved = 0;
  return Status::Ok;
}

bool isBitmapView(const GpImage& bitmap, const BitmapData& lockedData) {
  return bitmap.viewBuffer.empty() ? lockedData.Scan0 == bitmap.top : lockedData.Scan0 == bitmap.viewBuffer.data();
}

void unlockBitmap(GpImage& bitmap, const BitmapData& lockedData) {
  if (!bitmap.viewBuffer.empty() && (bitmap.lockFlags & ImageLockModeWrite)) {
    const ImageView view{bitmap.width, bitmap.height, bitmap.viewLayout, lockedData.Stride, bitmap.viewBuffer.data()};
    convertRows(view, bitmap.layout, bitmap.top, bitmap.stride, /*keepAlpha=*/true);
  }
  bitmap.viewBuffer = PixelBuffer();
  bitmap.locked = false;
}

}  // namespace korvanel::platform
