#include "platform/memory/Budget.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/Cause.h"
#include "platform/formats/OutputFormats.h"
#include "platform/memory/RunMemory.h"
#include "platform/ThreadAllowance.h"

namespace korvanel::platform {
namespace {

// Peak resident memory of a whole run, in tenths of a byte per pixel of the
// decoded image, the worst of normal and alpha mode (the platform is not told
// the mode, and a run must not be admitted in one mode and killed in the
// other). Measured on real runs (tests/cli/MemoryTest.cpp, bench/memory.sh):
// an opaque source peaks at 8.5 B/px in normal mode (its decoded picture is
// kept for a second opening beside the working buffers) and 9.7 in alpha
// mode, where the re-opened image is widened to 32 bits beside the buffers.
// A source with alpha peaks at 10.6 on a 12 MP photograph but at 17.4 on a
// 2 MP image of random pixels written as PNG in alpha mode: below the PNG
// encoder's band size it holds the whole filtered image and its compressed
// form (8 B/px of RGBA) at once. Rounded up.
constexpr std::uint64_t kOpaquePeakTenths = 100;
constexpr std::uint64_t kAlphaPeakTenths = 180;
// What a run adds to what the process holds when the budget is measured,
// whatever the image's size: the encoder's and the decoder's state, the write
// buffer, the heap's growth step. The process's own start-up (its libraries,
// its heap) is not estimated: it is measured, and the ceiling is
// what the limits leave above it. A 64x48 run adds under 1 MB of resident
// memory to what the start-up holds.
constexpr std::uint64_t kRunOverhead = std::uint64_t{8} << 20;
// An image of 8 MiB of PNG rows or more is compressed in bands by up to four
// threads (one per processor), each with two bands of 4 MiB of rows and their
// compressed form in flight; the figures above were measured with two threads,
// and each further thread adds its bands.
constexpr std::uint64_t kBandedPixels = (std::uint64_t{8} << 20) / 3;
constexpr std::uint64_t kBandsPerThread = std::uint64_t{16} << 20;

std::uint64_t moreBands() {
  // The machine's processors, not the run's share of them: a batch's share
  // widens as its workers finish, and a run admitted with fewer threads must
  // not be killed with more.
  const unsigned threads = std::min(machineProcessors(), kMaxEncoderThreads);
  return threads > 2 ? (threads - 2) * kBandsPerThread : 0;
}

std::uint64_t physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::uint64_t{1} << 34;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// The whole of a small file (a few kilobytes at most) such as memory.max or
// /proc/self/statm; empty when it cannot be read. Plain reads: these are read
// at every start, and a stream costs its locale set-up besides.
std::string readSmallFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  while (text.size() < (std::size_t{64} << 10)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// A decimal number of bytes from a small file such as memory.max; false for
// "max", an absent file or anything else.
bool readLimitFile(const std::string& path, std::uint64_t& value) {
  std::string text = readSmallFile(path);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0) return false;
  value = parsed;
  return true;
}

// Bytes of the process's whole address space, of its data and of what is
// resident, from statm.
void mappedNow(std::uint64_t& total, std::uint64_t& data, std::uint64_t& resident) {
  total = data = resident = 0;
  const std::string text = readSmallFile("/proc/self/statm");
  unsigned long long size = 0, residentPages = 0, shared = 0, code = 0, lib = 0, dataPages = 0;
  if (std::sscanf(text.c_str(), "%llu %llu %llu %llu %llu %llu", &size, &residentPages, &shared, &code, &lib,
                  &dataPages) != 6) {
    return;
  }
  const long pageSize = sysconf(_SC_PAGESIZE);
  const std::uint64_t page = pageSize > 0 ? static_cast<std::uint64_t>(pageSize) : 4096;
  total = size * page;
  data = dataPages * page;
  resident = residentPages * page;
}

// Bytes the C library's heap holds free for later allocations.
std::uint64_t freeHeapBytes() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  return mallinfo2().fordblks;
#else
  return 0;
#endif
}

// The room a resource limit leaves above what is in use; false when unlimited.
bool roomUnder(int resource, std::uint64_t inUse, std::uint64_t& room) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  const std::uint64_t cap = static_cast<std::uint64_t>(limit.rlim_cur);
  room = cap > inUse ? cap - inUse : 0;
  return true;
}

std::string describeBytes(std::uint64_t bytes) {
  char text[32];
  if (bytes >= 1000000000) {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  } else {
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

Budget measure(std::uint64_t maxPixels, const OutputFormatRow* output) {
  std::uint64_t ceiling = physicalMemory();
  std::string source = "physical memory";
  const auto lower = [&](std::uint64_t value, const char* name) {
    if (value < ceiling) {
      ceiling = value;
      source = name;
    }
  };
  std::uint64_t mapped = 0, data = 0, resident = 0;
  mappedNow(mapped, data, resident);
  // Memory limits count resident pages: what the process holds already is
  // not there for the run.
  const auto above = [resident](std::uint64_t limit) { return limit > resident ? limit - resident : 0; };
  ceiling = above(ceiling);
  if (const std::uint64_t cgroup = cgroupMemoryLimit("/proc/self/cgroup", "/sys/fs/cgroup"); cgroup != 0) {
    lower(above(cgroup), "the cgroup's memory limit");
  }
  // The heap's free blocks are mapped but there for the run to use: not
  // counted as in use.
  const std::uint64_t heapFree = freeHeapBytes();
  const auto inUse = [heapFree](std::uint64_t bytes) { return bytes > heapFree ? bytes - heapFree : 0; };
  std::uint64_t room = 0;
  if (roomUnder(RLIMIT_AS, inUse(mapped), room)) lower(room, "RLIMIT_AS");
  if (roomUnder(RLIMIT_DATA, inUse(data), room)) lower(room, "RLIMIT_DATA");
  // Nothing larger than a pointer difference can be indexed.
  ceiling = std::min<std::uint64_t>(ceiling, static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()));
#ifdef KORVANEL_MAX_IMAGE_BYTES
  // Fuzzing builds: a declared size must not exhaust the fuzzer's memory.
  lower(KORVANEL_MAX_IMAGE_BYTES, "the fuzzing build's cap");
#endif
  return Budget(maxPixels, ceiling, source, output);
}

std::unique_ptr<Budget>& slot() {
  static std::unique_ptr<Budget> budget;
  return budget;
}

}  // namespace

std::uint64_t cgroupMemoryLimit(const std::string& selfCgroup, const std::string& mountRoot) {
  const std::string text = readSmallFile(selfCgroup);
  std::uint64_t least = 0;
  // The group's own file and each ancestor's: the least of them holds.
  const auto consider = [&least](const std::string& root, std::string path, const char* file) {
    while (true) {
      std::uint64_t value = 0;
      if (readLimitFile(root + (path == "/" ? "" : path) + "/" + file, value) && value > 0) {
        least = least == 0 ? value : std::min(least, value);
      }
      if (path.empty() || path == "/") break;
      const std::size_t slash = path.rfind('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // hierarchy-id:controllers:path
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      consider(mountRoot, path, "memory.max");
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      consider(mountRoot + "/memory", path, "memory.limit_in_bytes");
    }
  }
  return least;
}

Budget::Budget(std::uint64_t maxPixels, std::uint64_t ceiling, std::string ceilingSource, const OutputFormatRow* output)
    : maxPixels_(maxPixels), ceiling_(ceiling), ceilingSource_(std::move(ceilingSource)), output_(output) {}

const Budget& Budget::current() {
  if (!slot()) refresh(kDefaultMaxPixels);
  return *slot();
}

void Budget::refresh(std::uint64_t maxPixels, const OutputFormatRow* output) {
  slot() = std::make_unique<Budget>(measure(maxPixels, output));
}

bool Budget::fits(std::uint64_t bytes) const { return bytes <= ceiling_; }

std::uint64_t Budget::runPeak(std::uint64_t pixels, Layout layout, unsigned heldBeside) {
  const std::uint64_t tenths = (layout == Layout::kBgr24 ? kOpaquePeakTenths : kAlphaPeakTenths) + 10 * heldBeside;
  // pixels < 2^40 here and tenths small: no overflow.
  const std::uint64_t bands = pixels >= kBandedPixels ? moreBands() : 0;
  return pixels / 10 * tenths + pixels % 10 * tenths / 10 + kRunOverhead + bands;
}

CodecStatus Budget::admitImageWhenRoom(std::uint64_t width, std::uint64_t height, Layout layout, unsigned heldBeside,
                                       std::uint64_t heldBytes) const {
  const std::string size = "image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
  // First: a larger limit or more memory would not help.
  if (output_ != nullptr && !holdsSize(*output_, width, height)) {
    setFailureCause(size + " is too large for the output: " + sizeLimitText(*output_));
    return CodecStatus::kUnsupported;
  }
  // Sides beyond 32 bits are refused by allocateImage; here they only must not overflow.
  const std::uint64_t pixels = width >> 32 || height >> 32 ? std::numeric_limits<std::uint64_t>::max() : width * height;
  if (maxPixels_ != 0 && pixels > maxPixels_) {
    setFailureCause(size + " is above the limit of " + std::to_string(maxPixels_) + " pixels (" +
                    "--max-pixels raises it)");
    return CodecStatus::kTooLarge;
  }
  const std::uint64_t perPixel =
      pixels >> 40 ? std::numeric_limits<std::uint64_t>::max() : runPeak(pixels, layout, heldBeside);
  const std::uint64_t peak = std::numeric_limits<std::uint64_t>::max() - perPixel < heldBytes
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : perPixel + heldBytes;
  if (peak > ceiling_) {
    setFailureCause(size + " needs about " + describeBytes(peak) + ", more than the " + describeBytes(ceiling_) +
                    " this process may use (" + ceilingSource_ + ")");
    return CodecStatus::kTooLarge;
  }
  // Jobs side by side: this one waits while the others leave it too little.
  holdRunMemory(peak, ceiling_);
  return CodecStatus::kOk;
}

CodecStatus Budget::admitStreamWhenRoom(std::uint64_t width, std::uint64_t height, std::uint64_t rows,
                                        std::uint64_t bytes) const {
  const std::string size = "image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
  // Never more than the image itself: a streamed image within the limit passes as a whole one would.
  const std::uint64_t heldRows = std::min(rows, height);
  const std::uint64_t rowPixels =
      width >> 32 || heldRows >> 32 ? std::numeric_limits<std::uint64_t>::max() : width * heldRows;
  if (maxPixels_ != 0 && rowPixels > maxPixels_) {
    setFailureCause(size + ": fitted as it is decoded, " + std::to_string(heldRows) +
                    " of its rows are held at once, " + std::to_string(rowPixels) + " pixels, above the limit of " +
                    std::to_string(maxPixels_) + " pixels (--max-pixels raises it)");
    return CodecStatus::kTooLarge;
  }
  const std::uint64_t peak = bytes > std::numeric_limits<std::uint64_t>::max() - kRunOverhead
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : bytes + kRunOverhead;
  if (peak > ceiling_) {
    setFailureCause(size + ", fitted as it is decoded, needs about " + describeBytes(peak) + ", more than the " +
                    describeBytes(ceiling_) + " this process may use (" + ceilingSource_ + ")");
    return CodecStatus::kTooLarge;
  }
  holdRunMemory(peak, ceiling_);
  return CodecStatus::kOk;
}

}  // namespace korvanel::platform
