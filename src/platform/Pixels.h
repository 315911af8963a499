// Pixel storage inside the platform: the layouts bitmaps are held in, an owned
// buffer suited to large images, and read-only views over rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace korvanel::platform {

// Byte order in memory, per pixel. The 24- and 32-bit layouts are those of the
// lock views, so a bitmap held in the asked layout is handed out without a copy.
enum class Layout {
  kBgr24,   // B, G, R
  kBgra32,  // B, G, R, A (straight, not premultiplied)
  kRgb565,  // one little-endian word: R in bits 15-11, G in 10-5, B in 4-0
};

constexpr unsigned bytesPerPixel(Layout layout) {
  switch (layout) {
    case Layout::kBgr24: return 3;
    case Layout::kBgra32: return 4;
    case Layout::kRgb565: return 2;
  }
  return 0;
}

// An owned, uninitialised byte buffer. Large buffers are mapped with huge pages
// requested: filling a fresh 72 MB buffer costs an order of magnitude less.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  // An empty buffer when the memory cannot be had.
  static PixelBuffer allocate(std::size_t bytes);
  // The same, reading as zeros. Large buffers are fresh mappings, zero already:
  // no page is touched until it is written, so a canvas that a short file
  // barely covers costs only what was drawn.
  static PixelBuffer allocateZeroed(std::size_t bytes);

  PixelBuffer(PixelBuffer&& other) noexcept { swap(other); }
  PixelBuffer& operator=(PixelBuffer&& other) noexcept {
    PixelBuffer(std::move(other)).swap(*this);
    return *this;
  }
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer();

  // Grows the buffer to at least `bytes`, keeping its contents (pages are
  // remapped, not copied, where the kernel can). False, and the buffer as it
  // was, when the memory cannot be had.
  bool grow(std::size_t bytes);

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }
  // A page-aligned mapping of its own, whose pages may be released.
  bool mapped() const { return mapped_; }

 private:
  void swap(PixelBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
  }
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

// Sets how the heap keeps freed memory (see PixelBuffer.cpp); the first call
// of the process does it, later ones nothing.
void applyMemoryPolicy();

// Whether one buffer of this many bytes can be had by this process at all
// (Budget.h). Sizes are checked in 64-bit before anything is allocated, so a
// small file declaring billions of pixels fails at once.
bool fitsInMemory(std::uint64_t bytes);

// Read-only rows of an image. stride may be negative (bottom-up storage).
struct ImageView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::kBgr24;
  std::ptrdiff_t stride = 0;
  const std::uint8_t* top = nullptr;  // the first byte of the top row
  // A second plane of one straight alpha byte per pixel beside kRgb565 rows
  // (RGB565A8), or null. Only encoders that store such a plane are given one.
  const std::uint8_t* alphaTop = nullptr;
  std::ptrdiff_t alphaStride = 0;

  const std::uint8_t* row(std::uint32_t y) const { return top + static_cast<std::ptrdiff_t>(y) * stride; }
  const std::uint8_t* alphaRow(std::uint32_t y) const {
    return alphaTop + static_cast<std::ptrdiff_t>(y) * alphaStride;
  }
};

}  // namespace korvanel::platform
