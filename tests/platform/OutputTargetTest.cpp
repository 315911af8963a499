// OutputTarget on its own: both kinds of temporary file (the named one is
// what file systems without O_TMPFILE get), what a failure or an abandoned
// output leaves, and the named temporary removed when a signal ends the run.
#include "platform/io/OutputTarget.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Flat.h"
#include "ScratchFolder.h"

namespace korvanel::platform {
namespace {

using scratch::readBytes;
using scratch::writeBytes;

using scratch::ScratchFolder;

mode_t modeOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// More than the target's write buffer, so part of it reaches the file
// before commit().
std::string largeOutput() {
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  return bytes;
}

class OutputTargetTest : public testing::TestWithParam<Temporaries> {
 protected:
  ScratchFolder folder_{"output"};
};

TEST_P(OutputTargetTest, ANewNameAppearsOnlyWhenComplete) {
  const mode_t mask = umask(022);
  const std::string bytes = largeOutput();
  {
    OutputTarget target;
    ASSERT_EQ(target.open(folder_.file("new.bin"), GetParam()), Status::Ok);
    ASSERT_TRUE(target.write(bytes.data(), bytes.size()));
    // Until commit() the name does not exist; the named temporary is hidden.
    for (const std::string& name : folder_.entries()) EXPECT_EQ(name.rfind(".korvanel-", 0), 0u) << name;
    ASSERT_EQ(target.commit(), Status::Ok);
  }
  umask(mask);
  EXPECT_EQ(folder_.entries(), std::vector<std::string>{"new.bin"});
  EXPECT_TRUE(readBytes(folder_.file("new.bin")) == bytes);
  EXPECT_EQ(modeOf(folder_.file("new.bin")), 0644u);
}

TEST_P(OutputTargetTest, AnExistingFileIsReplacedKeepingItsMode) {
  writeBytes(folder_.file("old.bin"), "old");
  chmod(folder_.file("old.bin").c_str(), 0600);
  OutputTarget target;
  ASSERT_EQ(target.open(folder_.file("old.bin"), GetParam()), Status::Ok);
  ASSERT_TRUE(target.write("new bytes", 9));
  EXPECT_EQ(readBytes(folder_.file("old.bin")), "old");
  ASSERT_EQ(target.commit(), Status::Ok);
  EXPECT_EQ(readBytes(folder_.file("old.bin")), "new bytes");
  EXPECT_EQ(modeOf(folder_.file("old.bin")), 0600u);
  EXPECT_EQ(folder_.entries(), std::vector<std::string>{"old.bin"});
}

TEST_P(OutputTargetTest, AnAbandonedOutputLeavesNothingAndTheOldFileIntact) {
  writeBytes(folder_.file("old.bin"), "old");
  const std::string bytes = largeOutput();
  for (const char* name : {"old.bin", "new.bin"}) {
    OutputTarget target;
    ASSERT_EQ(target.open(folder_.file(name), GetParam()), Status::Ok);
    ASSERT_TRUE(target.write(bytes.data(), bytes.size()));
  }
  EXPECT_EQ(folder_.entries(), std::vector<std::string>{"old.bin"});
  EXPECT_EQ(readBytes(folder_.file("old.bin")), "old");
}

INSTANTIATE_TEST_SUITE_P(Temporaries, OutputTargetTest, testing::Values(Temporaries::kUnnamed, Temporaries::kNamed),
                         [](const testing::TestParamInfo<Temporaries>& info) {
                           return std::string(info.param == Temporaries::kUnnamed ? "Unnamed" : "Named");
                         });

// The process's umask as /proc shows it, which reads it without setting it;
// -1 where the kernel does not show it.
int umaskShown() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
  }
  return -1;
}

// Two threads place new outputs side by side where the file system has no
// unnamed files. The umask is the whole process's: it must never change
// meanwhile, not even for an instant, since any file another thread makes
// then gets it, and each output gets 0666 less the umask. A third thread
// watches the umask.
TEST(NamedTemporaries, OutputsFromTwoThreadsKeepTheUmaskAndItsMode) {
  ScratchFolder folder{"output"};
  const mode_t previous = umask(027);
  const bool shown = umaskShown() == 027;
  std::atomic<bool> placing{true};
  std::atomic<int> otherUmasks{0};
  std::atomic<int> failures{0};
  std::atomic<int> wrongModes{0};
  std::thread watcher([&] {
    while (shown && placing) {
      if (umaskShown() != 027) ++otherUmasks;
    }
  });
  constexpr int kOutputs = 3000;
  const auto place = [&](int thread) {
    for (int i = 0; i < kOutputs; ++i) {
      const std::string name = folder.file(std::to_string(thread) + "-" + std::to_string(i));
      {
        OutputTarget target;
        if (target.open(name, Temporaries::kNamed) != Status::Ok || !target.write("x", 1) ||
            target.commit() != Status::Ok) {
          ++failures;
          continue;
        }
      }
      if (modeOf(name) != 0640) ++wrongModes;
      unlink(name.c_str());
    }
  };
  std::thread other(place, 1);
  place(0);
  other.join();
  placing = false;
  watcher.join();
  const mode_t after = umask(previous);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wrongModes, 0) << "of " << 2 * kOutputs << " outputs";
  EXPECT_EQ(otherUmasks, 0) << "times another umask was seen";
  EXPECT_EQ(after, 027u);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{});
}

// A child process writes part of a large output through a named temporary
// file, then the signal comes: it dies of that very signal, and the folder
// holds only the old file.
class EndingSignalTest : public testing::TestWithParam<int> {};

TEST_P(EndingSignalTest, RemovesTheNamedTemporaryAndDiesOfTheSignal) {
  ScratchFolder folder{"output"};
  writeBytes(folder.file("old.bin"), "old");
  const std::string bytes = largeOutput();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    signal(GetParam(), SIG_DFL);
    OutputTarget target;
    if (target.open(folder.file("old.bin"), Temporaries::kNamed) != Status::Ok) _exit(2);
    if (!target.write(bytes.data(), bytes.size())) _exit(3);
    if (write(ready[1], "x", 1) != 1) _exit(4);
    for (;;) pause();
  }
  ASSERT_GT(pid, 0);
  close(ready[1]);
  char c = 0;
  const bool wrote = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  // The temporary is there, with data in it, while the write is in progress.
  const std::vector<std::string> during = folder.entries();
  kill(pid, GetParam());
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(wrote) << "the child could not start its output, wait status " << status;
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[0].rfind(".korvanel-", 0), 0u);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << "wait status " << status;
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"old.bin"});
  EXPECT_EQ(readBytes(folder.file("old.bin")), "old");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ),
                         [](const testing::TestParamInfo<int>& info) {
                           std::string name = sigabbrev_np(info.param);
                           return "SIG" + name;
                         });

// A signal the caller ignores stays ignored while a named temporary exists.
TEST(EndingSignal, AnIgnoredSignalStaysIgnored) {
  ScratchFolder folder{"output"};
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &previous);
  {
    OutputTarget target;
    ASSERT_EQ(target.open(folder.file("new.bin"), Temporaries::kNamed), Status::Ok);
    struct sigaction during {};
    sigaction(SIGHUP, nullptr, &during);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
    raise(SIGHUP);
    ASSERT_TRUE(target.write("x", 1));
    ASSERT_EQ(target.commit(), Status::Ok);
  }
  sigaction(SIGHUP, &previous, nullptr);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"new.bin"});
}

}  // namespace
}  // namespace korvanel::platform
