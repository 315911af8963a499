// Where the output goes: standard output, devices, FIFOs, links, existing
// files with their attributes and hard links, files of other users, full
// disks and signals. Every node is made in the test's own folder; mounts are
// made in a private mount namespace.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CliSupport.h"

namespace korvanel::clitest {
namespace {

constexpr unsigned kNobody = 65534;
const char kCannotWrite[] = "Error: Could not write to file.\n";

bool isRoot() { return geteuid() == 0; }

Pixels gradient() {
  Pixels p{16, 12, 3, {}};
  for (unsigned y = 0; y < p.height; ++y) {
    for (unsigned x = 0; x < p.width; ++x) {
      p.bytes.push_back(static_cast<std::uint8_t>(x * 16));
      p.bytes.push_back(static_cast<std::uint8_t>(y * 20));
      p.bytes.push_back(static_cast<std::uint8_t>(x * y));
    }
  }
  return p;
}

Pixels noise(unsigned width, unsigned height) {
  Pixels p{width, height, 3, {}};
  p.bytes.resize(std::size_t{width} * height * 3);
  std::uint32_t seed = 12345;
  for (std::uint8_t& b : p.bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return p;
}

struct stat lstatOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) info.st_mode = 0;
  return info;
}

std::string linkText(const std::string& path) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

std::string xattrOf(const std::string& path, const char* name) {
  char buffer[4096];
  const ssize_t n = getxattr(path.c_str(), name, buffer, sizeof buffer);
  return n < 0 ? std::string("<none>") : std::string(buffer, static_cast<std::size_t>(n));
}

// Every entry under root, links not followed: name, type, mode, owner, link
// target or file content (short ones as they are, long ones by a hash). Two equal snapshots mean nothing was created,
// removed, replaced or written.
std::string snapshot(const std::string& root) {
  std::vector<std::string> lines;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ignored)) {
    const std::string path = entry.path();
    const struct stat info = lstatOf(path);
    std::string line = path.substr(root.size()) + " " + std::to_string(info.st_mode) + " " +
                       std::to_string(info.st_uid) + " " + std::to_string(info.st_ino) + " ";
    if (S_ISLNK(info.st_mode)) line += "-> " + linkText(path);
    if (S_ISREG(info.st_mode)) {
      const std::string content = readFile(path);
      line += content.size() <= 64 ? content : std::to_string(std::hash<std::string>{}(content));
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// Leaves the host's mounts alone: whatever this process mounts from now on
// is seen by it and its children only, and goes when it ends.
bool enterPrivateMountNamespace() {
  static const bool entered = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return entered;
}

bool mountSmallTmpfs(const std::string& folder) {
  return mkdir(folder.c_str(), 0755) == 0 && enterPrivateMountNamespace() &&
         mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
}

class OutputPlacesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Other users reach the files inside, for the runs as another user.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_TRUE(writePng(dir_.file("in.png"), gradient()));
    // The bytes a plain new file gets, to compare every other place with.
    ASSERT_EQ(run({"in.png", "ref.png"}).status, 0);
    ASSERT_EQ(run({"-f", "bmp", "in.png", "ref.bmp"}).status, 0);
    png_ = readFile(dir_.file("ref.png"));
    bmp_ = readFile(dir_.file("ref.bmp"));
    ASSERT_FALSE(png_.empty());
    ASSERT_FALSE(bmp_.empty());
    unlink(dir_.file("ref.png").c_str());
    unlink(dir_.file("ref.bmp").c_str());
  }

  RunResult run(const std::vector<std::string>& arguments, std::optional<unsigned> user = std::nullopt) {
    RunOptions options = inDirectory(dir_);
    options.user = user;
    return runKorvanel(arguments, options);
  }

  void expectCannotWrite(const RunResult& r, const std::string& output) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kCannotWrite);
    EXPECT_TRUE(isCauseLine(r.err, output)) << r.err;
  }

  TempDirectory dir_;
  std::string png_;
  std::string bmp_;
};

TEST_F(OutputPlacesTest, StandardOutputCarriesTheImageInTheChosenFormat) {
  ASSERT_EQ(symlink("/proc/self/fd/1", dir_.file("link-to-stdout").c_str()), 0);
  const std::string before = snapshot(dir_.path());
  for (const auto& [arguments, expected] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"in.png", "-"}, png_},
           {{"-f", "bmp", "in.png", "-"}, bmp_},
           {{"in.png", "/proc/self/fd/1"}, png_},
           {{"-f", "bmp", "in.png", "link-to-stdout"}, bmp_}}) {
    SCOPED_TRACE(arguments.back());
    const RunResult r = run(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes";
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(snapshot(dir_.path()), before);
}

// Every name of standard output keeps the messages out of the image, as the
// shell's `> cap.png` would otherwise get them. The names given are the
// process's own descriptors; which other spellings mean them is the name
// rule's own test (tests/text), so no name under /dev is given to the tool.
TEST_F(OutputPlacesTest, MessagesGoToStandardErrorWhileTheImageGoesToStandardOutput) {
  for (const char* name : {"-", "/proc/self/fd/1", "/proc/self/fd/01", "/proc/thread-self/fd/001"}) {
    SCOPED_TRACE(name);
    RunOptions options = inDirectory(dir_);
    options.outputFile = dir_.file("cap.png");
    const RunResult r = runKorvanel({"missing.png", name}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir_.file("cap.png")), "");
    EXPECT_EQ(r.err, "Error: File not found.\nKorvanel: missing.png: No such file or directory\n");
  }
  // Another descriptor is no standard output: the message goes where messages go.
  const RunResult r = runKorvanel({"missing.png", "/proc/self/fd/2"}, inDirectory(dir_));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: File not found.\n");
}

// A terminal as standard output (a pseudo-terminal of the test's own):
// image bytes are refused before anything is read, under every name of
// standard output; C source is text, and goes.
TEST_F(OutputPlacesTest, BinaryImageDataIsNeverWrittenToATerminal) {
  if (const std::string why = whyNoPseudoTerminal(); !why.empty()) GTEST_SKIP() << why;
  std::string terminal;
  const int master = openPseudoTerminal(terminal);
  ASSERT_GE(master, 0);
  std::string shown;
  // Until the last writer closes the terminal (then read fails with EIO).
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
  });
  const int keepOpen = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  RunOptions options = inDirectory(dir_);
  options.outputFile = terminal;
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"-f", "raw565le", "in.png", "-"}, {"in.png", "-"}, {"-a", "-f", "bmp", "in.png", "/proc/self/fd/1"}}) {
    SCOPED_TRACE(arguments.back());
    const RunResult r = runKorvanel(arguments, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Could not write to file.\nKorvanel: " + arguments.back() +
                         ": binary image data is not written to a terminal; redirect standard output to a file or "
                         "a pipe\n");
  }
  const RunResult text = runKorvanel({"-f", "c", "in.png", "-"}, options);
  EXPECT_EQ(text.status, 0) << text.err;
  close(keepOpen);
  reader.join();
  close(master);
  // Only the C source reached the terminal.
  EXPECT_EQ(shown.rfind("#ifndef KORVANEL_image_H", 0), 0u) << shown.substr(0, 200);
}

TEST_F(OutputPlacesTest, CharacterDevicesAreWrittenIntoAndStay) {
  // Nodes of our own making: the null device (1, 3) and the full one (1, 7).
  if (mknod(dir_.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod(dir_.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "cannot make device nodes here (needs root)";
  }
  ASSERT_EQ(symlink("null", dir_.file("link-to-null").c_str()), 0);
  const std::string before = snapshot(dir_.path());

  for (const char* output : {"null", "link-to-null"}) {
    const RunResult r = run({"in.png", output});
    EXPECT_EQ(r.status, 0) << output << ": " << r.out << r.err;
    EXPECT_EQ(r.out, "");
  }
  const RunResult full = run({"-f", "bmp", "in.png", "full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.out, kCannotWrite);
  EXPECT_EQ(full.err, "Korvanel: full: No space left on device\n");
  EXPECT_EQ(snapshot(dir_.path()), before);
}

TEST_F(OutputPlacesTest, AFifoWithAReaderGetsTheImage) {
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0644), 0);
  const std::string before = snapshot(dir_.path());
  // The FIFO itself, whatever its name comes to mean: a run that replaced
  // the node must not leave the reader waiting forever.
  const int node = open(dir_.file("fifo").c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(node, 0);
  const std::string nodePath = "/proc/self/fd/" + std::to_string(node);
  std::string received;
  std::thread reader([&] { received = readFile(nodePath); });
  const RunResult r = run({"-f", "bmp", "in.png", "fifo"});
  // Releases the reader if the tool never wrote into the FIFO (it has read
  // to the end already otherwise, and this open finds no reader).
  const int writer = open(nodePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) close(writer);
  reader.join();
  close(node);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(received == bmp_) << received.size() << " bytes";
  EXPECT_EQ(snapshot(dir_.path()), before);
}

TEST_F(OutputPlacesTest, LinksAreFollowedToTheFileTheyNameAndStay) {
  ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0755), 0);
  writeFile(dir_.file("real/photo.png"), "the old image");
  ASSERT_EQ(symlink("real/photo.png", dir_.file("link.png").c_str()), 0);
  ASSERT_EQ(symlink(dir_.file("link.png").c_str(), dir_.file("chain.png").c_str()), 0);

  EXPECT_EQ(run({"in.png", "link.png"}).status, 0);
  EXPECT_TRUE(readFile(dir_.file("real/photo.png")) == png_);
  EXPECT_EQ(run({"-f", "bmp", "in.png", "chain.png"}).status, 0);
  EXPECT_TRUE(readFile(dir_.file("real/photo.png")) == bmp_);

  EXPECT_EQ(linkText(dir_.file("link.png")), "real/photo.png");
  EXPECT_EQ(linkText(dir_.file("chain.png")), dir_.file("link.png"));
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"chain.png", "in.png", "link.png", "real"}));
  std::vector<std::string> inReal;
  for (const auto& e : std::filesystem::directory_iterator(dir_.file("real"))) inReal.push_back(e.path().filename());
  EXPECT_EQ(inReal, std::vector<std::string>{"photo.png"});
}

// The links of /proc give no length of their text: a long one is read whole,
// and the file it names is the one written.
TEST_F(OutputPlacesTest, AProcLinkWithALongTextIsFollowedWhole) {
  std::string folder = dir_.path();
  while (folder.size() < 600) {
    folder += "/" + std::string(60, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  }
  const std::string file = folder + "/photo.png";
  writeFile(file, "the old image");
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string link = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
  const RunResult r = run({"in.png", link});
  close(fd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(file) == png_);
}

// Places that are refused, each left exactly as it was.
struct RefusedCase {
  const char* name;
  const char* output;
  // Makes the place in the folder; false when this machine does not allow it.
  std::function<bool(const TempDirectory&)> make;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedPlaceTest : public OutputPlacesTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPlaceTest, IsRefusedAndLeftAsItWas) {
  if (!GetParam().make(dir_)) GTEST_SKIP() << "cannot make this place here (needs root)";
  const std::string before = snapshot(dir_.path());
  expectCannotWrite(run({"in.png", GetParam().output}), GetParam().output);
  expectCannotWrite(run({"-a", "-f", "bmp", "in.png", GetParam().output}), GetParam().output);
  EXPECT_EQ(snapshot(dir_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Places, RefusedPlaceTest,
    testing::Values(
        RefusedCase{"Directory", "folder", [](const TempDirectory& d) { return mkdir(d.file("folder").c_str(), 0755) == 0; }},
        RefusedCase{"LinkToADirectory", "link",
                    [](const TempDirectory& d) {
                      return mkdir(d.file("folder").c_str(), 0755) == 0 && symlink("folder", d.file("link").c_str()) == 0;
                    }},
        RefusedCase{"DanglingLink", "link.png",
                    [](const TempDirectory& d) { return symlink("nowhere.png", d.file("link.png").c_str()) == 0; }},
        RefusedCase{"LinkLoop", "a.png",
                    [](const TempDirectory& d) {
                      return symlink("b.png", d.file("a.png").c_str()) == 0 && symlink("a.png", d.file("b.png").c_str()) == 0;
                    }},
        RefusedCase{"BlockDevice", "disk",
                    // A block node with a number no driver claims: never a real disk.
                    [](const TempDirectory& d) { return mknod(d.file("disk").c_str(), S_IFBLK | 0666, makedev(240, 99)) == 0; }},
        RefusedCase{"Socket", "socket",
                    [](const TempDirectory& d) {
                      sockaddr_un address{};
                      address.sun_family = AF_UNIX;
                      const std::string path = d.file("socket");
                      if (path.size() >= sizeof address.sun_path) return false;
                      std::strcpy(address.sun_path, path.c_str());
                      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
                      const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                      close(s);
                      return bound;
                    }},
        // The shape of a symlink attack in /tmp: a link planted by another
        // user in a sticky, world-writable folder, pointing at a victim.
        RefusedCase{"LinkPlantedInASharedFolder", "shared/out.png",
                    [](const TempDirectory& d) {
                      writeFile(d.file("victim.png"), "the victim's file");
                      const std::string link = d.file("shared/out.png");
                      return isRoot() && mkdir(d.file("shared").c_str(), 0777) == 0 &&
                             chmod(d.file("shared").c_str(), 01777) == 0 &&
                             symlink("../victim.png", link.c_str()) == 0 && lchown(link.c_str(), kNobody, kNobody) == 0;
                    }}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The race behind a symlink attack: another user keeps renaming a file of
// their own and a link to a victim over the output name while root runs the
// tool. Whatever each run finds, the victim is never written.
struct SwapCase {
  const char* name;
  bool fifo;  // the user's own node is a FIFO (read by them), else a hard-linked file
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class LinkRaceTest : public OutputPlacesTest, public testing::WithParamInterface<SwapCase> {};

// Runs as the other user until killed: swaps a link to victim and the user's
// own node over folder/out, as fast as renames go.
[[noreturn]] void swapForever(const std::string& folder, const std::string& victim, bool fifo) {
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
  const std::string own = folder + "/own", out = folder + "/out";
  const std::string newLink = folder + "/.link", newHardLink = folder + "/.hard";
  int reader = -1;
  if (fifo) {
    if (mkfifo(own.c_str(), 0666) != 0) _exit(3);
    // Keeps a reader on the FIFO, so a writer never waits.
    reader = open(own.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0) _exit(3);
  } else {
    const int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) _exit(3);
    close(fd);
  }
  char drain[65536];
  while (true) {
    if (symlink(victim.c_str(), newLink.c_str()) == 0) rename(newLink.c_str(), out.c_str());
    if (link(own.c_str(), newHardLink.c_str()) == 0) rename(newHardLink.c_str(), out.c_str());
    if (reader >= 0) {
      while (read(reader, drain, sizeof drain) > 0) {
      }
    }
  }
}

TEST_P(LinkRaceTest, ALinkSwappedInDuringTheRunIsNeverFollowed) {
  if (!isRoot()) GTEST_SKIP() << "needs root to run the swaps as another user";
  const std::string drop = dir_.file("drop");
  ASSERT_EQ(mkdir(drop.c_str(), 0777), 0);
  ASSERT_EQ(chmod(drop.c_str(), 01777), 0);
  {
    const pid_t probe = fork();
    if (probe == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
      _exit(access(drop.c_str(), W_OK | X_OK) == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      GTEST_SKIP() << "user " << kNobody << " cannot reach " << drop << " (a folder above it is closed to others)";
    }
  }
  const std::string victim = dir_.file("victim.png");
  const std::string original = "the victim's file";
  writeFile(victim, original);

  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) swapForever(drop, victim, GetParam().fifo);

  constexpr int kRuns = 300;
  int hits = 0;
  int written = 0;
  for (int i = 0; i < kRuns; ++i) {
    const RunResult r = run({"in.png", "drop/out"});
    if (r.status == 0) ++written;
    if (readFile(victim) != original) {
      ++hits;
      writeFile(victim, original);
    }
  }
  kill(swapper, SIGKILL);
  int status = 0;
  waitpid(swapper, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the swapper stopped early, status " << status;
  EXPECT_EQ(hits, 0) << "the victim was written in " << hits << " of " << kRuns << " runs";
  // The runs did meet the user's own node, not only the refused link.
  EXPECT_GT(written, 0);
}

INSTANTIATE_TEST_SUITE_P(Swaps, LinkRaceTest,
                         testing::Values(SwapCase{"HardLinkedFile", false}, SwapCase{"Fifo", true}),
                         [](const testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

TEST_F(OutputPlacesTest, AnExistingFileKeepsItsModeOwnerAndAttributes) {
  writeFile(dir_.file("private.png"), "old");
  ASSERT_EQ(chmod(dir_.file("private.png").c_str(), 0600), 0);
  writeFile(dir_.file("script.png"), "old");
  ASSERT_EQ(chmod(dir_.file("script.png").c_str(), 0755), 0);
  for (const char* name : {"private.png", "script.png"}) {
    const mode_t mode = lstatOf(dir_.file(name)).st_mode;
    EXPECT_EQ(run({"in.png", name}).status, 0);
    EXPECT_TRUE(readFile(dir_.file(name)) == png_) << name;
    EXPECT_EQ(lstatOf(dir_.file(name)).st_mode, mode) << name;
  }

  if (isRoot()) {
    writeFile(dir_.file("theirs.png"), "old");
    ASSERT_EQ(chown(dir_.file("theirs.png").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(dir_.file("theirs.png").c_str(), 0640), 0);
    EXPECT_EQ(run({"in.png", "theirs.png"}).status, 0);
    const struct stat after = lstatOf(dir_.file("theirs.png"));
    EXPECT_TRUE(readFile(dir_.file("theirs.png")) == png_);
    EXPECT_EQ(after.st_uid, kNobody);
    EXPECT_EQ(after.st_gid, kNobody);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
  }

  // A user attribute and an access ACL (user::rw- user:65534:r-- group::r--
  // mask::r-- other::---, as the kernel stores it: version 2, then tag,
  // permissions and id per entry).
  const std::string tagged = dir_.file("tagged.png");
  writeFile(tagged, "old");
  const auto le16 = [](unsigned v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  const auto le32 = [&](std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  const std::string acl = le32(2) + le16(0x01) + le16(6) + le32(0xFFFFFFFF) + le16(0x02) + le16(4) + le32(kNobody) +
                          le16(0x04) + le16(4) + le32(0xFFFFFFFF) + le16(0x10) + le16(4) + le32(0xFFFFFFFF) +
                          le16(0x20) + le16(0) + le32(0xFFFFFFFF);
  if (setxattr(tagged.c_str(), "user.korvanel", "kept", 4, 0) != 0 ||
      setxattr(tagged.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user attributes or ACLs: " << std::strerror(errno);
  }
  const std::string aclBefore = xattrOf(tagged, "system.posix_acl_access");
  const mode_t modeBefore = lstatOf(tagged).st_mode;
  EXPECT_EQ(run({"-f", "bmp", "in.png", "tagged.png"}).status, 0);
  EXPECT_TRUE(readFile(tagged) == bmp_);
  EXPECT_EQ(xattrOf(tagged, "user.korvanel"), "kept");
  EXPECT_EQ(xattrOf(tagged, "system.posix_acl_access"), aclBefore);
  EXPECT_EQ(lstatOf(tagged).st_mode, modeBefore);
  std::vector<std::string> names{"in.png", "private.png", "script.png", "tagged.png"};
  if (isRoot()) names.push_back("theirs.png");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(dir_.names(), names);
}

TEST_F(OutputPlacesTest, EveryHardLinkShowsTheNewImage) {
  writeFile(dir_.file("a.png"), "old");
  ASSERT_EQ(link(dir_.file("a.png").c_str(), dir_.file("b.png").c_str()), 0);
  const ino_t inode = lstatOf(dir_.file("a.png")).st_ino;

  EXPECT_EQ(run({"in.png", "a.png"}).status, 0);
  EXPECT_TRUE(readFile(dir_.file("a.png")) == png_);
  EXPECT_TRUE(readFile(dir_.file("b.png")) == png_);
  EXPECT_EQ(lstatOf(dir_.file("b.png")).st_ino, inode);
  EXPECT_EQ(lstatOf(dir_.file("a.png")).st_nlink, 2u);

  // The input may be one of the links: it is read whole before any byte is written.
  EXPECT_EQ(run({"-f", "bmp", "b.png", "a.png"}).status, 0);
  EXPECT_EQ(readBmp(readFile(dir_.file("b.png"))).error, "");
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"a.png", "b.png", "in.png"}));
}

TEST_F(OutputPlacesTest, AReadOnlyFileIsRefusedToItsOwnerButNotToRoot) {
  if (!isRoot()) GTEST_SKIP() << "needs root to run the tool as another user";
  if (const std::string why = whyUserCannotRunTheTool(kNobody); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(mkdir(dir_.file("mine").c_str(), 0755), 0);
  ASSERT_EQ(chown(dir_.file("mine").c_str(), kNobody, kNobody), 0);
  const std::string file = dir_.file("mine/read-only.png");
  writeFile(file, "old");
  ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  const std::string before = snapshot(dir_.path());

  const RunResult r = run({"in.png", "mine/read-only.png"}, kNobody);
  expectCannotWrite(r, "mine/read-only.png");
  EXPECT_EQ(r.err, "Korvanel: mine/read-only.png: Permission denied\n");
  EXPECT_EQ(snapshot(dir_.path()), before);

  // As with cp, root may rewrite it; the mode stays.
  EXPECT_EQ(run({"in.png", "mine/read-only.png"}).status, 0);
  EXPECT_TRUE(readFile(file) == png_);
  EXPECT_EQ(lstatOf(file).st_mode & 07777, 0444u);
  EXPECT_EQ(lstatOf(file).st_uid, kNobody);
}

TEST_F(OutputPlacesTest, AFileInAFolderTheUserMayNotWriteIsRewrittenInPlace) {
  if (!isRoot()) GTEST_SKIP() << "needs root to run the tool as another user";
  if (const std::string why = whyUserCannotRunTheTool(kNobody); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(mkdir(dir_.file("locked").c_str(), 0755), 0);
  const std::string file = dir_.file("locked/out.png");
  writeFile(file, "an old image, longer than nothing");
  ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
  const ino_t inode = lstatOf(file).st_ino;

  const RunResult r = run({"-f", "bmp", "in.png", "locked/out.png"}, kNobody);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(readFile(file) == bmp_);
  EXPECT_EQ(lstatOf(file).st_ino, inode);
  EXPECT_EQ(lstatOf(file).st_uid, kNobody);
}

TEST_F(OutputPlacesTest, AnInputTheUserMayNotReadIsNoWriteFailure) {
  if (!isRoot()) GTEST_SKIP() << "needs root to run the tool as another user";
  if (const std::string why = whyUserCannotRunTheTool(kNobody); !why.empty()) GTEST_SKIP() << why;
  writeFile(dir_.file("secret.png"), readFile(dir_.file("in.png")));
  ASSERT_EQ(chmod(dir_.file("secret.png").c_str(), 0600), 0);
  const RunResult r = run({"secret.png", "-"}, kNobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "GDI+ returned an error.\nKorvanel: secret.png: Permission denied\n");
}

// A 64 KiB tmpfs that a 120 KB output does not fit.
TEST_F(OutputPlacesTest, AFullDiskLeavesHardLinkedAndNewTargetsAsTheyWere) {
  if (!mountSmallTmpfs(dir_.file("disk"))) {
    GTEST_SKIP() << "cannot mount a small tmpfs in a private mount namespace here";
  }
  ASSERT_TRUE(writePng(dir_.file("noise.png"), noise(200, 200)));
  writeFile(dir_.file("disk/a.png"), "the old target");
  ASSERT_EQ(link(dir_.file("disk/a.png").c_str(), dir_.file("disk/b.png").c_str()), 0);
  const std::string before = snapshot(dir_.file("disk"));
  for (const char* output : {"disk/a.png", "disk/new.png"}) {
    SCOPED_TRACE(output);
    const RunResult r = run({"noise.png", output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kCannotWrite);
    EXPECT_EQ(r.err, std::string("Korvanel: ") + output + ": No space left on device\n");
    EXPECT_EQ(snapshot(dir_.file("disk")), before);
  }
}

// Waits until the process holds an output file in folder that has data in it
// but no name yet, so a signal now comes in the middle of the write.
bool waitForOutputInProgress(pid_t pid, const std::string& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
      const std::string target = linkText(entry.path());
      struct stat info {};
      if (target.starts_with(folder + "/") && target.ends_with("(deleted)") && stat(entry.path().c_str(), &info) == 0 &&
          info.st_size > 0) {
        return true;
      }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != 0) return false;  // ended already
    usleep(500);
  }
  return false;
}

TEST_F(OutputPlacesTest, EachEndingSignalDuringALargeWriteLeavesTheFolderAsItWas) {
  // Noise compresses slowly and barely: a PNG output of about 13 MB, written
  // band by band.
  ASSERT_TRUE(writePng(dir_.file("big.png"), noise(2400, 1800)));
  writeFile(dir_.file("out.png"), "the old target");
  const std::string before = snapshot(dir_.path());
  // SIGXFSZ is no ending signal: the tool ignores it, so that a file size
  // limit fails the one output it stops (the test below).
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string exe = KORVANEL_EXE;
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT would leave a core file
      // Each signal with its default action, as from a shell, whatever this
      // process chose for it (an ignored signal stays ignored across exec).
      for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
      if (chdir(dir_.path().c_str()) != 0) _exit(126);
      execl(exe.c_str(), exe.c_str(), "big.png", "out.png", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    const bool caught = waitForOutputInProgress(pid, dir_.path());
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(caught) << "the run ended before a signal could reach it mid-write";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

// A file size limit with SIGXFSZ at its default, as from a shell: the write
// past it fails, and so does the output, with its cause, as on a full disk;
// the old target stays, and no temporary is left, named or not.
TEST_F(OutputPlacesTest, AFileSizeLimitFailsTheOutputAndLeavesTheFolderAsItWas) {
  writeFile(dir_.file("out.png"), "the old target");
  const std::string before = snapshot(dir_.path());
  for (const bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(unnamedFiles ? "unnamed temporaries" : "named temporaries");
    if (!unnamedFiles) {
      if (const std::string why = whyUnnamedFilesCannotBeRefused(); !why.empty()) GTEST_SKIP() << why;
    }
    for (const char* output : {"out.png", "new.png"}) {
      SCOPED_TRACE(output);
      RunOptions options = inDirectory(dir_);
      options.fileSizeLimit = 64;
      options.withoutUnnamedFiles = !unnamedFiles;
      const RunResult r = runKorvanel({"in.png", output}, options);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, kCannotWrite);
      EXPECT_EQ(r.err, std::string("Korvanel: ") + output + ": File too large\n");
      EXPECT_EQ(snapshot(dir_.path()), before);
    }
  }
}

}  // namespace
}  // namespace korvanel::clitest
