// What one run may use in threads. The run owns one allowance, set at
// start-up from the processors each conversion may keep busy (-j), narrowed
// as a batch's workers share the machine, and hands it to the encoders in
// their context. An encoder decides only how many threads work at once from
// it, never how an image is split, so no output depends on it.
#pragma once

#include <atomic>

namespace korvanel::platform {

// The most threads an encoder keeps busy on one image (PNG's bands); the
// run's memory estimate counts the buffers of each (Budget.cpp).
inline constexpr unsigned kMaxEncoderThreads = 4;

// The processors this machine has, at least 1. Asked of the system once,
// when first needed (a file read): a run that compresses nothing in bands
// never asks.
unsigned machineProcessors();

class ThreadAllowance {
 public:
  // perConversion: the most threads one conversion may keep busy; 0 for all
  // the machine has.
  explicit ThreadAllowance(unsigned perConversion = 0) : perConversion_(perConversion) {}
  ThreadAllowance(const ThreadAllowance&) = delete;
  ThreadAllowance& operator=(const ThreadAllowance&) = delete;

  // From now on (a batch narrows it as its workers finish, or widens it).
  void share(unsigned perConversion) { perConversion_.store(perConversion); }
  unsigned perConversion() const { return perConversion_.load(); }

 private:
  std::atomic<unsigned> perConversion_;
};

}  // namespace korvanel::platform
