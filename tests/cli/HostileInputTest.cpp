// Inputs and places that are not what a conversion expects: the tool answers
// each with one message and status 1, promptly, and leaves no file behind.
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace korvanel::clitest {
namespace {

std::string le16(unsigned v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A 54-byte 24-bit BMP header declaring width x height, with one row of data.
std::string hugeBmp(std::uint32_t width, std::uint32_t height) {
  return "BM" + le32(0) + le32(0) + le32(54) +  // file header: size, reserved, pixel offset
         le32(40) + le32(width) + le32(height) + le16(1) + le16(24) + le32(0) + le32(0) + le32(2835) +
         le32(2835) + le32(0) + le32(0) + std::string(12, '\x7F');
}

class HostileInputTest : public testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& arguments) { return runKorvanel(arguments, inDirectory(dir_)); }

  // Status 1, exactly the message, one cause line naming the input on
  // standard error, the folder unchanged.
  void expectRefused(const std::vector<std::string>& arguments, const std::string& message, const std::string& input) {
    const std::vector<std::string> before = dir_.names();
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = run(arguments);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, message + "\n");
    EXPECT_TRUE(isCauseLine(r.err, input)) << r.err;
    EXPECT_EQ(dir_.names(), before);
    // Not a timing goal: a run that read an endless input or touched
    // gigabytes would take minutes, not seconds.
    EXPECT_LT(elapsed, std::chrono::seconds(20));
  }

  TempDirectory dir_;
};

// FIFOs and devices are read as streams (LimitsTest.cpp); a folder has nothing to read.
TEST_F(HostileInputTest, AFolderIsRefusedWithoutReading) {
  ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0755), 0);
  expectRefused({"folder", "out.png"}, "GDI+ returned an error.", "folder");
  expectRefused({"-a", "folder", "out.bmp", "-f", "bmp"}, "GDI+ returned an error.", "folder");
}

TEST_F(HostileInputTest, EmptyFileIsNoImage) {
  writeFile(dir_.file("empty.bmp"), "");
  expectRefused({"empty.bmp", "out.bmp"}, "GDI+ returned an error.", "empty.bmp");
}

TEST_F(HostileInputTest, ADeclaredSizeBeyondTheMachineIsOutOfMemoryAtOnce) {
  writeFile(dir_.file("huge.bmp"), hugeBmp(1000000, 1000000));  // 3 TB of pixels in 66 bytes
  writeFile(dir_.file("wide.bmp"), hugeBmp(0x7FFFFFFF, 0x7FFFFFFF));
  expectRefused({"huge.bmp", "out.png"}, "Error: Out of memory.", "huge.bmp");
  expectRefused({"-a", "wide.bmp", "out.png"}, "Error: Out of memory.", "wide.bmp");
}

// A full disk while writing: a 64 KiB tmpfs that the output does not fit.
TEST_F(HostileInputTest, AFullDiskLeavesNoPartialFileAndTheOldTargetIntact) {
  const std::string disk = dir_.file("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root and mount rights)";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{disk};

  // 200 x 200 noise: an RGB PNG output of about 120 KB.
  Pixels noise{200, 200, 3, {}};
  std::uint32_t seed = 12345;
  for (unsigned i = 0; i < 200 * 200 * 3; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise.bytes.push_back(static_cast<std::uint8_t>(seed >> 16));
  }
  ASSERT_TRUE(writePng(dir_.file("noise.png"), noise));
  writeFile(disk + "/out.png", "the old target");

  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "alpha" : "plain");
    std::vector<std::string> arguments{"noise.png", "disk/out.png"};
    if (alpha) arguments.push_back("-a");
    const RunResult r = run(arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Could not write to file.\n");
    EXPECT_EQ(r.err, "Korvanel: disk/out.png: No space left on device\n");
    EXPECT_EQ(readFile(disk + "/out.png"), "the old target");
    // Nothing but the old target on the disk: no temporary file was left.
    std::vector<std::string> names;
    if (DIR* d = opendir(disk.c_str())) {
      while (const dirent* e = readdir(d)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      }
      closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>{"out.png"});
  }
}

}  // namespace
}  // namespace korvanel::clitest
