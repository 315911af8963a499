// One failing run in each class of failure: the fixed message on standard
// output, exactly as always, and one line on standard error naming the file
// as typed and the cause.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace korvanel::clitest {
namespace {

// Runs the command line tool against one prepared failure at a time and compares its status and
// both output streams with fixed expectations. Each table row carries a prepare function that
// fills a fresh temporary folder and may change the run options. A non-empty string returned from
// it skips the case instead of failing it. The shared test body therefore calls prepare first,
// then starts the tool with the same options, and checks the result last. A separate test covers
// successful runs, which must leave both streams empty.
constexpr unsigned kNobody = 65534;  // user and group

// A file that cannot be opened yields an empty string, not an error, so the caller has to test for
// empty.
std::string fixture(const std::string& relative) {
  std::ifstream in(std::string(KORVANEL_TEST_DATA) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixed seed gives the same pixels on each run. Noise hardly compresses, so a PNG of it stays
// near side * side * 3 bytes, which the disk-full and truncation cases depend on.
Pixels noise(unsigned side) {
  Pixels p{side, side, 3, {}};
  std::uint32_t seed = 12345;
  for (unsigned i = 0; i < side * side * 3; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after very few
    // steps.
    p.bytes.push_back(static_cast<std::uint8_t>(seed >> 16));
  }
  return p;
}

std::string le16(unsigned v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// Low half first, each half low byte first: 1000000 is 0x000F4240 and becomes the bytes 40 42 0F
// 00.
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

struct FailureClass {
  // Also becomes the suffix of the test's name, so it must be unique and hold only characters
  // GoogleTest accepts there.
  std::string name;
  // Prepares the folder; returns an empty string, or why the case cannot run here.
  std::function<std::string(const TempDirectory&, RunOptions&)> prepare;
  std::vector<std::string> arguments;
  std::string message;  // on standard output
  std::string file;     // named on standard error
  std::string cause;    // found in the cause
};
// GoogleTest finds this by argument lookup and prints the name for a parameter, not its raw bytes.
void PrintTo(const FailureClass& c, std::ostream* os) { *os << c.name; }

// The folder open to every user, the given file unreadable (or folder
// unwritable), and the run made as an ordinary user.
std::string asOrdinaryUser(const TempDirectory& dir, RunOptions& options) {
  if (chmod(dir.path().c_str(), 0777) != 0) return "cannot open the folder to others";
  // An ordinary user is already bound by file modes, so the run needs no change of user. Root
  // passes over them and would open even a file of mode 0, hence the switch below.
  if (geteuid() != 0) return {};
  if (std::string why = whyUserCannotRunTheTool(kNobody); !why.empty()) return why;
  options.user = kNobody;
  return {};
}

std::string privateSmallDisk(const TempDirectory& dir, RunOptions&) {
  // This moves the test process itself, and the tool it starts later inherits the namespace and so
  // sees the small disk.
  if (unshare(CLONE_NEWNS) != 0) return "no private mount namespace here (needs root)";
  // Mounts made from now on stay in this process's own namespace.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make the mounts private";
  const std::string disk = dir.file("disk");
  if (mkdir(disk.c_str(), 0755) != 0) return "cannot make the mount point";
  // 64k is 65536 bytes, while 200 x 200 noise has 200 * 200 * 3 = 120000 bytes of samples, so the
  // output cannot fit.
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) return "cannot mount a small tmpfs";
  // The input lies beside the mount, not on it, so only the output meets the full disk.
  if (!writePng(dir.file("noise.png"), noise(200))) return "cannot write the input";
  return {};
}

class Diagnostics : public testing::TestWithParam<FailureClass> {};

TEST_P(Diagnostics, FixedMessageOnStandardOutputAndOneCauseLineOnStandardError) {
  const FailureClass& c = GetParam();
  TempDirectory dir;
  RunOptions options = inDirectory(dir);
  // The skip leaves the test body here, so the tool is not started for a case that could not be
  // set up.
  if (const std::string why = c.prepare(dir, options); !why.empty()) GTEST_SKIP() << why;
  const RunResult r = runKorvanel(c.arguments, options);
  // In the cases without a mount the call fails and its result is ignored.
  umount(dir.file("disk").c_str());  // when this case mounted one
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, c.message + "\n");
  EXPECT_TRUE(isCauseLine(r.err, c.file)) << r.err;
  EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
}

TEST(DiagnosticsOnSuccess, NothingOnStandardError) {
  TempDirectory dir;
  ASSERT_TRUE(writePng(dir.file("in.png"), noise(16)));
  // The second run puts options both before and after the file names, and changes the output
  // format.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"in.png", "out.png"}, std::vector<std::string>{"-a", "in.png", "out.bmp", "-f", "bmp"}}) {
    const RunResult r = runKorvanel(arguments, inDirectory(dir));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// Four of the rows share one message on standard output and two share the write error, so there
// the cause on standard error is what tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Classes, Diagnostics,
    testing::Values(
        FailureClass{"Missing", [](const TempDirectory&, RunOptions&) { return std::string(); },
                     {"missing.png", "out.png"}, "Error: File not found.", "missing.png",
                     "No such file or directory"},
        FailureClass{"Unreadable",
                     [](const TempDirectory& dir, RunOptions& options) {
                       if (!writePng(dir.file("secret.png"), noise(8))) return std::string("cannot write the input");
                       // Comes after the write, since mode 0 would keep an ordinary user from
                       // writing the file too.
                       if (chmod(dir.file("secret.png").c_str(), 0) != 0) return std::string("cannot chmod");
                       return asOrdinaryUser(dir, options);
                     },
                     {"secret.png", "out.png"}, "GDI+ returned an error.", "secret.png", "Permission denied"},
        FailureClass{"NotAnImage",
                     [](const TempDirectory& dir, RunOptions&) {
                       writeFile(dir.file("notes.txt"), "just some words, no picture\n");
                       return std::string();
                     },
                     {"notes.txt", "out.png"}, "GDI+ returned an error.", "notes.txt", "not an image"},
        FailureClass{"Truncated",
                     [](const TempDirectory& dir, RunOptions&) {
                       if (!writePng(dir.file("whole.png"), noise(64))) return std::string("cannot write the input");
                       const std::string whole = readFile(dir.file("whole.png"));
                       // The first half keeps the PNG signature and header, so the file is still
                       // recognised as PNG and fails later, in its pixel data.
                       writeFile(dir.file("cut.png"), whole.substr(0, whole.size() / 2));
                       return std::string();
                     },
                     {"cut.png", "out.png"}, "GDI+ returned an error.", "cut.png", "PNG data ends early"},
        FailureClass{"Unsupported",
                     [](const TempDirectory& dir, RunOptions&) {
                       const std::string twelveBit = fixture("jpeg/monkey12.jpg");
                       if (twelveBit.empty()) return std::string("no 12-bit JPEG fixture");
                       // Copied into the run's folder so that the argument, and the name expected
                       // on standard error, is the bare file name.
                       writeFile(dir.file("monkey12.jpg"), twelveBit);
                       return std::string();
                     },
                     {"monkey12.jpg", "out.png"}, "GDI+ returned an error.", "monkey12.jpg",
                     "unsupported: 12-bit JPEG"},
        FailureClass{"TooLarge",
                     [](const TempDirectory& dir, RunOptions&) {
                       // A 24-bit BMP header declaring 1000000 x 1000000 pixels (3 TB).
                       writeFile(dir.file("huge.bmp"), "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(1000000) +
                                                           le32(1000000) + le16(1) + le16(24) + le32(0) + le32(0) +
                                                           le32(2835) + le32(2835) + le32(0) + le32(0) +
                                                           std::string(12, '\x7F'));
                       return std::string();
                     },
                     {"huge.bmp", "out.png"}, "Error: Out of memory.", "huge.bmp", ""},
        FailureClass{"Unwritable",
                     [](const TempDirectory& dir, RunOptions& options) {
                       if (!writePng(dir.file("in.png"), noise(8))) return std::string("cannot write the input");
                       // Mode 0555 lets the folder be entered and listed, but no file can be
                       // created in it.
                       if (mkdir(dir.file("locked").c_str(), 0555) != 0) return std::string("cannot make the folder");
                       return asOrdinaryUser(dir, options);
                     },
                     {"in.png", "locked/out.png"}, "Error: Could not write to file.", "locked/out.png",
                     "Permission denied"},
        FailureClass{"DiskFull", privateSmallDisk, {"noise.png", "disk/out.png"}, "Error: Could not write to file.",
                     "disk/out.png", "No space left on device"}),
    [](const testing::TestParamInfo<FailureClass>& info) { return info.param.name; });

}  // namespace
}  // namespace korvanel::clitest
