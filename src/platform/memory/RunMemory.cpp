/*
 * Adds each thread's hold into one locked sum, on which a thread's first hold waits until a
 * release makes room.
 */
#include "platform/memory/RunMemory.h"

#include <condition_variable>
#include <mutex>

namespace korvanel::platform {
namespace {

// The one piece of the platform that jobs share, and so behind a lock.
std::mutex heldMutex;
std::condition_variable released;
std::uint64_t heldByAll = 0;
thread_local std::uint64_t heldHere = 0;

}  // namespace

void holdRunMemory(std::uint64_t bytes, std::uint64_t ceiling) {
  if (bytes <= heldHere) return;
  std::unique_lock<std::mutex> lock(heldMutex);
  if (heldHere == 0) {
    // With 60 held under a ceiling of 100, a request for 50 sleeps; at a sum of 0 even 150 passes.
    released.wait(lock, [&] { return heldByAll == 0 || heldByAll + bytes <= ceiling; });
  }
  heldByAll += bytes - heldHere;
  heldHere = bytes;
}

void releaseRunMemory() {
  if (heldHere == 0) return;
  {
    std::lock_guard<std::mutex> lock(heldMutex);
    heldByAll -= heldHere;
    heldHere = 0;
  }
  // Wakes every waiter, since their sizes differ and a single one woken might still not fit.
  released.notify_all();
}

std::uint64_t heldRunMemory() {
  std::lock_guard<std::mutex> lock(heldMutex);
  return heldByAll;
}

}  // namespace korvanel::platform
