// Running the real executable as a black box, and the files around it: a
// per-test temporary directory, PNG files through libpng, 16- and 32-bit BMP
// files read at their byte offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvanel::clitest {

// AddressSanitizer reserves terabytes of shadow memory at start-up and keeps
// memory of its own: a sanitized build cannot start under an address-space
// limit at all, and its peaks are not the tool's.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

struct RunResult {
  int status = -1;  // the exit status, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, when one did
  std::string out;
  std::string err;
  long minorFaults = -1;  // page faults served without reading a disk (ru_minflt)
};

struct RunOptions {
  std::vector<std::string> environment = {"LC_ALL=C"};
  std::string workingDirectory;  // empty: the test's own
  // A limit on the size of any file the process writes (RLIMIT_FSIZE), with
  // SIGXFSZ at its default action, as from a shell.
  std::optional<std::uint64_t> fileSizeLimit;
  // Standard input: these bytes through a pipe, or else the file opened by
  // this path (as `< file` would); neither: an empty input.
  std::optional<std::string> inputBytes;
  std::string inputFile;
  // Standard output: this file, made or emptied (as `> file` would); empty:
  // a pipe, read into RunResult::out.
  std::string outputFile;
  // A limit on the process's address space (RLIMIT_AS), as `prlimit --as`.
  std::optional<std::uint64_t> addressSpaceLimit;
  // A limit on the stack (RLIMIT_STACK), as `ulimit -s`: glibc gives each new
  // thread a stack of this size, so with a low addressSpaceLimit new threads
  // fail to start.
  std::optional<std::uint64_t> stackLimit;
  // A cgroup directory the process joins before it starts; a run that cannot
  // join exits with status 125.
  std::string cgroup;
  // Runs the process as this user and group id, with no other groups (the
  // test must run as root to ask for it).
  std::optional<unsigned> user;
  // Opening an unnamed file fails, as on a file system that has none
  // (refuseUnnamedFiles); a run that cannot be set so exits with status 126.
  bool withoutUnnamedFiles = false;
  // Standard error: a pseudo-terminal (with no output processing, so the
  // bytes read are the bytes written), read into RunResult::err.
  bool errorOnTerminal = false;
  // Runs the process on the first this many processors this process may use
  // (sched_setaffinity) and, where a private mount namespace can be made,
  // with only that many online as the C library counts them (it reads
  // /sys/devices/system/cpu/online, not the affinity). A run that cannot be
  // bound exits with status 125.
  std::optional<unsigned> processors;
  // Runs the process without address-space randomisation, as `setarch -R`
  // does; a run where that cannot be set exits with status 125.
  bool fixedAddresses = false;
};

// The processors this process may run on.
unsigned usableProcessors();

// Empty when a process can be run without address-space randomisation here;
// otherwise why not.
std::string whyAddressesCannotBeFixed();

// Runs KORVANEL_EXE with the arguments (bytes, passed unchanged) and the given
// environment only, capturing standard output and standard error.
RunResult runKorvanel(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Empty when the given user (and group, with no others) may run the tool;
// otherwise why not: the build lies under a folder closed to others, such as
// a root's home. Tests that run the tool as another user skip then.
std::string whyUserCannotRunTheTool(unsigned user);

// In a child after fork: from here on, in this process and every program it
// starts, opening an unnamed file (O_TMPFILE) fails with EOPNOTSUPP, as on a
// file system that has none (vfat, exfat, many FUSE ones), through a seccomp
// filter. False when no filter could be set.
bool refuseUnnamedFiles();

// Empty when refuseUnnamedFiles works here; otherwise why not.
std::string whyUnnamedFilesCannotBeRefused();

// A new pseudo-terminal: its controlling end (close-on-exec), or -1; name
// receives the path of its other end. Reading the controlling end fails with
// EIO once no process holds the other end open.
int openPseudoTerminal(std::string& name);

// Empty when a pseudo-terminal can be had here, both its ends open; otherwise
// why not (no /dev/ptmx, or no devpts mounted, as in some containers). Tests
// that need one skip then.
std::string whyNoPseudoTerminal();

// Whether err is exactly one cause line for a failure about the file named
// as typed: "Korvanel: <file>: <cause>\n", with a cause of its own.
bool isCauseLine(const std::string& err, const std::string& file);

// A fresh directory under testing::TempDir(), removed with its contents.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // The names in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  std::string path_;
};

// A child cgroup with a memory limit, for runs that must end in a refusal
// and never in the kernel's kill (RunOptions::cgroup): under the cgroup v2
// root where its memory controller is delegated, else in the v1 memory
// hierarchy beside this process's own group. Removed when destroyed (the
// runs in it must have ended). path() is empty where none can be made, and
// why() says why.
class MemoryCgroup {
 public:
  explicit MemoryCgroup(std::uint64_t limit);
  ~MemoryCgroup();
  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;

  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  std::string why_;
};

// Options for a run in dir under LC_ALL=locale.
RunOptions inDirectory(const TempDirectory& dir, const std::string& locale = "C");

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

// 8-bit pixels, top row first, 3 (RGB) or 4 (RGBA) bytes each.
struct Pixels {
  unsigned width = 0;
  unsigned height = 0;
  unsigned channels = 0;
  std::vector<std::uint8_t> bytes;
};

// Writes an 8-bit RGB or RGBA PNG. False on failure.
bool writePng(const std::string& path, const Pixels& pixels);
// Reads a PNG as stored: channels is 3 or 4 by the file's colour type. Empty
// (width 0) when the file is no 8-bit RGB or RGBA PNG libpng reads.
Pixels readPng(const std::string& path);

// A BMP as stored, checked field by field. For 16 bpp files: the R5G6B5 words
// (masks F800, 07E0, 001F), top row first. For 32 bpp files: RGBA bytes by
// the file's masks. error says what did not match.
struct Bmp {
  std::string error;
  unsigned width = 0;
  unsigned height = 0;
  unsigned bitCount = 0;
  std::uint32_t compression = 0;
  bool bottomUp = false;
  std::vector<std::uint16_t> words;
  Pixels rgba;
};
Bmp readBmp(const std::string& bytes);

}  // namespace korvanel::clitest
