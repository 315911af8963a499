#include "platform/Heap.h"

#include <cstdint>
#include <cstdlib>  // also tells which C library this is

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace korvanel::platform {

#if defined(__linux__) && defined(__GLIBC__)
void prepareHeap() {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
  constexpr int kLargest = 4 << 20;  // larger blocks get mappings of their own
  constexpr int kRegion = 10 << 20;  // the heap made ready for huge pages, at least
  constexpr int kGrowth = 8 << 20;   // the heap grows this much beyond a request
  // The heap grown in large steps and kept when freed, so its huge pages are
  // reused.
  if (mallopt(M_TOP_PAD, kGrowth) == 0 || mallopt(M_TRIM_THRESHOLD, 4 * kGrowth) == 0) return;
  // A block of kRegion from the heap (for it alone the threshold for a
  // mapping of its own is raised) starts where the heap's free top does, the
  // heap growing past it if need be. Allocating it writes a header at each
  // end, nothing between; freeing it gives it back to the top.
  if (mallopt(M_MMAP_THRESHOLD, 2 * kRegion) == 0) return;
  void* probe = std::malloc(kRegion);
  // From here on, blocks up to kLargest come from the heap (a fixed threshold:
  // glibc would otherwise raise it as mapped blocks are freed).
  mallopt(M_MMAP_THRESHOLD, kLargest);
  if (probe == nullptr) return;
  asm volatile("" : : "r"(probe) : "memory");  // a real block, not one the compiler may elide
  const auto start = reinterpret_cast<std::uintptr_t>(probe);
  std::free(probe);
  // Between the first 2 MiB boundary after its start and the last before its
  // end, nothing has been written: that range is marked for huge pages (a
  // 2 MiB range with one 4 KiB page written stays in 4 KiB pages).
  const std::uintptr_t boundary = (start + kHugePage) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + kRegion) & ~(kHugePage - 1);
  if (madvise(reinterpret_cast<void*>(boundary), static_cast<std::size_t>(last - boundary), MADV_HUGEPAGE) != 0) return;
  // A block that is never written, so never backed, fills the top up to the
  // boundary: the next allocations start there. Its chunk starts a header
  // (two words) before start; asking for one word less than the distance ends
  // it where the next chunk's header ends at the boundary.
  void* filler = std::malloc(static_cast<std::size_t>(boundary - start - sizeof(std::size_t)));
  asm volatile("" : : "r"(filler) : "memory");
}
#else
void prepareHeap() {}
#endif

}  // namespace korvanel::platform
