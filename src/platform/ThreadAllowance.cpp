/*
 * Caches the machine's processor count for the process's lifetime.
 */
#include "platform/ThreadAllowance.h"

#include <algorithm>
#include <thread>

namespace korvanel::platform {

unsigned machineProcessors() {
  // hardware_concurrency() gives 0 when the count is unknown; that becomes 1.
  static const unsigned processors = std::max(std::thread::hardware_concurrency(), 1u);
  return processors;
}

}  // namespace korvanel::platform
