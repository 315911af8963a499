// File access for the platform: bounded reading of an input, and atomic
// writing of an output file. errno values become statuses here and nowhere else.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Codec.h"
#include "platform/Flat.h"
#include "platform/Pixels.h"

namespace korvanel::platform {

// An input, by the name typed: "-" is standard input. A regular file is read
// up to the size it had when opened. A stream (a FIFO, a character device
// such as /dev/stdin, a socket) is read to its end. Directories and block
// devices are refused.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Status::FileNotFound when the path does not exist, Status::AccessDenied
  // when it may not be read, Status::UnknownImageFormat when it is nothing
  // that can be read to an end.
  Status open(const std::string& path);
  // The whole input, refused when larger than this process may hold (Budget.h).
  // A stream's first bytes are sniffed before it is read on, so a stream of
  // zeros or of text is refused at once (Status::UnknownImageFormat).
  Status readAll(PixelBuffer& bytes, std::size_t& size);

 private:
  Status readStream(PixelBuffer& bytes, std::size_t& size);

  int fd_ = -1;
  bool stream_ = false;
  bool fifo_ = false;
  std::uint64_t declared_ = 0;  // a regular file's bytes from where reading starts
};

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
  // Marks the file failed, keeping the first error as the cause.
  void fail(int error);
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
