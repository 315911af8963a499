// PixelBuffer, the owned pixel storage, and the checked allocation of a
// decoded image's pixels.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // mremap
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Budget.h"
#include "platform/Codec.h"
#include "platform/Pixels.h"

namespace korvanel::platform {
namespace {

// Below this, malloc is as good; above it, a private mapping lets the kernel
// back the buffer with huge pages.
constexpr std::size_t kMapThreshold = std::size_t{1} << 21;

}  // namespace

// mapped_ records which allocator the block came from, because grow and the destructor must use
// the matching calls. size_ is set only on success, so a failed attempt returns null data and size
// 0.
PixelBuffer PixelBuffer::allocate(std::size_t bytes) {
  PixelBuffer buffer;
  // malloc(0) may return null, which empty() would report as a failure; a request for nothing
  // therefore gets one byte, and size() says 1.
  if (bytes == 0) bytes = 1;
  if (bytes >= kMapThreshold) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return buffer;
    madvise(p, bytes, MADV_HUGEPAGE);
    buffer.data_ = static_cast<std::uint8_t*>(p);
    buffer.mapped_ = true;
  } else {
    buffer.data_ = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (buffer.data_ == nullptr) return buffer;
  }
  buffer.size_ = bytes;
  return buffer;
}

PixelBuffer PixelBuffer::allocateZeroed(std::size_t bytes) {
  // Must be the threshold allocate uses: a smaller request passed on would come from malloc, whose
  // bytes are not zeroed.
  if (bytes >= kMapThreshold) return allocate(bytes);
  PixelBuffer buffer;
  if (bytes == 0) bytes = 1;
  buffer.data_ = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
  if (buffer.data_ == nullptr) return buffer;
  buffer.size_ = bytes;
  return buffer;
}

bool PixelBuffer::grow(std::size_t bytes) {
  if (bytes <= size_) return true;
  if (data_ == nullptr) {
    *this = allocate(bytes);
    return !empty();
  }
  if (mapped_) {
    // The block may move, here as with realloc below, so pointers taken from data() earlier no
    // longer hold. On failure the old block stays valid and still owned.
    void* p = mremap(data_, size_, bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    madvise(p, bytes, MADV_HUGEPAGE);
    data_ = static_cast<std::uint8_t*>(p);
  } else {
    // A heap block stays on the heap even when it grows past kMapThreshold, so mapped_ remains
    // false and free still matches. The added bytes are indeterminate, even after allocateZeroed.
    void* p = std::realloc(data_, bytes);
    if (p == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(p);
  }
  size_ = bytes;
  return true;
}

PixelBuffer::~PixelBuffer() {
  if (data_ == nullptr) return;
  if (mapped_) {
    munmap(data_, size_);
  } else {
    std::free(data_);
  }
}

bool fitsInMemory(std::uint64_t bytes) { return Budget::current().fits(bytes); }

// The image is written only once its pixels are in hand, so every failing return leaves it as it
// was. A 1000 x 1000 kBgra32 image needs 4,000,000 bytes, above the 2,097,152 of kMapThreshold,
// and so gets a mapping.
CodecStatus allocateImage(DecodedImage& image, std::uint64_t width, std::uint64_t height, Layout layout,
                          bool zeroed) {
  if (width == 0 || height == 0) return CodecStatus::kCorrupt;
  // Sizes beyond 32 bits per side cannot be described by the flat operations.
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return CodecStatus::kTooLarge;
  if (CodecStatus s = Budget::current().admitImage(width, height, layout); s != CodecStatus::kOk) return s;
  const std::uint64_t bytes = width * height * bytesPerPixel(layout);  // < 2^64: both < 2^31
  if (!fitsInMemory(bytes)) return CodecStatus::kTooLarge;
  PixelBuffer pixels = zeroed ? PixelBuffer::allocateZeroed(static_cast<std::size_t>(bytes))
                              : PixelBuffer::allocate(static_cast<std::size_t>(bytes));
  if (pixels.empty()) return CodecStatus::kOutOfMemory;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.layout = layout;
  image.pixels = std::move(pixels);
  return CodecStatus::kOk;
}

}  // namespace korvanel::platform
