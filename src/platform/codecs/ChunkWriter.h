// Output gathered into large chunks, so a sink sees few big writes: the
// encoders that produce their bytes a few at a time write through it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/formats/Codec.h"

namespace korvanel::platform {

inline constexpr std::size_t kChunkSize = std::size_t{256} << 10;

class ChunkWriter {
 public:
  explicit ChunkWriter(ByteSink& sink) : sink_(sink), buffer_(new (std::nothrow) std::uint8_t[kChunkSize]) {}
  bool ready() const { return buffer_ != nullptr; }

  // Room for up to kChunkSize bytes, flushing first when needed; null once the
  // sink refused, and for a larger request (a caller's fault: it would write
  // past the buffer), which also fails the writer.
  std::uint8_t* reserve(std::size_t size) {
    if (size > kChunkSize) failed_ = true;
    if (failed_) return nullptr;
    if (used_ + size > kChunkSize && !flush()) return nullptr;
    std::uint8_t* p = buffer_.get() + used_;
    used_ += size;
    return p;
  }
  bool put(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const std::size_t part = std::min(size, kChunkSize);
      std::uint8_t* p = reserve(part);
      if (p == nullptr) return false;
      std::memcpy(p, data, part);
      data += part;
      size -= part;
    }
    return true;
  }
  bool flush() {
    if (failed_) return false;
    if (used_ > 0 && !sink_.write(buffer_.get(), used_)) failed_ = true;
    used_ = 0;
    return !failed_;
  }

 private:
  ByteSink& sink_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace korvanel::platform
