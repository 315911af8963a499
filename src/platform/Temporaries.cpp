#include "platform/Temporaries.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

namespace korvanel::platform {
namespace {

// Signals that end a run, whose default action would leave a named temporary
// file behind.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};
constexpr std::size_t kSignalCount = sizeof(kEndingSignals) / sizeof(kEndingSignals[0]);

// The named temporary file to remove when one of those signals arrives: its
// folder's descriptor and its name. The handler may only touch plain static
// memory, so the name is kept here, not in a std::string.
char pendingName[NAME_MAX + 1];
int pendingFolder = -1;
volatile sig_atomic_t pendingSet = 0;
struct sigaction previousActions[kSignalCount];
bool handlerInstalled[kSignalCount];

extern "C" void removePendingAndDie(int signal) {
  const int saved = errno;
  if (pendingSet) unlinkat(pendingFolder, pendingName, 0);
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

// Call with the ending signals blocked. False when the name is too long to keep.
bool recordPending(int folderFd, const std::string& name) {
  if (name.size() >= sizeof pendingName) return false;
  std::memcpy(pendingName, name.c_str(), name.size() + 1);
  pendingFolder = folderFd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pendingSet = 1;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    sigaction(kEndingSignals[i], nullptr, &current);
    // A signal the caller chose to ignore stays ignored (nohup, or SIGXFSZ
    // ignored so that a write past the file size limit fails instead).
    if (current.sa_handler == SIG_IGN || handlerInstalled[i]) continue;
    struct sigaction action {};
    action.sa_handler = removePendingAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
    if (sigaction(kEndingSignals[i], &action, &previousActions[i]) == 0) handlerInstalled[i] = true;
  }
  return true;
}

}  // namespace

EndingSignalsBlocked::EndingSignalsBlocked() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

EndingSignalsBlocked::~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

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

int createNamedTemporary(int folderFd, std::string& name) {
  EndingSignalsBlocked blocked;
  for (int attempt = 0;; ++attempt) {
    name = randomHiddenName();
    if (!recordPending(folderFd, name)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    // Readable by no one else until it has the mode it is meant to have;
    // never made over anything that is there, nor through a link.
    const int fd = openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    const int error = errno;
    forgetPending();
    name.clear();
    if (error != EEXIST || attempt == 100) {
      errno = error;
      return -1;
    }
  }
}

// Through /proc, which needs no privilege; AT_EMPTY_PATH works without /proc
// but needs CAP_DAC_READ_SEARCH.
int linkUnnamed(int fd, int folderFd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH);
}

int nameUnnamedTemporary(int fd, int folderFd, std::string& name) {
  for (int attempt = 0;; ++attempt) {
    const std::string candidate = randomHiddenName();
    if (!recordPending(folderFd, candidate)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    if (linkUnnamed(fd, folderFd, candidate) == 0) {
      name = candidate;
      return 0;
    }
    const int error = errno;
    forgetPending();
    if (error != EEXIST || attempt == 10) {
      errno = error;
      return -1;
    }
  }
}

void forgetPending() {
  pendingSet = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pendingFolder = -1;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (handlerInstalled[i]) sigaction(kEndingSignals[i], &previousActions[i], nullptr);
    handlerInstalled[i] = false;
  }
}

void removeNamedTemporary(int folderFd, std::string& name) {
  if (name.empty()) return;
  EndingSignalsBlocked blocked;
  unlinkat(folderFd, name.c_str(), 0);
  forgetPending();
  name.clear();
}

}  // namespace korvanel::platform
