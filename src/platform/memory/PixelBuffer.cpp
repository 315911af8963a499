// The platform's memory policy, in one place, and the storage that follows
// it: PixelBuffer, the caller's arrays (GdipAlloc), and the checked allocation
// of a decoded image's pixels.
//
// - A block of 2 MiB or more is a private mapping of its own, aligned to 2 MiB
//   and marked for transparent huge pages: the first write to a fresh 72 MB
//   buffer faults in 36 huge pages instead of 18,000 small ones, an order of
//   magnitude less time. Freed, it goes back to the system at once.
// - Smaller blocks come from the heap, and so do the codec libraries' blocks up
//   to kHeapMapThreshold. The heap keeps up to kKeptFreed bytes freed for the
//   next use instead of handing them back: otherwise a batch of small pictures
//   faults in every page of every picture again (half the time of 200 icons on
//   one worker), and an encoder that takes and frees a 4 MiB block per band of
//   a large picture faults it in afresh each time. (The C library's own
//   thresholds move with use; these are its largest settings from the start,
//   kept small enough that a batch worker holds little between files.)
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // mremap
#endif
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/memory/Budget.h"
#include "platform/formats/Codec.h"
#include "platform/image/Pixels.h"

namespace korvanel::platform {
namespace {

// Below this, the heap is as good; from it on, a mapping of its own.
constexpr std::size_t kMapThreshold = std::size_t{1} << 21;
constexpr std::size_t kHugePage = std::size_t{1} << 21;
constexpr std::size_t kHeapMapThreshold = std::size_t{8} << 20;
constexpr std::size_t kKeptFreed = std::size_t{16} << 20;
constexpr std::size_t kPage = 4096;

std::size_t roundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// A mapping of lead + bytes (rounded to pages) whose byte at `lead` starts a
// huge page, marked for huge pages; null when it cannot be had. The caller
// unmaps exactly lead + roundUp(bytes, kPage) from the returned address.
std::uint8_t* mapAligned(std::size_t bytes, std::size_t lead) {
  if (bytes > SIZE_MAX - lead - 2 * kHugePage) return nullptr;
  const std::size_t kept = lead + roundUp(bytes, kPage);
  const std::size_t reserved = kept + kHugePage;
  void* p = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = roundUp(base + lead, kHugePage) - lead;
  if (start > base) munmap(p, start - base);
  if (base + reserved > start + kept) munmap(reinterpret_cast<void*>(start + kept), base + reserved - start - kept);
  madvise(reinterpret_cast<void*>(start), kept, MADV_HUGEPAGE);  // only a hint
  return reinterpret_cast<std::uint8_t*>(start);
}

// GdipAlloc's blocks carry this record in the 64 bytes before the caller's.
struct BlockRecord {
  std::size_t mappedBytes;  // 0: a heap block
};
constexpr std::size_t kRecordRoom = 64;

}  // namespace

void applyMemoryPolicy() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMapThreshold));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreed));
  });
}

void* GdipAlloc(std::size_t size) {
  if (size > SIZE_MAX / 2) return nullptr;
  std::uint8_t* data = nullptr;
  BlockRecord record{0};
  if (size >= kMapThreshold) {
    // The record has a page of its own, so the caller's bytes start a huge page.
    std::uint8_t* mapping = mapAligned(size, kPage);
    if (mapping == nullptr) return nullptr;
    data = mapping + kPage;
    record.mappedBytes = kPage + roundUp(size, kPage);
  } else {
    auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(kRecordRoom, roundUp(size + kRecordRoom, kRecordRoom)));
    if (block == nullptr) return nullptr;
    data = block + kRecordRoom;
  }
  std::memcpy(data - kRecordRoom, &record, sizeof record);
  return data;
}

void GdipFree(void* ptr) {
  if (ptr == nullptr) return;
  auto* data = static_cast<std::uint8_t*>(ptr);
  BlockRecord record;
  std::memcpy(&record, data - kRecordRoom, sizeof record);
  if (record.mappedBytes != 0) {
    munmap(data - kPage, record.mappedBytes);
  } else {
    std::free(data - kRecordRoom);
  }
}

PixelBuffer PixelBuffer::allocate(std::size_t bytes) {
  PixelBuffer buffer;
  if (bytes == 0) bytes = 1;
  if (bytes >= kMapThreshold) {
    buffer.data_ = mapAligned(bytes, 0);
    if (buffer.data_ == nullptr) return buffer;
    buffer.mapped_ = true;
  } else {
    buffer.data_ = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (buffer.data_ == nullptr) return buffer;
  }
  buffer.size_ = bytes;
  return buffer;
}

PixelBuffer PixelBuffer::allocateZeroed(std::size_t bytes) {
  if (bytes >= kMapThreshold) return allocate(bytes);
  PixelBuffer buffer;
  if (bytes == 0) bytes = 1;
  buffer.data_ = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
  if (buffer.data_ == nullptr) return buffer;
  buffer.size_ = bytes;
  return buffer;
}

bool PixelBuffer::grow(std::size_t bytes) {
  if (bytes <= size_) return true;
  if (data_ == nullptr) {
    *this = allocate(bytes);
    return !empty();
  }
  if (mapped_) {
    void* p = mremap(data_, size_, bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    madvise(p, bytes, MADV_HUGEPAGE);
    data_ = static_cast<std::uint8_t*>(p);
  } else {
    void* p = std::realloc(data_, bytes);
    if (p == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(p);
  }
  size_ = bytes;
  return true;
}

PixelBuffer::~PixelBuffer() {
  if (data_ == nullptr) return;
  if (mapped_) {
    munmap(data_, size_);
  } else {
    std::free(data_);
  }
}

bool fitsInMemory(std::uint64_t bytes, const Budget& budget) { return budget.fits(bytes); }

bool fitsInMemory(std::uint64_t bytes) { return fitsInMemory(bytes, Budget::current()); }

}  // namespace korvanel::platform
