#include "platform/io/Temporaries.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace korvanel::platform {
namespace {

// Signals that end a run, whose default action would leave a named temporary
// file behind.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};
constexpr std::size_t kSignalCount = sizeof(kEndingSignals) / sizeof(kEndingSignals[0]);

// The pending set: every named temporary file that exists, whichever thread
// made it, as its folder's descriptor and its name. The handler may only
// touch plain static memory and lock-free atomics, so the names are kept in
// fixed slots, not in std::strings. Each worker holds at most one temporary
// at a time, and a run has at most 4096 workers.
constexpr std::size_t kSlotCount = 4096;

// kFree: unused. kBusy: its owner is making or naming the file, with the
// ending signals blocked on its thread; a handler on another thread waits for
// the step to end. kNamed: the file may exist under the name. kHeld: no file,
// a step that must not be cut short (EndingSignalsHeld); the handler waits
// for it however long it takes, as a signal blocked on one thread would.
enum SlotState : int { kFree = 0, kBusy = 1, kNamed = 2, kHeld = 3 };

struct PendingSlot {
  std::atomic<int> state;
  int folder;
  char name[NAME_MAX + 1];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// Zero by static initialisation: a dynamic initialiser would write a word in
// each slot, touching every page of this megabyte in each run.
constinit PendingSlot slots[kSlotCount]{};
// Slots from this index on have never been used: the handler looks no further.
std::atomic<std::size_t> slotsReached{0};
// Set by the handler before it looks at the slots: from then on no new
// temporary is made, so none can appear behind its back.
std::atomic<bool> ending{false};

// How long the handler waits for another thread's step: a few system calls,
// unless the file system hangs.
constexpr int kBusyWaitMilliseconds = 5000;

// The handler is installed while any temporary is recorded. Only ever taken
// with the ending signals blocked, so the handler never runs on a thread that
// holds it.
std::mutex handlerMutex;
std::size_t recordedCount = 0;
struct sigaction previousActions[kSignalCount];
bool handlerInstalled[kSignalCount];

extern "C" void removePendingAndDie(int signal) {
  const int saved = errno;
  ending.store(true);
  const std::size_t reached = slotsReached.load();
  for (std::size_t i = 0; i < reached; ++i) {
    PendingSlot& slot = slots[i];
    const timespec millisecond{0, 1000000};
    for (int waited = 0; slot.state.load() == kBusy && waited < kBusyWaitMilliseconds; ++waited) {
      nanosleep(&millisecond, nullptr);
    }
    while (slot.state.load() == kHeld) nanosleep(&millisecond, nullptr);
    if (slot.state.load() == kNamed) unlinkat(slot.folder, slot.name, 0);
  }
  // Die of the same signal, as if it had not been caught: the default action
  // takes over, and the signal, blocked while this handler runs, is delivered
  // again as soon as it returns.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
  errno = saved;
}

void installHandler() {
  std::lock_guard<std::mutex> lock(handlerMutex);
  if (recordedCount++ > 0) return;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    sigaction(kEndingSignals[i], nullptr, &current);
    // A signal the caller chose to ignore stays ignored (nohup, or SIGXFSZ
    // ignored so that a write past the file size limit fails instead).
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removePendingAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
    if (sigaction(kEndingSignals[i], &action, &previousActions[i]) == 0) handlerInstalled[i] = true;
  }
}

void restoreHandler() {
  std::lock_guard<std::mutex> lock(handlerMutex);
  if (--recordedCount > 0) return;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (handlerInstalled[i]) sigaction(kEndingSignals[i], &previousActions[i], nullptr);
    handlerInstalled[i] = false;
  }
}

void releaseSlot(int slot) {
  slots[slot].state.store(kFree);
  restoreHandler();
}

// Takes a slot for the name and leaves it kBusy: the caller makes the file,
// then calls markNamed, or releaseSlot when it failed. Call with the ending
// signals blocked. A slot, or -1 with errno set.
int claimSlot(int folderFd, const std::string& name) {
  if (name.size() >= sizeof slots[0].name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  installHandler();
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kBusy)) continue;
    for (std::size_t reached = slotsReached.load(); reached <= i;) {
      if (slotsReached.compare_exchange_weak(reached, i + 1)) break;
    }
    // A handler already under way may have looked past this slot: nothing
    // more is made (the process is about to die of the signal).
    if (ending.load()) {
      releaseSlot(static_cast<int>(i));
      errno = EINTR;
      return -1;
    }
    slots[i].folder = folderFd;
    std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
    return static_cast<int>(i);
  }
  restoreHandler();
  errno = EMFILE;
  return -1;
}

void markNamed(int slot) { slots[slot].state.store(kNamed); }

// Through /proc, which needs no privilege; AT_EMPTY_PATH works without /proc
// but needs CAP_DAC_READ_SEARCH. self is "/proc/self/fd/<fd>", made before:
// nothing here allocates.
int linkUnnamedThrough(const std::string& self, int fd, int folderFd, const char* name) {
  if (linkat(AT_FDCWD, self.c_str(), folderFd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return linkat(fd, "", folderFd, name, AT_EMPTY_PATH);
}

}  // namespace

EndingSignalsBlocked::EndingSignalsBlocked() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

EndingSignalsBlocked::~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

EndingSignalsHeld::EndingSignalsHeld() : slot_(claimSlot(-1, std::string())) {
  if (slot_ >= 0) slots[slot_].state.store(kHeld);
}

EndingSignalsHeld::~EndingSignalsHeld() {
  if (slot_ >= 0) releaseSlot(slot_);
}

std::string randomHiddenName() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    const auto seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)) ^
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&random));
    for (unsigned i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string name = ".korvanel-";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

int createNamedTemporary(int folderFd, mode_t mode, NamedTemporary& temporary) {
  EndingSignalsBlocked blocked;
  for (int attempt = 0;; ++attempt) {
    const std::string candidate = randomHiddenName();
    const int slot = claimSlot(folderFd, candidate);
    if (slot < 0) return -1;
    // Never made over anything that is there, nor through a link.
    const int fd = openat(folderFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      markNamed(slot);
      temporary.name = candidate;
      temporary.slot = slot;
      return fd;
    }
    const int error = errno;
    releaseSlot(slot);
    if (error != EEXIST || attempt == 100) {
      errno = error;
      return -1;
    }
  }
}

int linkUnnamed(int fd, int folderFd, const std::string& name) {
  return linkUnnamedThrough("/proc/self/fd/" + std::to_string(fd), fd, folderFd, name.c_str());
}

int nameUnnamedTemporary(int fd, int folderFd, NamedTemporary& temporary) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0;; ++attempt) {
    const std::string candidate = randomHiddenName();
    const int slot = claimSlot(folderFd, candidate);
    if (slot < 0) return -1;
    if (linkUnnamedThrough(self, fd, folderFd, candidate.c_str()) == 0) {
      markNamed(slot);
      temporary.name = candidate;
      temporary.slot = slot;
      return 0;
    }
    const int error = errno;
    releaseSlot(slot);
    if (error != EEXIST || attempt == 10) {
      errno = error;
      return -1;
    }
  }
}

void forgetPending(NamedTemporary& temporary) {
  if (temporary.slot >= 0) releaseSlot(temporary.slot);
  temporary.slot = -1;
  temporary.name.clear();
}

void removeNamedTemporary(int folderFd, NamedTemporary& temporary) {
  if (temporary.empty()) return;
  EndingSignalsBlocked blocked;
  unlinkat(folderFd, temporary.name.c_str(), 0);
  forgetPending(temporary);
}

}  // namespace korvanel::platform
