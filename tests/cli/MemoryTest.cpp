// What runs really cost, against what the budget estimates for them, and how
// a run ends when memory runs out: always "Error: Out of memory." and status
// 1, never an abort.
#include <csignal>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "platform/memory/Budget.h"

namespace korvanel::clitest {
namespace {

Pixels noise(unsigned width, unsigned height, unsigned channels) {
  Pixels p{width, height, channels, {}};
  p.bytes.resize(std::size_t{width} * height * channels);
  std::uint32_t seed = 2463534242u;
  for (std::uint8_t& b : p.bytes) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    b = static_cast<std::uint8_t>(seed);
  }
  return p;
}

// The resident peak (VmHWM) of one run of the tool, read from /proc as the
// run exits, stopped there by ptrace: ru_maxrss would count the pages of this
// test program, which the child was forked from, too. 0 when the run could
// not be watched; exitStatus gets the run's exit status.
std::uint64_t residentPeakOf(const std::vector<std::string>& arguments, const TempDirectory& dir, int& exitStatus) {
  std::vector<std::string> argvStrings{KORVANEL_EXE};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string locale = "LC_ALL=C";
  char* envp[] = {locale.data(), nullptr};
  const std::string messages = dir.file("messages.txt");
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  exitStatus = -1;
  std::uint64_t peakKb = 0;
  int status = 0;
  bool optionsSet = false;
  while (pid > 0 && waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) {
      exitStatus = WEXITSTATUS(status);
      break;
    }
    if (WIFSIGNALED(status)) break;
    int deliver = 0;
    if (!optionsSet) {
      // The stop after execve: from here on, stop once more as it exits.
      optionsSet = ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT) == 0;
    } else if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      std::ifstream statusFile("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(statusFile, line);) {
        if (line.rfind("VmHWM:", 0) == 0) peakKb = std::stoull(line.substr(6));
      }
    } else {
      deliver = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(deliver)));
  }
  return exitStatus == 125 ? 0 : peakKb << 10;
}

struct PeakCase {
  const char* name;
  unsigned width;
  unsigned height;
  unsigned channels;  // of the source: 3 opaque, 4 with alpha
  std::vector<std::string> options;
};

void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

class PeakTest : public testing::TestWithParam<PeakCase> {
 protected:
  TempDirectory dir_;
};

// The budget admits a run by its estimate: a run that needs more than the
// estimate could be admitted and then killed; one far below it is refused
// where it would fit. Measured on real runs of the tool, with random pixels
// (the largest input files), against what the process holds after start-up.
TEST_P(PeakTest, TheEstimateCoversTheMeasuredPeakWithoutWastingMuch) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitized build's memory is not the tool's";
  const PeakCase& c = GetParam();
  ASSERT_TRUE(writePng(dir_.file("in.png"), noise(c.width, c.height, c.channels)));
  int status = -1;
  const std::uint64_t startUp = residentPeakOf({"--version"}, dir_, status);
  if (startUp == 0) GTEST_SKIP() << "cannot watch a run with ptrace here";
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {"in.png", "out.img"});
  const std::uint64_t peak = residentPeakOf(arguments, dir_, status);
  ASSERT_EQ(status, 0) << readFile(dir_.file("messages.txt"));
  ASSERT_GT(peak, startUp);
  const std::uint64_t pixels = std::uint64_t{c.width} * c.height;
  const platform::Layout layout = c.channels == 4 ? platform::Layout::kBgra32 : platform::Layout::kBgr24;
  const std::uint64_t estimate = platform::Budget::runPeak(pixels, layout);
  const std::uint64_t measured = peak - startUp;
  EXPECT_LE(measured, estimate) << "the run's peak above start-up exceeds the estimate";
  // The part that grows with the pixels, within three times what they
  // really take (the estimate is the worst of both modes and of every
  // output format, over any content).
  const std::uint64_t perPixelPart = estimate - platform::Budget::runPeak(0, layout);
  EXPECT_LE(perPixelPart, 3 * measured) << "measured " << measured << " bytes, estimated " << estimate;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PeakTest,
    testing::Values(PeakCase{"Tiny", 64, 48, 3, {}},
                    PeakCase{"OpaqueToPng", 1600, 1200, 3, {}},
                    PeakCase{"OpaqueToBmpAlphaMode", 1600, 1200, 3, {"-a", "-f", "bmp"}},
                    PeakCase{"AlphaToPngAlphaMode", 1600, 1200, 4, {"-a"}},
                    PeakCase{"AlphaToRawAlphaMode", 1600, 1200, 4, {"-a", "-f", "raw565le"}},
                    PeakCase{"LargerOpaqueToBmp", 3000, 2000, 3, {"-f", "bmp"}},
                    // PNG rows of 8 MiB or more: compressed in bands by every processor.
                    PeakCase{"BandedOpaqueToPng", 2000, 1500, 3, {}},
                    PeakCase{"BandedAlphaToPngAlphaMode", 1700, 1700, 4, {"-a"}},
                    // Laid onto a colour: the picture's 32-bit view, the working picture and the pad.
                    PeakCase{"AlphaLaidOntoAColour", 1600, 1200, 4, {"--background", "#202020"}},
                    PeakCase{"OpaqueLaidOntoAColour", 1600, 1200, 3, {"--background", "#202020", "-f", "raw565le"}}),
    [](const testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

// Without alpha the source is read once, and its decoded picture is let go
// before the reduced image is made: the run holds the file's bytes and the
// decoded picture, or that picture and the working one, or the working one
// and the reduced one, never three whole pictures (8 bytes a pixel).
TEST(Peak, AnOpaqueRunNeverHoldsThreeWholePictures) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitized build's memory is not the tool's";
  TempDirectory dir;
  ASSERT_TRUE(writePng(dir.file("in.png"), noise(1600, 1200, 3)));
  int status = -1;
  const std::uint64_t startUp = residentPeakOf({"--version"}, dir, status);
  if (startUp == 0) GTEST_SKIP() << "cannot watch a run with ptrace here";
  const std::uint64_t peak = residentPeakOf({"-f", "bmp", "in.png", "out.bmp"}, dir, status);
  ASSERT_EQ(status, 0) << readFile(dir.file("messages.txt"));
  const std::uint64_t pixels = 1600 * 1200;
  EXPECT_LT(peak - startUp, 7 * pixels) << "measured " << peak - startUp << " bytes above start-up";
}

class OutOfMemoryTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(writePng(dir_.file("small.png"), noise(64, 48, 3))); }
  RunResult runUnder(std::uint64_t addressSpace, const std::vector<std::string>& arguments) {
    RunOptions options = inDirectory(dir_);
    options.addressSpaceLimit = addressSpace;
    return runKorvanel(arguments, options);
  }
  TempDirectory dir_;
};

// A small image needs little beyond what the process already holds: it is
// converted in an address space of 60 MB, as in a small container.
TEST_F(OutOfMemoryTest, ASmallImageFitsASmallAddressSpace) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitized build cannot start under RLIMIT_AS";
  const RunResult r = runUnder(std::uint64_t{60} << 20, {"small.png", "out.png"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(exists(dir_.file("out.png")));
}

// Wherever memory runs out (the heap's first blocks, the options, the image),
// the run reports it and fails with status 1, its messages where they go.
TEST_F(OutOfMemoryTest, EveryTightAddressSpaceEndsAsOutOfMemory) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitized build cannot start under RLIMIT_AS";
  int failures = 0;
  for (std::uint64_t megabytes = 8; megabytes <= 40; megabytes += 2) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    unlink(dir_.file("out.png").c_str());
    const RunResult r = runUnder(megabytes << 20, {"small.png", "out.png"});
    // Below a few megabytes the dynamic loader itself cannot map the libraries (127).
    if (r.status == 127) continue;
    if (r.status == 0) continue;
    ++failures;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "Error: Out of memory.\n") << r.err;
    EXPECT_FALSE(exists(dir_.file("out.png")));
    const RunResult toStandardOutput = runUnder(megabytes << 20, {"small.png", "-"});
    if (toStandardOutput.status == 0 || toStandardOutput.status == 127) continue;
    EXPECT_EQ(toStandardOutput.status, 1);
    // Where the messages go is known once the command line is read: before
    // that, a failure is reported on standard output, as every message is.
    const bool beforeTheCommandLine = toStandardOutput.out == "Error: Out of memory.\n" && toStandardOutput.err.empty();
    EXPECT_TRUE(beforeTheCommandLine || toStandardOutput.err.rfind("Error: Out of memory.\n", 0) == 0)
        << toStandardOutput.out << toStandardOutput.err;
  }
  EXPECT_GT(failures, 0) << "no limit was tight enough to fail";
}

// Just above the address space the dynamic loader needs, the C++ runtime's
// first buffers (the console's, the exceptions' emergency pool) find no
// memory, and the exception for that cannot be allocated either: the run still
// reports it (status 1) rather than aborting. Every page of the first 256 KB
// above the loader's need is tried, as that gap is narrower than the steps
// above.
TEST_F(OutOfMemoryTest, EvenTheRuntimesFirstBuffersEndAsOutOfMemory) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitized build cannot start under RLIMIT_AS";
  // The lowest limit, in pages, where the loader maps everything (127 below).
  std::uint64_t low = 256;        // 1 MB: the loader fails
  std::uint64_t high = 64 * 256;  // 64 MB: the run goes further
  ASSERT_NE(runUnder(high << 12, {"small.png", "out.png"}).status, 127);
  while (high - low > 1) {
    const std::uint64_t middle = (low + high) / 2;
    (runUnder(middle << 12, {"small.png", "out.png"}).status == 127 ? low : high) = middle;
  }
  int reported = 0;
  for (std::uint64_t pages = high; pages < high + 64; ++pages) {
    SCOPED_TRACE(std::to_string(pages * 4) + " KB");
    const RunResult r = runUnder(pages << 12, {"small.png", "out.png"});
    if (r.status == 0 || r.status == 127) continue;  // the loader's need is not quite one limit
    // glibc's loader itself can fault here, in init_tls, when the static TLS
    // block finds no memory: before any code of the program has run.
    if (r.signal == SIGSEGV && r.out.empty() && r.err.empty()) continue;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "Error: Out of memory.\n") << r.err;
    ++reported;
  }
  EXPECT_GT(reported, 0) << "no limit in the range reached the program";
}

// A batch keeps the memory one picture freed for the next instead of handing
// it back and faulting every page in again: the page faults of a run (an
// exact count, unlike its time) grow by little per added picture. Each 320x240
// picture here touches about 150 pages of its own.
TEST(MemoryPolicy, LaterFilesOfABatchReuseTheMemoryOfEarlierOnes) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitized build's memory is not the tool's";
  TempDirectory dir;
  ASSERT_TRUE(writePng(dir.file("icon.png"), noise(320, 240, 3)));
  const std::string icon = readFile(dir.file("icon.png"));
  auto faultsOf = [&](unsigned files) {
    const std::string folder = "in" + std::to_string(files);
    std::filesystem::create_directory(dir.file(folder));
    std::vector<std::string> arguments{"-j", "1", "-o", "out" + std::to_string(files)};
    for (unsigned i = 0; i < files; ++i) {
      const std::string name = folder + "/" + std::to_string(i) + ".png";
      writeFile(dir.file(name), icon);
      arguments.push_back(name);
    }
    const RunResult r = runKorvanel(arguments, inDirectory(dir));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.minorFaults;
  };
  const long few = faultsOf(4);
  const long many = faultsOf(44);
  ASSERT_GT(few, 0);
  EXPECT_LT((many - few) / 40, 15) << few << " faults for 4 pictures, " << many << " for 44";
}

}  // namespace
}  // namespace korvanel::clitest
