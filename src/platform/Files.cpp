#include "platform/Files.h"

#include "platform/Cause.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "platform/Sniff.h"

namespace korvanel::platform {
namespace {

// Large enough that writes are few; small enough that a small run's heap, buffers
// included, fits one 2 MiB page (Heap.h).
constexpr std::size_t kWriteBufferSize = std::size_t{256} << 10;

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
  // A mapping from the start, so a large stream grows by remapping, and a
  // PNG's bytes can be given back as it is decoded.
  constexpr std::size_t kFirstBuffer = std::size_t{1} << 21;
  // Tells from the header, as soon as it is in, whether an image is coming
  // and how much of the stream it can need.
  StreamProbe probe;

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

namespace {

// Signals that end a run, whose default action would leave a named temporary
// file behind.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};
constexpr std::size_t kSignalCount = sizeof(kEndingSignals) / sizeof(kEndingSignals[0]);

// The named temporary file to remove when one of those signals arrives. The
// handler may only touch plain static memory, so the name is kept here, not
// in a std::string.
char pendingName[PATH_MAX + 32];
volatile sig_atomic_t pendingSet = 0;
struct sigaction previousActions[kSignalCount];
bool handlerInstalled[kSignalCount];

extern "C" void removePendingAndDie(int signal) {
  const int saved = errno;
  if (pendingSet) unlink(pendingName);
  // Die of the same signal, as if it had not been caught: the default action
  // takes over, and the signal, blocked while this handler runs, is delivered
  // again as soon as it returns.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
  errno = saved;
}

// Blocks the ending signals while a named temporary file comes into being or
// goes away, so that no signal finds a file whose name is not yet recorded.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kEndingSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Call with the ending signals blocked. False when the name is too long to keep.
bool recordPending(const std::string& name) {
  if (name.size() >= sizeof pendingName) return false;
  std::memcpy(pendingName, name.c_str(), name.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pendingSet = 1;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    sigaction(kEndingSignals[i], nullptr, &current);
    // A signal the caller chose to ignore stays ignored (nohup, or SIGXFSZ
    // ignored so that a write past the file size limit fails instead).
    if (current.sa_handler == SIG_IGN || handlerInstalled[i]) continue;
    struct sigaction action {};
    action.sa_handler = removePendingAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
    if (sigaction(kEndingSignals[i], &action, &previousActions[i]) == 0) handlerInstalled[i] = true;
  }
  return true;
}

// Call with the ending signals blocked.
void forgetPending() {
  pendingSet = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (handlerInstalled[i]) sigaction(kEndingSignals[i], &previousActions[i], nullptr);
    handlerInstalled[i] = false;
  }
}

// Creates a named temporary file in folder (ending in '/'), recorded for the
// signal handler. The name is short and fixed in length, so a target name
// near NAME_MAX still gets one.
int createNamedTemporary(const std::string& folder, std::string& name) {
  EndingSignalsBlocked blocked;
  name = folder + ".korvanel-XXXXXX";
  if (name.size() >= sizeof pendingName) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  recordPending(name);
  return fd;
}

void removeNamedTemporary(std::string& name) {
  if (name.empty()) return;
  EndingSignalsBlocked blocked;
  unlink(name.c_str());
  forgetPending();
  name.clear();
}

// The folder of a path, ending in '/': "" + "./" for a bare name.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// The descriptor that a name for an open descriptor means, or -1:
// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N.
// These are written through the descriptor itself, keeping its offset and
// its append mode, as a shell redirection set them up.
int descriptorNamedBy(const std::string& path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
    const std::size_t length = std::strlen(prefix);
    if (path.compare(0, length, prefix) != 0 || path.size() == length || path.size() > length + 9) continue;
    int fd = 0;
    for (std::size_t i = length; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9') return -1;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return -1;
}

Status refuse(const char* cause) {
  setFailureCause(cause);
  return Status::AccessDenied;
}

// The kernel's own rule against symlink attacks in shared folders
// (fs.protected_symlinks), applied whatever the setting: a link in a sticky,
// world-writable folder is followed only when the user or the folder's owner
// owns it.
bool isPlantedLink(const std::string& link, const struct stat& linkInfo) {
  struct stat folder {};
  if (stat(folderOf(link).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return shared && linkInfo.st_uid != geteuid() && linkInfo.st_uid != folder.st_uid;
}

bool isMemberOf(gid_t group) {
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

// Whether a new file made by this user could carry the old file's owner and
// group: root may give any; others only their own uid and a group they are in.
bool canKeepOwnership(const struct stat& info) {
  if (geteuid() == 0) return true;
  return info.st_uid == geteuid() && isMemberOf(info.st_gid);
}

// Copies every extended attribute of the file at path to fd: user.* ones and
// the ACLs, which are the system.posix_acl_* attributes. security.* ones
// (SELinux, capabilities) are copied where allowed; a new file gets its own
// security label from the system otherwise.
bool copyExtendedAttributes(const std::string& path, int fd) {
  ssize_t listSize = listxattr(path.c_str(), nullptr, 0);
  if (listSize < 0) return errno == ENOTSUP || errno == ENODATA;
  std::vector<char> names(static_cast<std::size_t>(listSize) + 1);
  listSize = listxattr(path.c_str(), names.data(), names.size());
  if (listSize < 0) return false;
  std::vector<char> value;
  for (ssize_t at = 0; at < listSize;) {
    const char* name = names.data() + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    const ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size) + 1);
    const ssize_t got = getxattr(path.c_str(), name, value.data(), value.size());
    if (got < 0) return false;
    if (fsetxattr(fd, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
      if (std::strncmp(name, "security.", 9) == 0) continue;
      return false;
    }
  }
  return true;
}

// ".korvanel-" and six random letters or digits, as mkstemp makes them.
std::string randomHiddenName() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    const auto seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)) ^
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&random));
    for (unsigned i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string name = ".korvanel-";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

// Gives an unnamed file a name in its folder. Through /proc, which needs no
// privilege; AT_EMPTY_PATH works without /proc but needs CAP_DAC_READ_SEARCH.
int linkUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
}

bool writeAllAt(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace

OutputTarget::~OutputTarget() { discard(); }

Status OutputTarget::open(const std::string& path, Temporaries temporaries) {
  temporaries_ = temporaries;
  if (path == "-") return openStream(STDOUT_FILENO, false);
  if (const int fd = descriptorNamedBy(path); fd >= 0) return openStream(fd, false);

  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return writeFailure(errno);
    // A new name. A name ending in '/' can only be a folder: the temporary
    // file then fails to appear in it, and says why.
    kind_ = Kind::kNewFile;
    target_ = path;
    return openTemporary(folderOf(path));
  }

  // Symbolic links are followed one at a time, each one checked, to the file
  // that the last one names: that file is replaced beside itself.
  std::string real = path;
  bool throughProc = false;
  for (int hops = 0; S_ISLNK(info.st_mode); ++hops) {
    if (isPlantedLink(real, info)) return refuse("symbolic link in a shared folder, owned by someone else");
    if (hops == 40) return writeFailure(ELOOP);
    std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    const ssize_t length = readlink(real.c_str(), target.data(), target.size());
    if (length < 0) return writeFailure(errno);
    const std::string next(target.data(), static_cast<std::size_t>(length));
    const std::string resolved = next.starts_with('/') ? next : folderOf(real) + next;
    if (lstat(resolved.c_str(), &info) != 0) {
      if (errno != ENOENT) return writeFailure(errno);
      // The links of /proc name what no path reaches ("pipe:[1234]"); the
      // kernel follows them when the whole path is opened.
      if (stat(path.c_str(), &info) != 0) return refuse("dangling symbolic link");
      throughProc = true;
      break;
    }
    real = resolved;
  }

  switch (info.st_mode & S_IFMT) {
    case S_IFREG:
      return openRegular(throughProc ? path : real, info, throughProc);
    case S_IFCHR:
    case S_IFIFO: {
      // A FIFO without a reader waits for one, as any writer does.
      const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return writeFailure(errno);
      return openStream(fd, true);
    }
    case S_IFDIR: return writeFailure(EISDIR);
    case S_IFBLK: return refuse("is a block device");
    case S_IFSOCK: return refuse("is a socket");
    default: return refuse("not a file that can be written");
  }
}

Status OutputTarget::openStream(int fd, bool ownsFd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    if (ownsFd) close(fd);
    return writeFailure(error);
  }
  kind_ = Kind::kStream;
  fd_ = fd;
  ownsFd_ = ownsFd;
  if (S_ISDIR(info.st_mode)) return writeFailure(EISDIR);
  buffer_ = PixelBuffer::allocate(kWriteBufferSize);
  return buffer_.empty() ? Status::OutOfMemory : Status::Ok;
}

Status OutputTarget::openTemporary(const std::string& folder) {
  folder_ = folder;
  if (temporaries_ == Temporaries::kUnnamed) {
    // Made with the mode any new file gets (0666 less the umask) and the
    // folder's default ACL.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // Older kernels see O_TMPFILE as O_DIRECTORY (EISDIR); file systems
    // without unnamed files say EOPNOTSUPP.
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) temporaries_ = Temporaries::kNamed;
  }
  if (temporaries_ == Temporaries::kNamed) fd_ = createNamedTemporary(folder, temporary_);
  if (fd_ < 0) return writeFailure(errno);
  buffer_ = PixelBuffer::allocate(kWriteBufferSize);
  return buffer_.empty() ? Status::OutOfMemory : Status::Ok;
}

Status OutputTarget::openRegular(const std::string& realPath, const struct stat& info, bool linkedThroughProc) {
  // Whether the user may write the file, as the kernel decides for this user:
  // root may rewrite a read-only file, as it may with cp.
  if (faccessat(AT_FDCWD, realPath.c_str(), W_OK, AT_EACCESS) != 0) return writeFailure(errno);
  target_ = realPath;
  mode_ = info.st_mode & 07777;
  owner_ = info.st_uid;
  group_ = info.st_gid;
  const std::string folder = folderOf(realPath);
  const bool replaceable = !linkedThroughProc && info.st_nlink == 1 &&
                           faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
                           canKeepOwnership(info);
  if (replaceable) {
    kind_ = Kind::kReplace;
    flush_ = true;
    return openTemporary(folder);
  }
  // In place. The output is held in memory until it is complete: no second
  // file is needed anywhere (a folder the user may not write has no room for
  // one), nothing is left to remove after a signal, and the output is never
  // larger than the image the run already holds.
  kind_ = Kind::kInPlace;
  fd_ = ::open(realPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return writeFailure(errno);
  buffer_ = PixelBuffer::allocate(kWriteBufferSize);
  return buffer_.empty() ? Status::OutOfMemory : Status::Ok;
}

bool OutputTarget::flushBuffer() {
  if (failed_ || fd_ < 0) return false;
  if (used_ > 0 && !writeAll(fd_, buffer_.data(), used_)) fail(errno);
  written_ += used_;
  used_ = 0;
  startWriteback();
  return !failed_;
}

void OutputTarget::startWriteback() {
  // A file flushed before it replaces another has its disk writes started as
  // the data comes, without waiting for them, leaving the final flush only
  // the tail to wait for.
  constexpr std::uint64_t kStep = std::uint64_t{8} << 20;
  if (!flush_ || written_ - writebackStarted_ < kStep) return;
  sync_file_range(fd_, static_cast<off_t>(writebackStarted_), static_cast<off_t>(written_ - writebackStarted_),
                  SYNC_FILE_RANGE_WRITE);
  writebackStarted_ = written_;
}

bool OutputTarget::write(const void* data, std::size_t size) {
  if (failed_ || fd_ < 0) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (kind_ == Kind::kInPlace) {
    // Everything is kept until commit(); the buffer doubles as it fills.
    if (size > buffer_.size() - used_) {
      std::size_t wanted = buffer_.size();
      while (wanted - used_ < size) {
        if (wanted > std::numeric_limits<std::size_t>::max() / 2) {
          fail(ENOMEM);
          return false;
        }
        wanted *= 2;
      }
      if (!fitsInMemory(wanted) || !buffer_.grow(wanted)) {
        fail(ENOMEM);
        return false;
      }
    }
    std::memcpy(buffer_.data() + used_, bytes, size);
    used_ += size;
    return true;
  }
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

void OutputTarget::fail(int error) {
  if (!failed_) setFailureCauseFromErrno(error);
  failed_ = true;
}

Status OutputTarget::commit() {
  if (failed_ || fd_ < 0) return Status::AccessDenied;
  Status status = Status::Ok;
  switch (kind_) {
    case Kind::kNone: return Status::WrongState;
    case Kind::kStream:
      if (!flushBuffer()) return Status::AccessDenied;
      break;
    case Kind::kNewFile:
      if (!flushBuffer()) return Status::AccessDenied;
      status = linkNewFile();
      break;
    case Kind::kReplace:
      if (!flushBuffer()) return Status::AccessDenied;
      status = replaceOldFile();
      break;
    case Kind::kInPlace:
      status = rewriteInPlace();
      break;
  }
  if (status != Status::Ok) return status;
  const int fd = fd_;
  fd_ = -1;
  if (ownsFd_ && close(fd) != 0 && kind_ == Kind::kStream) return writeFailure(errno);
  return Status::Ok;
}

Status OutputTarget::linkNewFile() {
  // A brand-new name is not flushed: until the data reaches the disk a crash
  // can only lose the new file, never anything that was there before.
  if (temporary_.empty()) {
    if (linkUnnamed(fd_, target_) != 0) return writeFailure(errno);
    return Status::Ok;
  }
  if (fchmod(fd_, newFileMode()) != 0) return writeFailure(errno);
  EndingSignalsBlocked blocked;
  // Never over a file that appeared under the name meanwhile.
  if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return writeFailure(errno);
    if (link(temporary_.c_str(), target_.c_str()) != 0) return writeFailure(errno);
    unlink(temporary_.c_str());
  }
  forgetPending();
  temporary_.clear();
  return Status::Ok;
}

Status OutputTarget::replaceOldFile() {
  // The owner first: changing it clears the set-user-ID and set-group-ID bits
  // that the mode then restores.
  struct stat made {};
  if (fstat(fd_, &made) != 0) return writeFailure(errno);
  if ((made.st_uid != owner_ || made.st_gid != group_) && fchown(fd_, owner_, group_) != 0) {
    return writeFailure(errno);
  }
  if (fchmod(fd_, mode_) != 0) return writeFailure(errno);
  if (!copyExtendedAttributes(target_, fd_)) return refuse("could not keep the file's extended attributes");
  // The old content must survive a crash until the new one is on the disk.
  if (fdatasync(fd_) != 0) return writeFailure(errno);

  EndingSignalsBlocked blocked;
  if (temporary_.empty()) {
    // rename() needs a name to move: the unnamed file gets one just long
    // enough to be renamed over the target.
    for (int attempt = 0; temporary_.empty(); ++attempt) {
      const std::string name = folder_ + randomHiddenName();
      if (!recordPending(name)) return writeFailure(ENAMETOOLONG);
      if (linkUnnamed(fd_, name) == 0) {
        temporary_ = name;
      } else if (errno != EEXIST || attempt == 10) {
        const int error = errno;
        forgetPending();
        return writeFailure(error);
      }
    }
  }
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return writeFailure(errno);
  forgetPending();
  temporary_.clear();
  return Status::Ok;
}

Status OutputTarget::rewriteInPlace() {
  const std::size_t size = used_;
  // A file size limit is checked first: a write past it would stop halfway
  // through the old content.
  rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
    return writeFailure(EFBIG);
  }
  // Reserve the space first, so that a full disk fails here with the old
  // content intact; file systems without fallocate are written as they are.
  if (size > 0 && fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    return writeFailure(errno);
  }
  // From here on the old content is being overwritten: an interrupt waits
  // until the new content is whole.
  EndingSignalsBlocked blocked;
  if (!writeAllAt(fd_, buffer_.data(), size, 0)) return writeFailure(errno);
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return writeFailure(errno);
  if (fdatasync(fd_) != 0) return writeFailure(errno);
  return Status::Ok;
}

void OutputTarget::discard() {
  if (fd_ >= 0 && ownsFd_) close(fd_);
  fd_ = -1;
  removeNamedTemporary(temporary_);
}

}  // namespace korvanel::platform
