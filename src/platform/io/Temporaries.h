// Temporary files of an output, and their clean-up when a signal ends the run.
//
// A new output first exists as a file with no name (O_TMPFILE) or, where the
// file system has none, as a hidden ".korvanel-XXXXXX" beside its target.
// Everything here works relative to a descriptor of the folder, never by the
// folder's path, so a folder renamed or replaced meanwhile cannot redirect it.
// While named temporaries exist, the signals that end a run (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ) remove every one of them, whichever
// thread made it, before the process dies of the same signal; a signal the
// caller set to be ignored stays so.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace korvanel::platform {

// Blocks the ending signals on this thread while a named temporary file comes
// into being or goes away, so that no signal on it finds a file whose name is
// not yet recorded. (Another thread may still take a signal meanwhile: its
// handler waits while a temporary is being made or named.)
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked();
  ~EndingSignalsBlocked();
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Holds the ending signals off the whole process while a step that must not
// be cut short runs (the overwrite of a file rewritten in place): blocked on
// this thread, and a handler running on any other thread waits until the step
// is over before the process dies. held() is false, with errno set, when a
// signal is already being handled: the step must not begin.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
  bool held() const { return slot_ >= 0; }

 private:
  EndingSignalsBlocked blocked_;
  int slot_ = -1;
};

// A named temporary file, recorded for removal by the ending signals while
// its name is not empty.
struct NamedTemporary {
  std::string name;
  int slot = -1;  // where the signal handler finds it
  bool empty() const { return name.empty(); }
};

// ".korvanel-" and six random letters or digits, as mkstemp makes them: short
// and fixed in length, so a target name near NAME_MAX still gets one.
std::string randomHiddenName();

// Creates a hidden file in the folder, recorded for removal by the ending
// signals. mode is open()'s: the umask (or the folder's default ACL) applies.
// A descriptor, or -1 with errno set.
int createNamedTemporary(int folderFd, mode_t mode, NamedTemporary& temporary);

// Gives the unnamed file fd the name in the folder; never replaces anything
// (EEXIST). 0, or -1 with errno set.
int linkUnnamed(int fd, int folderFd, const std::string& name);

// Gives the unnamed file fd a hidden name in the folder, recorded for removal
// by the ending signals. Call with the ending signals blocked. 0, or -1 with
// errno set.
int nameUnnamedTemporary(int fd, int folderFd, NamedTemporary& temporary);

// The recorded temporary took its final name, or was removed: the signals
// need do nothing about it any more. Call with the ending signals blocked.
void forgetPending(NamedTemporary& temporary);

// Removes the named temporary file, if there is one, and forgets it.
void removeNamedTemporary(int folderFd, NamedTemporary& temporary);

}  // namespace korvanel::platform
