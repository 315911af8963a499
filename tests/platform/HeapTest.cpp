// The heap set-up: after it, a run's allocations come from memory the kernel
// may back with 2 MiB pages. Checked in a child process, which may change its
// allocator freely.
#include "platform/Heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvanel::platform {
namespace {

std::string hugePageMode() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  std::getline(in, line);
  return line;
}

// The "THPeligible" line of the mapping that holds address, or "" if none.
std::string hugePageEligibility(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t low = 0, high = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> low >> dash >> high && dash == '-') {
      inside = low <= a && a < high;
    } else if (inside && line.rfind("THPeligible:", 0) == 0) {
      return line.substr(line.find_last_of(" \t") + 1);
    }
  }
  return "";
}

// Allocates blocks of the sizes a small conversion allocates (the file, the
// pixels, the words, the encoder's buffers), each written through, after the
// heap set-up. 0 when each lies in memory marked for huge pages; else 20 + the
// first block that does not.
int smallRunsBlocks() {
  prepareHeap();
  std::vector<void*> blocks;
  int code = 0;
  for (const std::size_t size : {std::size_t{140} << 10, std::size_t{230} << 10, std::size_t{230} << 10,
                                 std::size_t{150} << 10, std::size_t{1} << 20, std::size_t{3} << 20}) {
    void* p = std::malloc(size);
    if (p == nullptr) return 10;
    std::memset(p, 0x5A, size);
    if (code == 0 && hugePageEligibility(p) != "1") code = 20 + static_cast<int>(blocks.size());
    blocks.push_back(p);
  }
  for (void* p : blocks) std::free(p);
  return code;
}

// The set-up is made for the start of a process, so the blocks are checked in
// a freshly started copy of this program: in one whose heap earlier tests have
// used, a block may come from a free chunk below the prepared region.
TEST(HeapTest, ARunsBlocksComeFromMemoryMarkedForHugePages) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
  GTEST_SKIP() << "the allocator here is not the C library's";
#else
  const std::string mode = hugePageMode();
  if (mode.empty() || mode.find("[never]") != std::string::npos) {
    GTEST_SKIP() << "transparent huge pages are off or not visible here: \"" << mode << "\"";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(smallRunsBlocks()), ::testing::ExitedWithCode(0), "")
      << "20 + n: block n is not in memory marked for huge pages";
#endif
}

}  // namespace
}  // namespace korvanel::platform
