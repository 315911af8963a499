// An owned byte buffer suited to large images, and whether the process can
// have one of a given size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace korvanel::platform {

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

class Budget;  // Budget.h

// Whether one buffer of this many bytes can be had at all under the budget
// (Budget::fits), or without one under the run's (Budget::current()). Sizes
// are checked in 64-bit before anything is allocated, so a small file
// declaring billions of pixels fails at once.
bool fitsInMemory(std::uint64_t bytes, const Budget& budget);
bool fitsInMemory(std::uint64_t bytes);

}  // namespace korvanel::platform
