#include "platform/Files.h"

#include "platform/Cause.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Budget.h"
#include "platform/Sniff.h"

namespace korvanel::platform {
namespace {

constexpr std::size_t kWriteBufferSize = std::size_t{1} << 20;

Status statusFromErrno(int error, Status otherwise) {
  setFailureCauseFromErrno(error);
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Status::FileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return Status::AccessDenied;
    case ENOMEM:
      return Status::OutOfMemory;
    default:
      return otherwise;
  }
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Every failure to write the output is reported as access denied, whatever
// errno says; errno becomes the cause.
Status writeFailure(int error) {
  setFailureCauseFromErrno(error);
  return Status::AccessDenied;
}

mode_t newFileMode() {
  // The mode an ordinary new file gets: 0666 less the umask.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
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

Status InputFile::readAll(PixelBuffer& bytes, std::size_t& size) {
  if (stream_) return readStream(bytes, size);
  const std::uint64_t declared = declared_;
  if (!fitsInMemory(declared)) {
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

Status InputFile::readStream(PixelBuffer& bytes, std::size_t& size) {
  // Enough for every signature the sniffer knows.
  constexpr std::size_t kSniffBytes = 16;
  // A mapping from the start, so a large stream grows by remapping, and a
  // PNG's bytes can be given back as it is decoded.
  constexpr std::size_t kFirstBuffer = std::size_t{1} << 21;
  const std::uint64_t ceiling = Budget::current().ceiling();

  const auto noMemory = [] {
    setFailureCause("not enough memory to hold the input");
    return Status::OutOfMemory;
  };
  PixelBuffer buffer = PixelBuffer::allocate(kFirstBuffer);
  if (buffer.empty()) return noMemory();
  std::size_t total = 0;
  bool sniffed = false;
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
      if (total > ceiling) {
        setFailureCause("the input is larger than the " + std::to_string(ceiling) +
                        " bytes this process may use");
        return Status::OutOfMemory;
      }
      // One byte past the ceiling tells a stream that ends there from one that goes on.
      const std::uint64_t next = std::min<std::uint64_t>(std::uint64_t{buffer.size()} * 2, ceiling + 1);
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
    if (!sniffed && total >= kSniffBytes) {
      sniffed = true;
      if (sniffFormat(FileBytes(buffer.data(), total)) == Codec::kUnknown) {
        setFailureCause("not an image format Korvanel reads");
        return Status::UnknownImageFormat;
      }
    }
  }
  bytes = std::move(buffer);
  size = total;
  return Status::Ok;
}

AtomicFile::~AtomicFile() { discard(); }

Status AtomicFile::open(const std::string& target) {
  target_ = target;
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
  // A short fixed name, so a target name near NAME_MAX still gets a temporary.
  temporary_ = folder + (slash == std::string::npos ? "/" : "") + ".korvanel-XXXXXX";
  fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    setFailureCauseFromErrno(errno);
    temporary_.clear();
    return Status::AccessDenied;
  }
  buffer_ = PixelBuffer::allocate(kWriteBufferSize);
  if (buffer_.empty()) return Status::OutOfMemory;
  return Status::Ok;
}

bool AtomicFile::flushBuffer() {
  if (failed_ || fd_ < 0) return false;
  if (used_ > 0 && !writeAll(fd_, buffer_.data(), used_)) fail(errno);
  written_ += used_;
  used_ = 0;
  startWriteback();
  return !failed_;
}

void AtomicFile::startWriteback() {
  // The file is flushed to the disk before it replaces the target. Starting
  // the disk writes as the data comes, without waiting for them, leaves that
  // final flush only the tail to wait for.
  constexpr std::uint64_t kStep = std::uint64_t{8} << 20;
  if (written_ - writebackStarted_ < kStep) return;
  sync_file_range(fd_, static_cast<off_t>(writebackStarted_), static_cast<off_t>(written_ - writebackStarted_),
                  SYNC_FILE_RANGE_WRITE);
  writebackStarted_ = written_;
}

bool AtomicFile::write(const void* data, std::size_t size) {
  if (failed_ || fd_ < 0) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (used_ + size > buffer_.size()) {
    if (!flushBuffer()) return false;
    if (size >= buffer_.size()) {
      if (!writeAll(fd_, bytes, size)) fail(errno);
      written_ += size;
      startWriteback();
      return !failed_;
    }
  }
  std::memcpy(buffer_.data() + used_, bytes, size);
  used_ += size;
  return true;
}

void AtomicFile::fail(int error) {
  if (!failed_) setFailureCauseFromErrno(error);
  failed_ = true;
}

Status AtomicFile::commit() {
  if (!flushBuffer()) return Status::AccessDenied;
  if (fchmod(fd_, newFileMode()) != 0 || fdatasync(fd_) != 0) return writeFailure(errno);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return writeFailure(errno);
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return writeFailure(errno);
  temporary_.clear();
  return Status::Ok;
}

void AtomicFile::discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace korvanel::platform
