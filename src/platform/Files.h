// File access for the platform: bounded reading of an input file, and atomic
// writing of an output file. errno values become statuses here and nowhere else.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Codec.h"
#include "platform/Flat.h"
#include "platform/Pixels.h"

namespace korvanel::platform {

// What tells one state of a file from another: a file that is written to,
// replaced or touched gets another identity.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

// An input file, opened only when it is a regular file (never a directory, a
// FIFO or a device such as /dev/zero), so reading it always ends.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Status::FileNotFound when the path does not exist, Status::AccessDenied
  // when it may not be read, Status::UnknownImageFormat when it is no regular file.
  Status open(const std::string& path);
  const FileIdentity& identity() const { return identity_; }
  // The whole file, refused when larger than the machine can hold.
  Status readAll(PixelBuffer& bytes, std::size_t& size);

 private:
  int fd_ = -1;
  FileIdentity identity_;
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
