#include "platform/io/InputFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/formats/Sniff.h"

namespace korvanel::platform {
namespace {

Status statusFromErrno(int error, Status otherwise) {
  setFailureCauseFromErrno(error);
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Status::FileNotFound;
    // An input that may not be read is a failed read like any other (the
    // cause says why); AccessDenied is the output's status alone.
    case ENOMEM:
      return Status::OutOfMemory;
    default:
      return otherwise;
  }
}

}  // namespace

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

Status InputFile::open(const std::string& path) {
  if (path == "-") {
    // A descriptor of our own, so closing it leaves standard input to others.
    fd_ = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  } else {
    // O_NONBLOCK keeps open() from waiting on a FIFO with no writer yet.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  }
  if (fd_ < 0) return statusFromErrno(errno, Status::IoError);
  struct stat info {};
  if (fstat(fd_, &info) != 0) return statusFromErrno(errno, Status::IoError);
  if (S_ISREG(info.st_mode)) {
    // Standard input may have been read from already: the rest of the file.
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    const std::uint64_t start = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    const std::uint64_t length = static_cast<std::uint64_t>(info.st_size);
    declared_ = length > start ? length - start : 0;
    return Status::Ok;
  }
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode)) {
    stream_ = true;
    fifo_ = S_ISFIFO(info.st_mode);
    return Status::Ok;
  }
  if (S_ISDIR(info.st_mode)) {
    setFailureCauseFromErrno(EISDIR);
  } else {
    setFailureCause("not a regular file");
  }
  return Status::UnknownImageFormat;
}

Status InputFile::readAll(PixelBuffer& bytes, std::size_t& size, const Budget& budget) {
  if (stream_) return readStream(bytes, size, budget);
  const std::uint64_t declared = declared_;
  if (!budget.fits(declared)) {
    setFailureCause("the file is larger than this process may hold");
    return Status::OutOfMemory;
  }
  PixelBuffer buffer = PixelBuffer::allocate(static_cast<std::size_t>(declared));
  if (buffer.empty()) return Status::OutOfMemory;
  std::size_t total = 0;
  // A file that grows while it is read is cut at the size it had when opened.
  while (total < declared) {
    const ssize_t n = ::read(fd_, buffer.data() + total, static_cast<std::size_t>(declared) - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return statusFromErrno(errno, Status::IoError);
    }
    if (n == 0) break;  // shrank meanwhile: the decoder sees a truncated file
    total += static_cast<std::size_t>(n);
  }
  bytes = std::move(buffer);
  size = total;
  return Status::Ok;
}

Status InputFile::readStream(PixelBuffer& bytes, std::size_t& size, const Budget& budget) {
  // A mapping from the start, so a large stream grows by remapping, and a
  // PNG's bytes can be given back as it is decoded.
  constexpr std::size_t kFirstBuffer = std::size_t{1} << 21;
  // Tells from the header, as soon as it is in, whether an image is coming
  // and how much of the stream it can need.
  StreamProbe probe(budget);

  const auto noMemory = [] {
    setFailureCause("not enough memory to hold the input");
    return Status::OutOfMemory;
  };
  PixelBuffer buffer = PixelBuffer::allocate(kFirstBuffer);
  if (buffer.empty()) return noMemory();
  std::size_t total = 0;
  // A FIFO opened before its writer reads as ended until one comes: wait for
  // the first data or hang-up, as a blocking open would have.
  bool wait = fifo_;
  while (true) {
    if (wait) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return statusFromErrno(errno, Status::IoError);
      wait = false;
    }
    if (total == buffer.size()) {
      // One byte past the limit tells a stream that ends there from one that goes on.
      const std::uint64_t next = std::min<std::uint64_t>(std::uint64_t{buffer.size()} * 2, probe.limit() + 1);
      if (!buffer.grow(static_cast<std::size_t>(next))) return noMemory();
    }
    const ssize_t n = ::read(fd_, buffer.data() + total, buffer.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Standard input may have been left non-blocking by whoever shares it.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait = true;
        continue;
      }
      return statusFromErrno(errno, Status::IoError);
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (Status s = probe.look(FileBytes(buffer.data(), total)); s != Status::Ok) return s;
  }
  bytes = std::move(buffer);
  size = total;
  return Status::Ok;
}

}  // namespace korvanel::platform
