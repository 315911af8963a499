// File access for the platform: bounded reading of an input file, and atomic
// writing of an output file. errno values become statuses here and nowhere else.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Codec.h"
#include "platform/Flat.h"
#include "platform/Pixels.h"

namespace korvanel::platform {

// Reads a whole regular file. Anything else (a directory, a FIFO, a device
// such as /dev/zero) is refused without reading, and so is a file larger than
// the machine can hold, so reading always ends. Status::FileNotFound when the
// path does not exist, Status::AccessDenied when it may not be read.
Status readWholeFile(const std::string& path, PixelBuffer& bytes, std::size_t& size);

// Writes a file atomically: bytes go to a new temporary file beside the
// target, which replaces the target only after commit() has written, flushed
// and renamed it. Until then, and after any failure, the target is untouched
// and the temporary file is removed.
class AtomicFile : public ByteSink {
 public:
  AtomicFile() = default;
  ~AtomicFile() override;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  Status open(const std::string& target);
  bool write(const void* data, std::size_t size) override;
  Status commit();

 private:
  bool flushBuffer();
  void startWriteback();
  void discard();

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  bool failed_ = false;
  PixelBuffer buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t writebackStarted_ = 0;
};

}  // namespace korvanel::platform
