#include "platform/io/OutputTarget.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/memory/Budget.h"
#include "platform/Cause.h"
#include "platform/io/Temporaries.h"
#include "text/StreamNames.h"

namespace korvanel::platform {
namespace {

// Large enough that writes are few; small beside a small run's other buffers.
constexpr std::size_t kWriteBufferSize = std::size_t{256} << 10;

// Links followed before the name counts as a loop, as the kernel counts them.
constexpr int kMaxLinkSteps = 40;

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

// Every failure to write the output is reported as access denied, whatever
// errno says; errno becomes the cause.
Status writeFailure(int error) {
  setFailureCauseFromErrno(error);
  return Status::AccessDenied;
}

Status refuse(const char* cause) {
  setFailureCause(cause);
  return Status::AccessDenied;
}

// A descriptor closed at the end of its scope unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The folder part of a path, ending in '/' ("./" for a bare name), and the
// name after it.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// "/proc/self/fd/N": the file a descriptor holds, for calls that take a path.
std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The kernel's own rule against symlink attacks in shared folders
// (fs.protected_symlinks), applied whatever the setting: a link in a sticky,
// world-writable folder is followed only when the user or the folder's owner
// owns it.
bool isPlantedLink(int folderFd, const struct stat& linkInfo) {
  struct stat folder {};
  if (fstat(folderFd, &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return shared && linkInfo.st_uid != geteuid() && linkInfo.st_uid != folder.st_uid;
}

// The links of /proc name what no path reaches ("pipe:[1234]", a deleted
// file); the kernel follows them itself. No other user can change them.
bool isInProc(int folderFd) {
  struct statfs info {};
  return fstatfs(folderFd, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// What the link held open as linkFd (O_PATH | O_NOFOLLOW) points to, read
// whole; -1 with errno set on failure.
int readLinkText(int linkFd, const struct stat& linkInfo, std::string& text) {
  // The size stat gives, which /proc's links leave at 0; grown while the
  // reading fills the buffer, which may mean the text was cut.
  std::size_t size = static_cast<std::size_t>(linkInfo.st_size > 0 ? linkInfo.st_size : 256) + 1;
  while (true) {
    std::vector<char> buffer(size);
    const ssize_t length = readlinkat(linkFd, "", buffer.data(), buffer.size());
    if (length < 0) return -1;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      text.assign(buffer.data(), static_cast<std::size_t>(length));
      return 0;
    }
    if (size > PATH_MAX * 2) {
      errno = ENAMETOOLONG;
      return -1;
    }
    size *= 2;
  }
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

// Whether this user may write the file held as checkedFd, as the kernel
// decides for this user: root may rewrite a read-only file, as it may with cp.
bool mayWrite(int checkedFd) {
  if (faccessat(checkedFd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // Kernels before faccessat2 take no AT_EMPTY_PATH: through /proc instead.
  return faccessat(AT_FDCWD, procPathOf(checkedFd).c_str(), W_OK, AT_EACCESS) == 0;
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

}  // namespace

OutputTarget::~OutputTarget() { discard(); }

Status OutputTarget::open(const std::string& path, Temporaries temporaries) {
  temporaries_ = temporaries;
  if (path == "-") return openStream(STDOUT_FILENO, false);
  if (const int fd = text::descriptorNamedBy(path); fd >= 0) return openStream(fd, false);
  if (path.empty()) return writeFailure(ENOENT);

  // Symbolic links are followed one at a time, each one checked, to the file
  // that the last one names: that file is replaced beside itself. Each step
  // holds the folder open and looks at the name in it without following it.
  std::string real = path;
  Descriptor folder(::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return writeFailure(errno);
  std::string name = nameOf(path);
  Descriptor checked;
  struct stat info {};
  bool throughProc = false;
  for (int step = 0;; ++step) {
    // A name ending in '/' is the folder itself.
    if (name.empty()) return writeFailure(EISDIR);
    checked.reset(openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (checked.get() < 0) {
      if (errno != ENOENT || step > 0) {
        if (errno == ENOENT) return refuse("dangling symbolic link");
        return writeFailure(errno);
      }
      // A new name.
      kind_ = Kind::kNewFile;
      folderFd_ = folder.release();
      name_ = name;
      return openTemporary();
    }
    if (fstat(checked.get(), &info) != 0) return writeFailure(errno);
    if (!S_ISLNK(info.st_mode)) break;

    if (isPlantedLink(folder.get(), info)) return refuse("symbolic link in a shared folder, owned by someone else");
    if (step == kMaxLinkSteps) return writeFailure(ELOOP);
    std::string next;
    if (readLinkText(checked.get(), info, next) != 0) return writeFailure(errno);
    const std::string resolved = next.starts_with('/') ? next : folderOf(real) + next;
    Descriptor nextFolder(next.starts_with('/')
                              ? ::open(folderOf(next).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                              : openat(folder.get(), folderOf(next).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string nextName = nameOf(next);
    const bool missing = nextFolder.get() < 0 ? errno == ENOENT
                                               : faccessat(nextFolder.get(), nextName.c_str(), F_OK,
                                                           AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    if (missing && isInProc(folder.get())) {
      // Only the kernel can follow this link: the file it reaches is held
      // open, and written through that descriptor.
      checked.reset(openat(folder.get(), name.c_str(), O_PATH | O_CLOEXEC));
      if (checked.get() < 0 || fstat(checked.get(), &info) != 0) return refuse("dangling symbolic link");
      throughProc = true;
      break;
    }
    if (missing) return refuse("dangling symbolic link");
    if (nextFolder.get() < 0) return writeFailure(errno);
    folder.reset(nextFolder.release());
    name = nextName;
    real = resolved;
  }

  folderFd_ = folder.release();
  name_ = name;
  realPath_ = real;
  checkedFd_ = checked.release();
  switch (info.st_mode & S_IFMT) {
    case S_IFREG:
      return openRegular(info, throughProc);
    case S_IFCHR:
    case S_IFIFO: {
      // A FIFO without a reader waits for one, as any writer does.
      int fd = -1;
      if (Status s = openChecked(O_WRONLY, info, throughProc, fd); s != Status::Ok) return s;
      return openStream(fd, true);
    }
    case S_IFDIR: return writeFailure(EISDIR);
    case S_IFBLK: return refuse("is a block device");
    case S_IFSOCK: return refuse("is a socket");
    default: return refuse("not a file that can be written");
  }
}

Status OutputTarget::openChecked(int flags, const struct stat& checked, bool throughProc, int& fd) {
  flags |= O_NOCTTY | O_CLOEXEC;
  // The name is opened again without following a link, in the folder held
  // open; what opens must be the very file that was checked. Only the links
  // of /proc are opened through the descriptor that followed them.
  fd = throughProc ? ::open(procPathOf(checkedFd_).c_str(), flags)
                   : openat(folderFd_, name_.c_str(), flags | O_NOFOLLOW);
  if (fd < 0) {
    // A link swapped in: O_NOFOLLOW says ELOOP.
    if (errno == ELOOP) return refuse("the name was replaced while it was being opened");
    return writeFailure(errno);
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !sameFile(opened, checked)) {
    close(fd);
    fd = -1;
    return refuse("the name was replaced while it was being opened");
  }
  return Status::Ok;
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

Status OutputTarget::openTemporary() {
  if (temporaries_ == Temporaries::kUnnamed) {
    // Made with the mode any new file gets (0666 less the umask) and the
    // folder's default ACL.
    fd_ = openat(folderFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // Older kernels see O_TMPFILE as O_DIRECTORY (EISDIR); file systems
    // without unnamed files say EOPNOTSUPP.
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) temporaries_ = Temporaries::kNamed;
  }
  // A new name's file is made with the mode it keeps, as any new file gets it
  // (0666 less the umask, or the folder's default ACL): the kernel applies
  // them, and the umask is never read, since reading it means setting it for
  // every thread at once. A file that replaces another stays unreadable to
  // others until it takes the old file's mode.
  if (temporaries_ == Temporaries::kNamed) {
    fd_ = createNamedTemporary(folderFd_, kind_ == Kind::kNewFile ? 0666 : 0600, temporary_);
  }
  if (fd_ < 0) return writeFailure(errno);
  buffer_ = PixelBuffer::allocate(kWriteBufferSize);
  return buffer_.empty() ? Status::OutOfMemory : Status::Ok;
}

Status OutputTarget::openRegular(const struct stat& info, bool throughProc) {
  if (!mayWrite(checkedFd_)) return writeFailure(errno);
  mode_ = info.st_mode & 07777;
  owner_ = info.st_uid;
  group_ = info.st_gid;
  const bool replaceable = !throughProc && info.st_nlink == 1 &&
                           faccessat(folderFd_, ".", W_OK | X_OK, AT_EACCESS) == 0 && canKeepOwnership(info);
  if (replaceable) {
    kind_ = Kind::kReplace;
    flush_ = true;
    return openTemporary();
  }
  // In place. The output is held in memory until it is complete: no second
  // file is needed anywhere (a folder the user may not write has no room for
  // one), nothing is left to remove after a signal, and the old content is
  // overwritten only when the new one is whole. O_NONBLOCK: a FIFO swapped in
  // meanwhile must not keep the open waiting (it is refused just after).
  kind_ = Kind::kInPlace;
  if (Status s = openChecked(O_WRONLY | O_NONBLOCK, info, throughProc, fd_); s != Status::Ok) return s;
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
  switch (kind_) {
    case Kind::kNone: return Status::WrongState;
    case Kind::kStream:
      if (!flushBuffer()) return Status::AccessDenied;
      return closeOutput();
    case Kind::kNewFile:
      if (!flushBuffer()) return Status::AccessDenied;
      return linkNewFile();
    case Kind::kReplace:
      if (!flushBuffer()) return Status::AccessDenied;
      return replaceOldFile();
    case Kind::kInPlace:
      if (Status s = rewriteInPlace(); s != Status::Ok) return s;
      return closeOutput();
  }
  return Status::WrongState;
}

// Closes the output's descriptor, where it is ours. A failed close can be a
// write error the file system reported late (NFS, quotas).
Status OutputTarget::closeOutput() {
  const int fd = fd_;
  fd_ = -1;
  if (ownsFd_ && close(fd) != 0) return writeFailure(errno);
  return Status::Ok;
}

Status OutputTarget::linkNewFile() {
  // A brand-new name is not flushed: until the data reaches the disk a crash
  // can only lose the new file, never anything that was there before.
  if (temporary_.empty()) {
    if (linkUnnamed(fd_, folderFd_, name_) != 0) return writeFailure(errno);
  } else {
    EndingSignalsBlocked blocked;
    // Never over a file that appeared under the name meanwhile.
    if (renameat2(folderFd_, temporary_.name.c_str(), folderFd_, name_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) return writeFailure(errno);
      if (linkat(folderFd_, temporary_.name.c_str(), folderFd_, name_.c_str(), 0) != 0) return writeFailure(errno);
      unlinkat(folderFd_, temporary_.name.c_str(), 0);
    }
    forgetPending(temporary_);
  }
  // The name is there: a late write error takes it away again, so that a
  // short file never stands under it with a status of success.
  if (Status s = closeOutput(); s != Status::Ok) {
    unlinkat(folderFd_, name_.c_str(), 0);
    return s;
  }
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
  // The attributes of the file that was checked, read through its descriptor
  // (by its path where /proc is missing).
  std::string source = procPathOf(checkedFd_);
  if (access(source.c_str(), F_OK) != 0) source = realPath_;
  if (!copyExtendedAttributes(source, fd_)) return refuse("could not keep the file's extended attributes");
  // The old content must survive a crash until the new one is on the disk.
  if (fdatasync(fd_) != 0) return writeFailure(errno);

  EndingSignalsBlocked blocked;
  // rename() needs a name to move: the unnamed file gets one just long
  // enough to be renamed over the target.
  if (temporary_.empty() && nameUnnamedTemporary(fd_, folderFd_, temporary_) != 0) return writeFailure(errno);
  if (Status s = closeOutput(); s != Status::Ok) return s;
  // Whatever the name holds now is replaced, never followed: a link swapped
  // in meanwhile is itself replaced, and what it pointed to is untouched.
  if (renameat(folderFd_, temporary_.name.c_str(), folderFd_, name_.c_str()) != 0) return writeFailure(errno);
  forgetPending(temporary_);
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
  // From here on the old content is being overwritten: an ending signal, on
  // whichever thread it arrives, waits until the new content is whole.
  EndingSignalsHeld held;
  if (!held.held()) return writeFailure(errno);
  if (!writeAllAt(fd_, buffer_.data(), size, 0)) return writeFailure(errno);
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return writeFailure(errno);
  if (fdatasync(fd_) != 0) return writeFailure(errno);
  return Status::Ok;
}

void OutputTarget::discard() {
  if (fd_ >= 0 && ownsFd_) close(fd_);
  fd_ = -1;
  removeNamedTemporary(folderFd_, temporary_);
  if (checkedFd_ >= 0) close(checkedFd_);
  checkedFd_ = -1;
  if (folderFd_ >= 0) close(folderFd_);
  folderFd_ = -1;
}

}  // namespace korvanel::platform
