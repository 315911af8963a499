/*
 * Runs the tool in a forked child under the conditions a test asks for, collects its exit and
 * output, and prepares or checks the files and kernel features around it. One function does the
 * launching: it prepares memory and descriptors in the parent, applies limits and identity in the
 * child, then drains the streams before reaping. Several probes fork a throwaway child because the
 * change they try out cannot be undone in the test process; they return an empty string when the
 * feature works and a reason when it does not. The PNG and BMP helpers share one pixel layout, so
 * decoded images can be compared directly.
 */
#include "CliSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <grp.h>
#include <sched.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <thread>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace korvanel::clitest {

// The filter checks the architecture first, since system call numbers differ between
// architectures. Masking the flags and comparing for equality lets an open with only some of the
// bits pass, such as a plain O_DIRECTORY one. On other processors nothing is changed and the
// result is false.
bool refuseUnnamedFiles() {
#if defined(__x86_64__)
  constexpr __u32 kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr __u32 kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  // openat(dir, name, flags, mode) with every bit of __O_TMPFILE in flags
  // (the low word of the third argument) fails; everything else is allowed.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(__u64)),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, __O_TMPFILE),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __O_TMPFILE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // An unprivileged process may install a filter only after giving up new privileges, so the order
  // matters. Neither setting can be taken back, and both survive fork and execve, which is how
  // they reach the tool.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The filter goes into a child, as it would otherwise stay on the test process for good. The child
// exits with 0 only if the open fails with the very error the filter returns; a file system that
// refuses for another reason counts as not working.
std::string whyUnnamedFilesCannotBeRefused() {
  const std::string folder = testing::TempDir();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!refuseUnnamedFiles()) _exit(1);
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    _exit(fd < 0 && errno == EOPNOTSUPP ? 0 : 2);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return "cannot start a process";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "cannot make O_TMPFILE fail (no seccomp filter here)";
  return "";
}

// Setup mistakes in the parent are reported with ADD_FAILURE, while those in the child show up as
// exit statuses 125 to 127 in the result. The call returns only after both output streams have
// ended and the child has been reaped.
RunResult runKorvanel(const std::vector<std::string>& arguments, const RunOptions& options) {
  // Everything the child needs is built before the fork: it only calls
  // async-signal-safe functions afterwards.
  std::vector<std::string> argvStrings{KORVANEL_EXE};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // Taken by reference because argv must point into argvStrings itself; a copy's buffer would be
  // gone after each turn. Neither vector of strings may change from here until execve.
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = options.environment;
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  RunResult result;
  int out[2];
  int err[2];
  // Close-on-exec keeps the extra descriptors out of the tool. The copies dup2 makes at 0, 1 and 2
  // do not carry the flag, so those three stay open across execve.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  // Standard input: the given file, or else a pipe carrying the given bytes
  // (none: it ends at once).
  const int inputFile = options.inputFile.empty() ? -1 : open(options.inputFile.c_str(), O_RDONLY | O_CLOEXEC);
  int in[2] = {-1, -1};
  // The pipe is made only when no input file is open, so a file that opens takes precedence over
  // inputBytes.
  if (inputFile < 0 && pipe2(in, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  const int outputFile =
      options.outputFile.empty() ? -1 : open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0644);
  if (!options.outputFile.empty() && outputFile < 0) ADD_FAILURE() << options.outputFile << ": " << std::strerror(errno);
  // Joined here because building a string may allocate, which the child must not do after the
  // fork.
  const std::string procs = options.cgroup.empty() ? std::string() : options.cgroup + "/cgroup.procs";
  // A terminal for standard error: the child gets its other end, and the
  // controlling end is read like the pipe it replaces.
  if (options.errorOnTerminal) {
    std::string name;
    const int terminal = openPseudoTerminal(name);
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int other = terminal < 0 ? -1 : open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (other < 0) {
      ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
      if (terminal >= 0) close(terminal);
    } else {
      termios mode{};
      tcgetattr(other, &mode);
      // Raw mode turns off output processing, which would otherwise turn "\n" into "\r\n" on the
      // way to the reader.
      cfmakeraw(&mode);
      tcsetattr(other, TCSANOW, &mode);
      // The pipe's ends are closed before being replaced, so the rest of the function handles err
      // alike in both cases.
      close(err[0]);
      close(err[1]);
      err[0] = terminal;
      err[1] = other;
    }
  }
  // The processors to run on, and a file that says as many are online.
  cpu_set_t processors;
  CPU_ZERO(&processors);
  std::string online;
  if (options.processors) {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    sched_getaffinity(0, sizeof usable, &usable);
    // Picks the lowest-numbered usable processors. With 2, 3 and 5 usable and two asked for, the
    // set is 2 and 3. If fewer are usable than asked for, the set stays short and the child exits
    // with 125.
    for (unsigned cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < *options.processors; ++cpu) {
      if (!CPU_ISSET(cpu, &usable)) continue;
      CPU_SET(cpu, &processors);
      ++taken;
    }
    online = testing::TempDir() + "/korvanel-online-XXXXXX";
    const int fd = mkstemp(online.data());
    // Only the count has to agree with the affinity, not the numbers: two processors give "0-1"
    // even when the run is bound to 2 and 3.
    const std::string list = *options.processors > 1 ? "0-" + std::to_string(*options.processors - 1) + "\n" : "0\n";
    // mkstemp makes the file readable by its owner alone; the wider mode lets the tool read it
    // when it runs as another user. When this step fails, the name is cleared and the run goes on
    // without the mount.
    if (fd < 0 || fchmod(fd, 0644) != 0 || write(fd, list.data(), list.size()) != static_cast<ssize_t>(list.size())) {
      if (fd >= 0) unlink(online.c_str());
      online.clear();
    }
    if (fd >= 0) close(fd);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The tool starts as from a shell: a broken pipe ends it, even after a
    // feeder of this process chose to ignore the signal.
    signal(SIGPIPE, SIG_DFL);
    if (options.processors) {
      if (CPU_COUNT(&processors) != static_cast<int>(*options.processors) ||
          sched_setaffinity(0, sizeof processors, &processors) != 0) {
        _exit(125);
      }
      // The mount lives in this process's own namespace and ends with it.
      if (!online.empty() && unshare(CLONE_NEWNS) == 0 &&
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        // The root was made private first so that this bind mount does not propagate to other
        // namespaces.
        mount(online.c_str(), "/sys/devices/system/cpu/online", nullptr, MS_BIND, nullptr);
      }
    }
    if (options.fixedAddresses) {
      // This argument only queries the current persona, so the flag below is added to what is
      // already set. The persona carries over execve, and the new layout applies to the program
      // started there.
      const int persona = personality(0xffffffff);
      if (persona == -1 || personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE) == -1) _exit(125);
    }
    dup2(in[0] >= 0 ? in[0] : inputFile, 0);
    if (!procs.empty()) {
      // "0" moves the writing process itself.
      const int fd = open(procs.c_str(), O_WRONLY | O_CLOEXEC);
      // Joining comes before execve, so the tool's own memory is charged to the group, and before
      // the change of user, who might not be allowed to write here.
      if (fd < 0 || write(fd, "0", 1) != 1) _exit(125);
      close(fd);
    }
    if (options.stackLimit) {
      // Soft and hard limits are equal here and below, so a tool without privileges cannot raise
      // them again.
      const rlimit limit{*options.stackLimit, *options.stackLimit};
      if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(126);
    }
    if (options.addressSpaceLimit) {
      const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    dup2(outputFile >= 0 ? outputFile : out[1], 1);
    dup2(err[1], 2);
    // Comes after the input, output and cgroup paths were opened, so relative ones are resolved
    // against the test's directory. KORVANEL_EXE is resolved after it, so with a working directory
    // set it must be an absolute path.
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
    if (options.fileSizeLimit) {
      signal(SIGXFSZ, SIG_DFL);  // whatever this process chose for it
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);  // a death by SIGXFSZ would leave a core file
      const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.withoutUnnamedFiles && !refuseUnnamedFiles()) _exit(126);
    // Groups go first, then the group id, then the user id: once setuid has left root, the process
    // may no longer change the other two. The steps above that need privileges have to stay before
    // this one.
    if (options.user && (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 || setuid(*options.user) != 0)) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and the stdio buffers
    // inherited from the test process, which would otherwise run or be flushed twice.
    _exit(127);
  }
  // The parent must drop its write ends, or the reading loop below would wait forever for an end
  // of file.
  close(out[1]);
  close(err[1]);
  if (inputFile >= 0) close(inputFile);
  if (outputFile >= 0) close(outputFile);
  std::thread feeder;
  // With the parent's read end closed, a write by the feeder fails once the tool has gone instead
  // of blocking.
  if (in[0] >= 0) close(in[0]);
  // Without bytes to feed, the pipe ends at once.
  if (in[1] >= 0 && (pid < 0 || !options.inputBytes)) {
    close(in[1]);
    in[1] = -1;
  }
  if (in[1] >= 0) {
    // Fed from a thread, so a tool that stops reading early cannot block the test.
    feeder = std::thread([fd = in[1], bytes = *options.inputBytes] {
      // With the signal ignored, writing to a closed pipe returns an error that ends the loop
      // rather than killing the test process. The setting covers the whole process and outlasts
      // the thread, hence the reset in the child.
      signal(SIGPIPE, SIG_IGN);
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      // Closing is what gives the tool its end of input.
      close(fd);
    });
  }
  // No feeder is running in this case, because the write end was closed above for a failed fork,
  // so returning early destroys no joinable thread.
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    if (!online.empty()) unlink(online.c_str());
    close(out[0]);
    close(err[0]);
    return result;
  }

  // Both streams are drained together. Reading one to its end first could deadlock, with the tool
  // blocked on the other one's full pipe.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // Counts the streams that have not ended yet. The name hides the open function for the rest of
  // this scope.
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      // Any event leads to a read, a hang-up included, so data still buffered is taken before the
      // end is seen.
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // Ends a pipe at 0 and a terminal at its EIO error. poll skips negative descriptors, so a
        // finished stream is not looked at again.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int wstatus = 0;
  struct rusage usage {};
  // wait4 gives the resource usage of this one child, where getrusage would add up the children
  // reaped so far.
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  result.minorFaults = usage.ru_minflt;
  if (!online.empty()) unlink(online.c_str());
  // Joined after the child is reaped: a write still blocked on a full pipe fails once no reader is
  // left, so the thread can finish.
  if (feeder.joinable()) feeder.join();
  // An exit with 3 gives status 3 and signal 0; a death by SIGKILL gives status -1 and signal 9.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  return result;
}

// The other end can be opened only after grantpt and unlockpt have succeeded. On failure name is
// left as it was, and a descriptor already opened is closed.
int openPseudoTerminal(std::string& name) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char path[128];
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 || ptsname_r(terminal, path, sizeof path) != 0) {
    if (terminal >= 0) close(terminal);
    return -1;
  }
  name = path;
  return terminal;
}

std::string whyNoPseudoTerminal() {
  std::string name;
  const int terminal = openPseudoTerminal(name);
  const int other = terminal < 0 ? -1 : open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The text is built before the descriptors are closed, since close may change errno.
  const std::string why = other < 0 ? std::string("no pseudo-terminal here: ") + std::strerror(errno) : std::string();
  if (other >= 0) close(other);
  if (terminal >= 0) close(terminal);
  return why;
}

TempDirectory::TempDirectory() {
  std::string pattern = testing::TempDir();
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += "korvanel-cli-XXXXXX";
  // mkdtemp replaces the X's inside pattern, so the path is taken from it afterwards.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  path_ = pattern;
}

// The error code overloads keep the cleanup from throwing. The iterator enters a folder only when
// it advances, after the loop body has given the owner access to it, so closed folders inside can
// be walked and emptied too.
TempDirectory::~TempDirectory() {
  std::error_code ignored;
  // A test may have taken write permission away from a folder inside.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
    if (entry.is_directory(ignored))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// Lists one level only, subfolders included by name. Sorting gives a stable result, as the order
// of a directory's entries is unspecified.
std::vector<std::string> TempDirectory::names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

RunOptions inDirectory(const TempDirectory& dir, const std::string& locale) {
  RunOptions options;
  // Replaces the whole environment, so the tool sees this one variable and nothing of the test's
  // own.
  options.environment = {"LC_ALL=" + locale};
  options.workingDirectory = dir.path();
  return options;
}

namespace {

// The first line of a small file, or "" when it cannot be read.
std::string firstLine(const std::string& path) {
  std::string line;
  std::ifstream in(path);
  std::getline(in, line);
  return line;
}

// Makes a group under parent with the memory limit in its file; the group's
// path, or "" with why set.
std::string makeLimitedGroup(const std::string& parent, const char* file, std::uint64_t limit, std::string& why) {
  std::string group = parent + "/korvanel-test-XXXXXX";
  // Making a directory in a cgroup file system creates a group, and the kernel fills in its
  // control files.
  if (mkdtemp(group.data()) == nullptr) {
    why = "cannot create a cgroup under " + parent + ": " + std::strerror(errno);
    return {};
  }
  std::ofstream(group + "/" + file) << limit;
  // The temporary stream above is already closed here, so the value has reached the kernel. The
  // kernel rounds limits down to whole pages: with 4096-byte pages, 1000000 reads back as 999424
  // and is refused, so limit should be a multiple of the page size.
  if (firstLine(group + "/" + file) != std::to_string(limit)) {
    why = std::string("cannot set ") + file + " in " + group;
    rmdir(group.c_str());
    return {};
  }
  return group;
}

}  // namespace

MemoryCgroup::MemoryCgroup(std::uint64_t limit) {
  const std::string root = "/sys/fs/cgroup";
  // The line is split at spaces and compared word by word, so only a controller named exactly
  // "memory" counts.
  std::istringstream delegated(firstLine(root + "/cgroup.subtree_control"));
  if (std::find(std::istream_iterator<std::string>(delegated), std::istream_iterator<std::string>(), "memory") !=
      std::istream_iterator<std::string>()) {
    path_ = makeLimitedGroup(root, "memory.max", limit, why_);
    return;
  }
  // cgroup v1: a group beside this process's own in the memory hierarchy
  // ("N:memory:/path" in /proc/self/cgroup), or at its root.
  const std::string v1 = root + "/memory";
  if (!exists(v1 + "/memory.limit_in_bytes")) {
    why_ = "no cgroup v2 memory controller delegated at " + root + " and no v1 memory hierarchy at " + v1;
    return;
  }
  std::string own;
  std::ifstream self("/proc/self/cgroup");
  for (std::string line; std::getline(self, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    // Commas around the list allow a whole-name search. For "5:memory:/user/a" the colons are at 1
    // and 8, the list becomes ",memory," and own becomes "/user/a". Colons later in the path are
    // kept.
    std::string controllers = ",";
    controllers.append(line, first + 1, second - first - 1).append(",");
    if (controllers.find(",memory,") != std::string::npos) own = line.substr(second + 1);
  }
  const std::string parent = own.empty() || own == "/" ? v1 : v1 + own;
  path_ = makeLimitedGroup(parent, "memory.limit_in_bytes", limit, why_);
  // The group's own path need not exist below this mount, as in some containers, so the root of
  // the hierarchy is tried next. If that fails too, its reason replaces the first.
  if (path_.empty() && parent != v1) path_ = makeLimitedGroup(v1, "memory.limit_in_bytes", limit, why_);
}

MemoryCgroup::~MemoryCgroup() {
  // rmdir is enough although the group holds control files, but the kernel refuses it while a
  // process is still inside.
  if (!path_.empty()) rmdir(path_.c_str());
}

// A missing file and an empty one both give "", so use exists where the difference matters.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "could not write " << path;
}

// Follows symbolic links, so a dangling link counts as absent, as does a path below a folder that
// may not be searched.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The row stride of 0 means tightly packed rows, so bytes must hold width * height * channels
// values: 12 for a 2 by 2 RGB image. This is not checked, and a channel count other than 4 is
// written as RGB.
bool writePng(const std::string& path, const Pixels& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = pixels.width;
  image.height = pixels.height;
  image.format = pixels.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const int ok = png_image_write_to_file(&image, path.c_str(), 0, pixels.bytes.data(), 0, nullptr);
  png_image_free(&image);
  return ok != 0;
}

Pixels readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // Saved before image.format is overwritten with the wanted output. Grey, 16-bit (linear) and
  // palette files are turned away, because libpng would otherwise convert them and hide how they
  // were stored.
  const png_uint_32 stored = image.format;
  if ((stored & PNG_FORMAT_FLAG_COLOR) == 0 || (stored & PNG_FORMAT_FLAG_LINEAR) != 0 ||
      (stored & PNG_FORMAT_FLAG_COLORMAP) != 0) {
    png_image_free(&image);
    return {};
  }
  Pixels pixels;
  pixels.width = image.width;
  pixels.height = image.height;
  pixels.channels = (stored & PNG_FORMAT_FLAG_ALPHA) ? 4 : 3;
  image.format = pixels.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  // The size macro uses the format set just above: a 3 by 2 RGBA image needs 24 bytes.
  pixels.bytes.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.bytes.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  return pixels;
}

namespace {

// Little-endian: bytes 34 12 give 0x1234. The cast to unsigned keeps a byte of 0x80 or more from
// being sign-extended where char is signed. Callers must have checked that the bytes exist.
std::uint32_t u16At(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}
std::uint32_t u32At(const std::string& b, std::size_t at) { return u16At(b, at) | u16At(b, at + 2) << 16; }

}  // namespace

// A wrong file size is noted in error but decoding goes on, so pixels may be present along with an
// error; the other mismatches stop it. Callers should look at error first.
Bmp readBmp(const std::string& b) {
  Bmp bmp;
  // 70 bytes cover the furthest header field read below, the four bytes at 66.
  if (b.size() < 70 || b[0] != 'B' || b[1] != 'M') {
    bmp.error = "no BMP signature";
    return bmp;
  }
  const std::uint32_t dataOffset = u32At(b, 10);         // bfOffBits
  const std::uint32_t headerSize = u32At(b, 14);         // biSize
  const auto width = static_cast<std::int32_t>(u32At(b, 18));   // biWidth
  const auto height = static_cast<std::int32_t>(u32At(b, 22));  // biHeight, positive: bottom-up
  const std::uint32_t planes = u16At(b, 26);             // biPlanes
  bmp.bitCount = u16At(b, 28);                           // biBitCount
  bmp.compression = u32At(b, 30);                        // biCompression
  if (u32At(b, 2) != b.size()) bmp.error += "bfSize is not the file size; ";
  if (headerSize < 40 || planes != 1 || width <= 0 || height == 0) {
    bmp.error += "bad header";
    return bmp;
  }
  bmp.width = static_cast<unsigned>(width);
  bmp.bottomUp = height > 0;
  // Negated in 64 bits because the lowest 32-bit value has no positive counterpart in 32 bits.
  bmp.height = static_cast<unsigned>(height > 0 ? height : -static_cast<std::int64_t>(height));
  // Rows are padded to a multiple of four bytes. Three pixels of 16 bits are 48 bits: (48 + 31) /
  // 32 is 2, times 4 is 8 bytes.
  const std::size_t rowBytes = (std::size_t{bmp.width} * bmp.bitCount + 31) / 32 * 4;
  if (dataOffset < 14 + headerSize || dataOffset + rowBytes * bmp.height > b.size()) {
    bmp.error += "pixel data outside the file";
    return bmp;
  }
  // Maps a row counted from the top to its place in the file: in a bottom-up image of height 3,
  // row 0 is stored last, at index 2.
  const auto rowAt = [&](unsigned y) {
    return dataOffset + rowBytes * (bmp.bottomUp ? bmp.height - 1 - y : y);
  };
  // The masks follow a 40-byte header, or sit inside a longer one, at 54.
  std::uint32_t masks[4] = {u32At(b, 54), u32At(b, 58), u32At(b, 62), 0};
  // Otherwise the fourth mask stays 0, which the 32 bpp check below rejects.
  if (headerSize >= 56 || bmp.compression == 6) masks[3] = u32At(b, 66);

  if (bmp.bitCount == 16) {
    if (bmp.compression != 3 || masks[0] != 0xF800 || masks[1] != 0x07E0 || masks[2] != 0x001F) {
      bmp.error += "16 bpp without the R5G6B5 bit fields";
      return bmp;
    }
    for (unsigned y = 0; y < bmp.height; ++y)
      for (unsigned x = 0; x < bmp.width; ++x) bmp.words.push_back(static_cast<std::uint16_t>(u16At(b, rowAt(y) + 2 * x)));
    return bmp;
  }
  if (bmp.bitCount == 32) {
    if (bmp.compression == 0) {
      bmp.error += "32 bpp without an alpha mask";
      return bmp;
    }
    if (bmp.compression != 3 && bmp.compression != 6) {
      bmp.error += "unexpected compression";
      return bmp;
    }
    for (const std::uint32_t mask : masks) {
      // 0x00FF0000 has 8 bits and shifts down to 0xFF, while 0x0F0F0000 also has 8 but shifts to
      // 0x0F0F and fails. Counting first also stops a zero mask before it causes a shift by 32.
      if (std::popcount(mask) != 8 || (mask >> std::countr_zero(mask)) != 0xFF) {
        bmp.error += "a mask that is not 8 contiguous bits";
        return bmp;
      }
    }
    bmp.rgba.width = bmp.width;
    bmp.rgba.height = bmp.height;
    bmp.rgba.channels = 4;
    for (unsigned y = 0; y < bmp.height; ++y) {
      for (unsigned x = 0; x < bmp.width; ++x) {
        // Going through the masks in order gives RGBA however the file arranges them. With red at
        // 00FF0000, green at 0000FF00, blue at 000000FF and alpha at FF000000, pixel 0x80112233
        // yields 11 22 33 80.
        const std::uint32_t pixel = u32At(b, rowAt(y) + 4 * x);
        for (const std::uint32_t mask : masks)
          bmp.rgba.bytes.push_back(static_cast<std::uint8_t>((pixel & mask) >> std::countr_zero(mask)));
      }
    }
    return bmp;
  }
  bmp.error += "unexpected bit count " + std::to_string(bmp.bitCount);
  return bmp;
}

// Uses a child because dropping root cannot be undone. access checks the real user id, which
// setuid changes as well when called by root.
std::string whyUserCannotRunTheTool(unsigned user) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(2);
    _exit(access(KORVANEL_EXE, X_OK) == 0 ? 0 : 1);
  }
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return "cannot start a process as another user";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return "user " + std::to_string(user) + " may not run " + KORVANEL_EXE + " (a folder above it is closed to others)";
}

unsigned usableProcessors() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  // Falls back to 1, as the caller itself is running on at least one processor.
  if (sched_getaffinity(0, sizeof usable, &usable) != 0) return 1;
  return static_cast<unsigned>(CPU_COUNT(&usable));
}

std::string whyAddressesCannotBeFixed() {
  const pid_t pid = fork();
  if (pid == 0) {
    const int old = personality(0xffffffff);
    // Reads the persona back after setting it, so a call that reports success without keeping the
    // flag is also caught.
    _exit(old != -1 && personality(static_cast<unsigned long>(old) | ADDR_NO_RANDOMIZE) != -1 &&
                  (personality(0xffffffff) & ADDR_NO_RANDOMIZE) != 0
              ? 0
              : 1);
  }
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return "cannot start a process";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return "the address layout cannot be fixed here (personality ADDR_NO_RANDOMIZE refused)";
}

bool isCauseLine(const std::string& err, const std::string& file) {
  const std::string prefix = "Korvanel: " + file + ": ";
  // The extra 1 is for the newline, so at least one byte of cause is required: for "a.png" the
  // prefix is 17 bytes and err needs 19 or more. The first newline must also be the last byte, so
  // a file name containing one never matches.
  return err.size() > prefix.size() + 1 && err.compare(0, prefix.size(), prefix) == 0 && err.back() == '\n' &&
         err.find('\n') == err.size() - 1;
}

}  // namespace korvanel::clitest
