// The platform through its flat operations: life cycle, input statuses, lock
// views, the encoder list and atomic saving.
#include "platform/Flat.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ScratchFolder.h"
#include "platform/memory/Budget.h"
#include "text/ArgumentText.h"

namespace korvanel::platform {
namespace {

// Holds the platform started for the length of a scope: started on construction, shut down on
// destruction. Declare it before any bitmap, because locals are destroyed in reverse order and the
// bitmap must be disposed while the platform is still up. The constructor checks with EXPECT, as
// the ASSERT macros return from the function and cannot be used in a constructor.
class Runtime {
 public:
  Runtime() {
    GdiplusStartupInput input;
    EXPECT_EQ(GdiplusStartup(&token_, &input, nullptr), Status::Ok);
  }
  ~Runtime() { GdiplusShutdown(token_); }

 private:
  // Set by startup and handed back to the matching shutdown.
  std::uintptr_t token_ = 0;
};

// Owns one bitmap handle and disposes it at the end of its scope. The handle stays null when an
// opening fails, so nothing is disposed then. Pass it by reference: a copy would dispose the same
// bitmap a second time.
struct BitmapOwner {
  GpBitmap* bitmap = nullptr;
  ~BitmapOwner() {
    if (bitmap) GdipDisposeImage(bitmap);
  }
};

using scratch::ScratchFolder;

std::wstring wide(const std::string& path) { return text::widenArgument(path); }

using scratch::readBytes;
using scratch::writeBytes;

// The widened path is a temporary that lives until the call returns, which is long enough for its
// c_str(). The handle goes straight into the owner, so a test that stops early still disposes the
// bitmap.
Status openFile(const std::string& path, BitmapOwner& owner) {
  return GdipCreateBitmapFromFile(wide(path).c_str(), &owner.bitmap);
}

// Finds an encoder's id by its exact MIME type, so "text/x-c" does not pick "text/x-c-lvgl9". It
// needs a running platform. The list is read in two calls, first for the count and byte size, then
// for the records; their strings live in the same buffer and go with it, while the id is returned
// by value and outlives it.
CLSID encoderFor(const std::wstring& mimeType) {
  unsigned count = 0, size = 0;
  EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), Status::Ok);
  std::vector<unsigned char> buffer(size);
  auto* list = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  EXPECT_EQ(GdipGetImageEncoders(count, size, list), Status::Ok);
  for (unsigned i = 0; i < count; ++i) {
    if (mimeType == list[i].MimeType) return list[i].Clsid;
  }
  ADD_FAILURE() << "no encoder";
  // The failure is already recorded, but the caller goes on with an empty id, so a wrong MIME type
  // can show up as a second failure in the save that follows.
  return {};
}

// The same query is made before, during and after a run: WrongState, Ok, WrongState. A refused
// opening must also leave the caller's handle null, because owners dispose whatever is not null.
TEST(FlatLifeCycle, OperationsFailOutsideTheRuntime) {
  unsigned count = 0, size = 0;
  EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), Status::WrongState);
  GpBitmap* bitmap = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromFile(L"/nonexistent.png", &bitmap), Status::WrongState);
  EXPECT_EQ(bitmap, nullptr);
  {
    Runtime runtime;
    EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), Status::Ok);
  }
  EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), Status::WrongState);
}

// The caller's arrays, on both sides of the size where blocks become mappings
// of their own: aligned, every byte usable, and each pattern intact until the
// block is freed (a block record overwritten or misplaced shows here, and in
// the sanitized build as an error).
TEST(FlatMemory, BlocksOfEverySizeAreAlignedAndWholeUntilFreed) {
  // The sizes cover zero, tiny blocks, one 65 bytes short of 2 MiB, exactly 2 MiB, and an odd size
  // well above it. All six blocks are held at once, so two that overlap spoil each other's
  // pattern.
  const std::size_t sizes[] = {0, 1, 100, (std::size_t{2} << 20) - 65, std::size_t{2} << 20, (std::size_t{5} << 20) + 3};
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  for (std::size_t size : sizes) {
    auto* p = static_cast<unsigned char*>(GdipAlloc(size));
    // A request for zero bytes must also give a real, aligned pointer that can be freed.
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u) << size;
    // The pattern is the low byte of the size: 0, 1, 100, 191, 0 and 3 for the six blocks. Filling
    // the whole length touches each byte the caller was promised.
    std::memset(p, static_cast<int>(size & 0xFF), size);
    blocks.emplace_back(p, size);
  }
  for (auto [p, size] : blocks) {
    // For a block of zero bytes, size - 1 would wrap round to the largest value and read far
    // outside the block.
    if (size != 0) {
      for (std::size_t i : {std::size_t{0}, size / 2, size - 1}) EXPECT_EQ(p[i], static_cast<unsigned char>(size & 0xFF));
    }
    GdipFree(p);
  }
  // Freeing null must do nothing. The largest possible size must give null: adding even one byte
  // of bookkeeping to it would wrap round to a tiny block.
  GdipFree(nullptr);
  EXPECT_EQ(GdipAlloc(SIZE_MAX), nullptr);
}

TEST(FlatEncoders, ListHoldsEveryEncoderWithStringsInsideTheBuffer) {
  Runtime runtime;
  unsigned count = 0, size = 0;
  ASSERT_EQ(GdipGetImageEncodersSize(&count, &size), Status::Ok);
  // One record for each row of the output-format table, in its order.
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"image/bmp", L"*.BMP"},        {L"image/png", L"*.PNG"},     {L"image/x-rgb565le", L"*.RAW"},
      {L"image/x-rgb565be", L"*.RAW"}, {L"text/x-c", L"*.C"},        {L"text/x-c-rgb565be", L"*.C"},
      {L"text/x-c-lvgl9", L"*.C"},     {L"image/x-lvgl9", L"*.BIN"}, {L"text/x-c-lvgl8", L"*.C"},
      {L"image/x-lvgl8", L"*.BIN"},
  };
  // An ASSERT, because the loops below index the expected rows by count.
  ASSERT_EQ(count, expected.size());
  std::vector<unsigned char> buffer(size);
  auto* list = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  ASSERT_EQ(GdipGetImageEncoders(count, size, list), Status::Ok);
  for (unsigned i = 0; i < count; ++i) {
    EXPECT_EQ(std::wstring(list[i].MimeType), expected[i].first);
    EXPECT_EQ(std::wstring(list[i].FilenameExtension), expected[i].second);
  }
  for (unsigned i = 0; i < count; ++i) {
    // Saving picks the encoder by id alone, so no two records may share one, even where they share
    // a file extension, as the three *.C formats with different contents do.
    for (unsigned j = i + 1; j < count; ++j) EXPECT_NE(std::memcmp(&list[i].Clsid, &list[j].Clsid, sizeof(CLSID)), 0);
  }
  const auto* end = reinterpret_cast<const wchar_t*>(buffer.data() + buffer.size());
  for (unsigned i = 0; i < count; ++i) {
    const wchar_t* s = list[i].MimeType;
    // The strings must start after the last record, and the address of the terminating zero must
    // itself lie inside the buffer, hence the strict comparison on the next check.
    EXPECT_GE(reinterpret_cast<const unsigned char*>(s), buffer.data() + count * sizeof(ImageCodecInfo));
    EXPECT_LT(s + std::wcslen(s), end);
  }
  // Both numbers must agree with what the size query gave: a buffer one byte short is refused, and
  // so is a count one too high.
  EXPECT_EQ(GdipGetImageEncoders(count, size - 1, list), Status::InvalidParameter);
  EXPECT_EQ(GdipGetImageEncoders(count + 1, size, list), Status::InvalidParameter);
}

// One input that cannot be opened as an image. The function pointer makes the input when the test
// runs, inside that test's own folder, so cases share no files.
struct InputCase {
  const char* name;
  std::string (*make)(const ScratchFolder&);  // returns the path to open
  Status expected;
};

const InputCase kInputCases[] = {
    {"Missing", [](const ScratchFolder& d) { return d.file("absent.png"); }, Status::FileNotFound},
    {"MissingFolder", [](const ScratchFolder& d) { return d.file("absent/x.png"); }, Status::FileNotFound},
    {"FileAsFolder",
     [](const ScratchFolder& d) {
       writeBytes(d.file("plain"), "x");
       return d.file("plain/x.png");
     },
     Status::FileNotFound},
    {"Directory", [](const ScratchFolder& d) { return d.path(); }, Status::UnknownImageFormat},
    {"FifoOfText",
     [](const ScratchFolder& d) {
       const std::string path = d.file("fifo");
       // Opening a FIFO for writing blocks until a reader opens it, so the writer needs a thread
       // of its own. It is detached and takes the path by copy, since it may outlive this
       // function.
       mkfifo(path.c_str(), 0600);
       // The writer comes when the FIFO is opened for reading, and never ends
       // its stream: the text's first bytes alone must refuse it.
       std::thread([path] {
         const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
         if (fd < 0) return;
         const std::string text(64, 't');
         // 64 bytes fit in the pipe's buffer, so the write returns without waiting for the reader.
         // Keeping the descriptor open afterwards is what keeps the reader from seeing an end of
         // file.
         if (::write(fd, text.data(), text.size()) > 0) {
           // No events are asked for, as poll reports an error or hang-up regardless. The
           // ten-second limit ends the thread even if the reader keeps the FIFO open.
           pollfd gone{fd, 0, 0};
           poll(&gone, 1, 10000);  // until the reader closes (POLLERR)
         }
         ::close(fd);
       }).detach();
       return path;
     },
     Status::UnknownImageFormat},
    {"Empty",
     [](const ScratchFolder& d) {
       writeBytes(d.file("empty.png"), "");
       return d.file("empty.png");
     },
     Status::UnknownImageFormat},
    {"NotAnImage",
     [](const ScratchFolder& d) {
       writeBytes(d.file("text.png"), "hello, world\n");
       return d.file("text.png");
     },
     Status::UnknownImageFormat},
};

// The parameterised cases run under the name Statuses/FlatInput, so the plain TESTs below can use
// the suite name FlatInput without a clash.
class FlatInput : public testing::TestWithParam<InputCase> {};

// A failed opening must both report its own status and leave the handle null. The input is made
// only after the folder exists, and the folder outlives the owner.
TEST_P(FlatInput, OpeningGivesItsStatusAndNoBitmap) {
  Runtime runtime;
  ScratchFolder dir{"flat"};
  const std::string path = GetParam().make(dir);
  BitmapOwner owner;
  EXPECT_EQ(openFile(path, owner), GetParam().expected);
  EXPECT_EQ(owner.bitmap, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Statuses, FlatInput, testing::ValuesIn(kInputCases),
                         [](const testing::TestParamInfo<InputCase>& info) { return info.param.name; });

TEST(FlatInput, AnEndlessDeviceIsRefusedFromItsFirstBytes) {
  Runtime runtime;
  ScratchFolder dir{"flat"};
  const std::string zero = dir.file("zero");
  // Device 1, 5 is Linux's /dev/zero, which yields bytes without end; reading it to the end would
  // never finish. Making a device node needs privileges, so the test is skipped where that fails.
  if (mknod(zero.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) GTEST_SKIP() << "cannot make a device node here";
  BitmapOwner owner;
  EXPECT_EQ(openFile(zero, owner), Status::UnknownImageFormat);
  // The cause shows that the content was refused as no known format, and that the opening did not
  // fail through a read error or a shortage of memory.
  EXPECT_STREQ(lastFailureCause(), "not an image format Korvanel reads");
}

// An input that may not be read is a failed read with its cause, never the
// output's AccessDenied ("Could not write to file.").
TEST(FlatInput, UnreadableFileIsAReadFailure) {
  ScratchFolder dir{"flat"};
  // The folder must be open to other users, or the child below would fail on reaching the file and
  // not on reading it.
  chmod(dir.path().c_str(), 0755);
  writeBytes(dir.file("locked.bmp"), "BM");
  chmod(dir.file("locked.bmp").c_str(), 0);
  // The platform is started inside the lambda, so in the forked child it starts after the change
  // of user. The answer is a single bool because the child can report back only through its exit
  // code.
  const auto statusAndCause = [&] {
    Runtime runtime;
    BitmapOwner owner;
    const Status status = openFile(dir.file("locked.bmp"), owner);
    return status == Status::IoError && std::string(lastFailureCause()) == "Permission denied";
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(statusAndCause());
    return;
  }
  // Root reads every file: ask as another user.
  const pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once the user is no longer root, changing the group would be refused.
    // Exit code 2 tells a failed switch of user from a wrong answer, which is 1.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // _exit leaves without running destructors or flushing output buffered by the parent, so the
    // child neither cleans up the parent's objects nor prints its text twice.
    _exit(statusAndCause() ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// A 3 x 2 R5G6B5 image with padded rows (stride 8): fields chosen to show the
// widening rule (1 -> 9 for five bits, 1 -> 5 for six bits).
struct Rgb565Fixture {
  // Row 0 is pure red, green and blue, then a padding word; row 1 is 0x0821 with 1 in each field,
  // then white, black and padding. Widening rounds up: 255/31 = 8.2 gives 9, and 255/63 = 4.05
  // gives 5. Repeating the high bits would give 8 and 4, so 0x0821 tells the two rules apart.
  std::uint16_t words[8] = {0xF800, 0x07E0, 0x001F, 0xDEAD, 0x0821, 0xFFFF, 0x0000, 0xBEEF};
  static constexpr int kWidth = 3, kHeight = 2, kStride = 8;
};

// The view's row length is the platform's own choice: at least 3 pixels of 3 bytes and a multiple
// of 4. Row 1 is therefore found through data.Stride, not through the source's 8 bytes. Had the
// source's padding been read as a pixel, 0xDEAD would show up in place of 0x0821.
TEST(FlatLock, ViewsOfAnRgb565BitmapWidenFieldsAndHonourStride) {
  Runtime runtime;
  Rgb565Fixture f;
  BitmapOwner owner;
  ASSERT_EQ(GdipCreateBitmapFromScan0(f.kWidth, f.kHeight, f.kStride, PixelFormat16bppRGB565,
                                      reinterpret_cast<std::uint8_t*>(f.words), &owner.bitmap),
            Status::Ok);
  unsigned w = 0, h = 0;
  GdipGetImageWidth(owner.bitmap, &w);
  GdipGetImageHeight(owner.bitmap, &h);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 2u);

  BitmapData data{};
  ASSERT_EQ(GdipBitmapLockBits(owner.bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Status::Ok);
  EXPECT_GE(data.Stride, 9);
  EXPECT_EQ(data.Stride % 4, 0);
  const auto* row1 = static_cast<const std::uint8_t*>(data.Scan0) + data.Stride;
  const std::uint8_t expectedRow0[] = {0, 0, 255, 0, 255, 0, 255, 0, 0};  // B, G, R per pixel
  EXPECT_EQ(std::memcmp(data.Scan0, expectedRow0, 9), 0);
  const std::uint8_t expectedRow1[] = {9, 5, 9, 255, 255, 255, 0, 0, 0};
  EXPECT_EQ(std::memcmp(row1, expectedRow1, 9), 0);
  // A bitmap has one lock at a time, even for reading. The busy answer must not disturb the first
  // lock, whose unlock still succeeds, after which the bitmap can be locked again.
  BitmapData second{};
  EXPECT_EQ(GdipBitmapLockBits(owner.bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &second),
            Status::ObjectBusy);
  ASSERT_EQ(GdipBitmapUnlockBits(owner.bitmap, &data), Status::Ok);

  ASSERT_EQ(GdipBitmapLockBits(owner.bitmap, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Status::Ok);
  const auto* px = static_cast<const std::uint8_t*>(data.Scan0);
  EXPECT_EQ(px[3], 255);  // opaque where the source has no alpha
  EXPECT_EQ(px[2], 255);
  ASSERT_EQ(GdipBitmapUnlockBits(owner.bitmap, &data), Status::Ok);

  // Only whole-picture locks are asked for with null; a part, even the valid top-left pixel, is
  // refused, as is an unknown pixel format.
  const Rect part{0, 0, 1, 1};
  EXPECT_EQ(GdipBitmapLockBits(owner.bitmap, &part, ImageLockModeRead, PixelFormat24bppRGB, &data),
            Status::InvalidParameter);
  EXPECT_EQ(GdipBitmapLockBits(owner.bitmap, nullptr, ImageLockModeRead, 0x12345, &data), Status::InvalidParameter);
}

// The bitmap works on the caller's own words, so what is written to the view must reach them when
// it is unlocked. The fixture is declared before the owner because the words must outlive the
// bitmap.
TEST(FlatLock, WritingAViewBackPacksIntoTheCallersRows) {
  Runtime runtime;
  Rgb565Fixture f;
  BitmapOwner owner;
  ASSERT_EQ(GdipCreateBitmapFromScan0(f.kWidth, f.kHeight, f.kStride, PixelFormat16bppRGB565,
                                      reinterpret_cast<std::uint8_t*>(f.words), &owner.bitmap),
            Status::Ok);
  BitmapData data{};
  ASSERT_EQ(GdipBitmapLockBits(owner.bitmap, nullptr, ImageLockModeRead | ImageLockModeWrite, PixelFormat24bppRGB,
                               &data),
            Status::Ok);
  auto* px = static_cast<std::uint8_t*>(data.Scan0);
  // Packing rounds down, the reverse of widening: 8 * 31 / 255 = 0.97 gives 0 for red and blue,
  // and 8 * 63 / 255 = 1.98 gives 1 for green, which sits at bit 5, hence 0x0020. A plain shift by
  // 3 would give 1 for red and blue.
  px[0] = 8, px[1] = 8, px[2] = 8;  // B, G, R of (8, 8, 8): packs to 0x0020
  ASSERT_EQ(GdipBitmapUnlockBits(owner.bitmap, &data), Status::Ok);
  EXPECT_EQ(f.words[0], 0x0020);
  // A pixel that was not written must survive being widened and packed again: full green goes to
  // 255 and back to 0x07E0.
  EXPECT_EQ(f.words[1], 0x07E0);
  EXPECT_EQ(f.words[3], 0xDEAD);  // padding untouched
}

TEST(FlatScan0, RefusesBadArguments) {
  Runtime runtime;
  std::uint16_t words[4] = {};
  auto* rows = reinterpret_cast<std::uint8_t*>(words);
  GpBitmap* bitmap = nullptr;
  // Each call breaks one rule: 6 bytes hold three pixels but are no multiple of 4; 4 bytes are a
  // multiple of 4 but too few for three pixels; the width is zero; the rows are null.
  EXPECT_EQ(GdipCreateBitmapFromScan0(3, 1, 6, PixelFormat16bppRGB565, rows, &bitmap), Status::InvalidParameter);
  EXPECT_EQ(GdipCreateBitmapFromScan0(3, 1, 4, PixelFormat16bppRGB565, rows, &bitmap), Status::InvalidParameter);
  EXPECT_EQ(GdipCreateBitmapFromScan0(0, 1, 4, PixelFormat16bppRGB565, rows, &bitmap), Status::InvalidParameter);
  EXPECT_EQ(GdipCreateBitmapFromScan0(1, 1, 4, PixelFormat16bppRGB565, nullptr, &bitmap), Status::InvalidParameter);
  EXPECT_EQ(bitmap, nullptr);
}

// A file rewritten in place (here: one with a second hard link) holds the
// whole output in memory beside the images, and the budget counts it: under
// a ceiling that a new file's save fits, the in-place save is refused as out
// of memory, and the old content stays.
TEST(FlatSaveBudget, AnOutputHeldInMemoryCountsAgainstTheBudget) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized build cannot run under RLIMIT_AS";
#endif
  ScratchFolder dir{"flat"};
  writeBytes(dir.file("linked.bmp"), "old");
  // The second name is what makes the save rewrite the file in place: putting a new file under one
  // name would leave the other name with the old content.
  ASSERT_EQ(link(dir.file("linked.bmp").c_str(), dir.file("other.bmp").c_str()), 0);
  constexpr int kWidth = 1000, kHeight = 1000;
  constexpr std::uint64_t kPixels = std::uint64_t{kWidth} * kHeight;
  std::vector<std::uint16_t> words(kPixels, 0x1234);
  // The limit is set in a child, so the test process and the tests after it keep their own address
  // space. The child reports by exit code, and the parent turns 5 into a skip.
  const pid_t pid = fork();
  if (pid == 0) {
    // What the process holds, as the budget sees it: the room it finds
    // under a generous address-space limit tells.
    const std::uint64_t generous = std::uint64_t{4} << 30;
    rlimit limit{generous, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(5);
    std::uint64_t held = 0;
    {
      Runtime runtime;
      // The generous limit less the ceiling the budget finds under it is what the process already
      // occupies. The real limit has to be added on top of that amount.
      held = generous - Budget::current().ceiling();
    }
    // Room for the run and 2 bytes a pixel more; an output held in memory
    // may take 4.
    const std::uint64_t room = Budget::runPeak(kPixels, Layout::kBgr24) + 2 * kPixels;
    limit.rlim_cur = held + room;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(5);
    Runtime runtime;
    const std::uint64_t ceiling = Budget::current().ceiling();
    // The ceiling must come out within 500,000 bytes of the room planned, a quarter of the
    // 2,000,000 bytes of slack; otherwise some other limit is in force and the result would mean
    // nothing. The terms are added, not subtracted, so the unsigned values cannot wrap below zero.
    if (ceiling + kPixels / 2 < room || ceiling > room + kPixels / 2) _exit(5);  // not the limit that holds
    BitmapOwner owner;
    if (GdipCreateBitmapFromScan0(kWidth, kHeight, kWidth * 2, PixelFormat16bppRGB565,
                                  reinterpret_cast<std::uint8_t*>(words.data()), &owner.bitmap) != Status::Ok) {
      _exit(6);
    }
    // A failed EXPECT in here is not seen by the parent; a missing encoder reaches it only through
    // the exit code of the save that follows.
    const CLSID bmp = encoderFor(L"image/bmp");
    if (GdipSaveImageToFile(owner.bitmap, wide(dir.file("new.bmp")).c_str(), &bmp, nullptr) != Status::Ok) _exit(7);
    if (GdipSaveImageToFile(owner.bitmap, wide(dir.file("linked.bmp")).c_str(), &bmp, nullptr) !=
        Status::OutOfMemory) {
      _exit(8);
    }
    // The refusal must come before the file is touched: a save that cut the file short first would
    // have lost the old content.
    _exit(readBytes(dir.file("linked.bmp")) == "old" ? 0 : 9);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  if (WEXITSTATUS(status) == 5) GTEST_SKIP() << "the address-space limit does not set the budget here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "6: no bitmap, 7: the new file failed, 8: the in-place save was not "
                                       "refused, 9: the old content changed";
}

// Saves the small R5G6B5 fixture through any encoder. The members depend on their order: they are
// destroyed from last to first, so the bitmap goes before the words it reads and before the
// platform shuts down.
class FlatSave : public testing::Test {
 protected:
  Runtime runtime_;
  ScratchFolder dir_{"flat"};
  Rgb565Fixture fixture_;
  BitmapOwner owner_;

  void SetUp() override {
    ASSERT_EQ(GdipCreateBitmapFromScan0(fixture_.kWidth, fixture_.kHeight, fixture_.kStride, PixelFormat16bppRGB565,
                                        reinterpret_cast<std::uint8_t*>(fixture_.words), &owner_.bitmap),
              Status::Ok);
  }
  Status save(const std::string& path, const std::wstring& mime) {
    const CLSID clsid = encoderFor(mime);
    return GdipSaveImageToFile(owner_.bitmap, wide(path).c_str(), &clsid, nullptr);
  }
};

TEST_F(FlatSave, UnwritableTargetsAreAccessDeniedAndLeaveNothingBehind) {
  ::mkdir(dir_.file("folder").c_str(), 0755);
  writeBytes(dir_.file("folder/keep"), "keep");
  // The three targets are a folder, a file in a folder that does not exist, and a file below a
  // plain file. Each gives AccessDenied, while opening such missing paths for reading gives
  // FileNotFound.
  EXPECT_EQ(save(dir_.file("folder"), L"image/bmp"), Status::AccessDenied);
  EXPECT_EQ(save(dir_.file("absent/out.bmp"), L"image/png"), Status::AccessDenied);
  EXPECT_EQ(save(dir_.file("folder/keep/out.bmp"), L"image/png"), Status::AccessDenied);
  EXPECT_EQ(readBytes(dir_.file("folder/keep")), "keep");
  // The one entry left shows that no temporary file stays behind after a failed save.
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"folder"});
}

TEST_F(FlatSave, RefusesUnknownEncodersAndParameters) {
  CLSID unknown{};
  EXPECT_EQ(GdipSaveImageToFile(owner_.bitmap, wide(dir_.file("x.png")).c_str(), &unknown, nullptr),
            Status::InvalidParameter);
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(FlatSave, SavedFilesOpenAgainWithTheSamePixels) {
  // The order counts: both files go to the same folder, so one entry is expected after the PNG and
  // two after the BMP.
  for (const std::wstring mime : {L"image/png", L"image/bmp"}) {
    const std::string path = dir_.file(mime == L"image/png" ? "out.png" : "out.bmp");
    writeBytes(path, "old contents");
    ASSERT_EQ(save(path, mime), Status::Ok);
    EXPECT_EQ(dir_.entries().size(), mime == L"image/png" ? 1u : 2u) << "no temporary file left";
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & 0044, 0u) << "an ordinary file mode, not the temporary's 0600";

    BitmapOwner reopened;
    ASSERT_EQ(openFile(path, reopened), Status::Ok);
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(reopened.bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data),
              Status::Ok);
    // The second row is compared because it shows several things at once: 9, 5, 9 is the widened
    // 0x0821, and a picture stored upside down or with its padding as pixels would not match.
    const std::uint8_t expectedRow1[] = {9, 5, 9, 255, 255, 255, 0, 0, 0};
    EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(data.Scan0) + data.Stride, expectedRow1, 9), 0);
    GdipBitmapUnlockBits(reopened.bitmap, &data);
  }
}

// The view's pixels are B, G, R, A, so byte 3 is the first pixel's alpha. After the round trip its
// red must still be 255, not scaled by the alpha, and the second pixel, whose alpha is byte 7,
// must still be opaque.
TEST_F(FlatSave, AnOpaqueBitmapWrittenThroughA32BitViewIsSavedWithItsAlpha) {
  // Save an opaque 24-bit picture, re-open it, give it alpha through a 32-bit
  // read-write view, save again: the alpha must survive.
  ASSERT_EQ(save(dir_.file("opaque.bmp"), L"image/bmp"), Status::Ok);
  BitmapOwner reopened;
  ASSERT_EQ(openFile(dir_.file("opaque.bmp"), reopened), Status::Ok);
  BitmapData data{};
  ASSERT_EQ(GdipBitmapLockBits(reopened.bitmap, nullptr, ImageLockModeRead | ImageLockModeWrite,
                               PixelFormat32bppARGB, &data),
            Status::Ok);
  static_cast<std::uint8_t*>(data.Scan0)[3] = 77;
  ASSERT_EQ(GdipBitmapUnlockBits(reopened.bitmap, &data), Status::Ok);
  const CLSID png = encoderFor(L"image/png");
  ASSERT_EQ(GdipSaveImageToFile(reopened.bitmap, wide(dir_.file("alpha.png")).c_str(), &png, nullptr), Status::Ok);

  BitmapOwner again;
  ASSERT_EQ(openFile(dir_.file("alpha.png"), again), Status::Ok);
  ASSERT_EQ(GdipBitmapLockBits(again.bitmap, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Status::Ok);
  const auto* px = static_cast<const std::uint8_t*>(data.Scan0);
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[3], 77);
  EXPECT_EQ(px[7], 255);
  GdipBitmapUnlockBits(again.bitmap, &data);
}

// One reading per run: opening the same name again shows the first reading,
// whatever happened to the file meanwhile, until another name is opened.
TEST_F(FlatSave, OpeningTheSameNameAgainGivesTheSameReading) {
  const CLSID png = encoderFor(L"image/png");
  // Two RGBA files of the same size that differ in one alpha value.
  for (const std::uint8_t alpha : {10, 20}) {
    const std::string name = "alpha" + std::to_string(alpha) + ".png";
    ASSERT_EQ(save(dir_.file(name), L"image/png"), Status::Ok);
    BitmapOwner source;
    ASSERT_EQ(openFile(dir_.file(name), source), Status::Ok);
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(source.bitmap, nullptr, ImageLockModeRead | ImageLockModeWrite,
                                 PixelFormat32bppARGB, &data),
              Status::Ok);
    static_cast<std::uint8_t*>(data.Scan0)[3] = alpha;
    ASSERT_EQ(GdipBitmapUnlockBits(source.bitmap, &data), Status::Ok);
    ASSERT_EQ(GdipSaveImageToFile(source.bitmap, wide(dir_.file(name)).c_str(), &png, nullptr), Status::Ok);
  }
  // Opens, reads and disposes in one call, so the checks below hold no bitmap between them and the
  // reading must outlast its bitmaps. A failed opening gives -1, which no alpha can equal.
  const auto firstAlpha = [&](const std::string& path) {
    BitmapOwner owner;
    EXPECT_EQ(openFile(path, owner), Status::Ok);
    if (owner.bitmap == nullptr) return -1;
    BitmapData data{};
    EXPECT_EQ(GdipBitmapLockBits(owner.bitmap, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Status::Ok);
    const int alpha = static_cast<const std::uint8_t*>(data.Scan0)[3];
    GdipBitmapUnlockBits(owner.bitmap, &data);
    return alpha;
  };
  const std::string target = dir_.file("target.png");
  writeBytes(target, readBytes(dir_.file("alpha10.png")));
  EXPECT_EQ(firstAlpha(target), 10);
  writeBytes(target, readBytes(dir_.file("alpha20.png")));  // rewritten in place
  // The file now holds alpha 20, so 10 can only come from the first reading. The rename below
  // repeats the check with a different file under the same name.
  EXPECT_EQ(firstAlpha(target), 10);
  ASSERT_EQ(std::rename(dir_.file("alpha20.png").c_str(), target.c_str()), 0);  // replaced
  EXPECT_EQ(firstAlpha(target), 10);
  {
    // Two bitmaps of the reading at once: a write lock changes only its own.
    BitmapOwner holder;
    ASSERT_EQ(openFile(target, holder), Status::Ok);
    BitmapOwner other;
    ASSERT_EQ(openFile(target, other), Status::Ok);
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(holder.bitmap, nullptr, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB,
                                 &data),
              Status::Ok);
    // Both bitmaps come from one reading, so the writer must get pixels of its own: 99 must show
    // neither in the other bitmap nor in a later opening.
    static_cast<std::uint8_t*>(data.Scan0)[3] = 99;
    ASSERT_EQ(GdipBitmapUnlockBits(holder.bitmap, &data), Status::Ok);
    ASSERT_EQ(GdipBitmapLockBits(other.bitmap, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Status::Ok);
    EXPECT_EQ(static_cast<const std::uint8_t*>(data.Scan0)[3], 10);
    GdipBitmapUnlockBits(other.bitmap, &data);
    EXPECT_EQ(firstAlpha(target), 10);
  }
  EXPECT_EQ(firstAlpha(target), 10);
  // Opening alpha10.png drops the reading of the target, so the next opening of the target goes to
  // the file and finds the 20 put there by the rename.
  EXPECT_EQ(firstAlpha(dir_.file("alpha10.png")), 10);  // another name ends the reading
  EXPECT_EQ(firstAlpha(target), 20);
}

// A write lock on the only bitmap of a reading takes the picture over: what
// it writes is never shown to a later opening, which reads the file again.
TEST_F(FlatSave, AWrittenPictureIsNeverShownAgain) {
  const std::string path = dir_.file("opaque.bmp");
  ASSERT_EQ(save(path, L"image/bmp"), Status::Ok);
  {
    BitmapOwner first;
    ASSERT_EQ(openFile(path, first), Status::Ok);
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(first.bitmap, nullptr, ImageLockModeWrite, PixelFormat24bppRGB, &data), Status::Ok);
    // Fills whole rows, padding included, which is within the view because it is Stride * Height
    // bytes long. The file on disk still has the old pixels, so a 7 seen below could only come
    // from the memory written here.
    std::memset(data.Scan0, 7, static_cast<std::size_t>(data.Stride) * data.Height);
    ASSERT_EQ(GdipBitmapUnlockBits(first.bitmap, &data), Status::Ok);
  }
  BitmapOwner again;
  ASSERT_EQ(openFile(path, again), Status::Ok);
  BitmapData data{};
  ASSERT_EQ(GdipBitmapLockBits(again.bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Status::Ok);
  const std::uint8_t expectedRow1[] = {9, 5, 9, 255, 255, 255, 0, 0, 0};
  EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(data.Scan0) + data.Stride, expectedRow1, 9), 0);
  GdipBitmapUnlockBits(again.bitmap, &data);
}

// An opaque reading opened again shows the colours first decoded, whatever
// the file holds now, to read locks as to write locks.
TEST_F(FlatSave, AnOpaqueReadingOpenedAgainShowsTheSamePicture) {
  const std::string path = dir_.file("opaque.bmp");
  ASSERT_EQ(save(path, L"image/bmp"), Status::Ok);
  BitmapOwner first;
  ASSERT_EQ(openFile(path, first), Status::Ok);
  // The text is no image, so reading the file afresh would give UnknownImageFormat; the Ok below
  // can only come from the earlier reading.
  writeBytes(path, "no longer an image");
  BitmapOwner again;
  ASSERT_EQ(openFile(path, again), Status::Ok);
  BitmapData view{};
  ASSERT_EQ(GdipBitmapLockBits(again.bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &view), Status::Ok);
  const std::uint8_t expectedRow1[] = {9, 5, 9, 255, 255, 255, 0, 0, 0};
  EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(view.Scan0) + view.Stride, expectedRow1, 9), 0);
  ASSERT_EQ(GdipBitmapUnlockBits(again.bitmap, &view), Status::Ok);

  // The same bitmap is now locked for writing with alpha. It must start from the same colours,
  // blue 9 in row 1, and be opaque, and the 40 written must stay out of the first bitmap.
  ASSERT_EQ(GdipBitmapLockBits(again.bitmap, nullptr, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB,
                               &view),
            Status::Ok);
  auto* row1 = static_cast<std::uint8_t*>(view.Scan0) + view.Stride;
  EXPECT_EQ(row1[0], 9);
  EXPECT_EQ(row1[3], 255);
  row1[0] = 40;
  ASSERT_EQ(GdipBitmapUnlockBits(again.bitmap, &view), Status::Ok);
  const CLSID png = encoderFor(L"image/png");
  EXPECT_EQ(GdipSaveImageToFile(again.bitmap, wide(dir_.file("out.png")).c_str(), &png, nullptr), Status::Ok);
  // The first bitmap still shows the picture as decoded.
  ASSERT_EQ(GdipBitmapLockBits(first.bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &view), Status::Ok);
  EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(view.Scan0) + view.Stride, expectedRow1, 9), 0);
  GdipBitmapUnlockBits(first.bitmap, &view);
}

// The bitmap is still open while its own file is replaced, so saving must not depend on the old
// content after it is gone. The encoder's id decides the format, not the name: self.bmp ends up
// with the PNG signature, whose bytes 1 to 3 spell "PNG".
TEST_F(FlatSave, AFileCanBeSavedOverTheFileItWasOpenedFrom) {
  const std::string path = dir_.file("self.bmp");
  ASSERT_EQ(save(path, L"image/bmp"), Status::Ok);
  {
    BitmapOwner reopened;
    ASSERT_EQ(openFile(path, reopened), Status::Ok);
    const CLSID png = encoderFor(L"image/png");
    ASSERT_EQ(GdipSaveImageToFile(reopened.bitmap, wide(path).c_str(), &png, nullptr), Status::Ok);
  }
  EXPECT_EQ(readBytes(path).substr(1, 3), "PNG");
  BitmapOwner again;
  ASSERT_EQ(openFile(path, again), Status::Ok);
  BitmapData data{};
  ASSERT_EQ(GdipBitmapLockBits(again.bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Status::Ok);
  const std::uint8_t expectedRow1[] = {9, 5, 9, 255, 255, 255, 0, 0, 0};
  EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(data.Scan0) + data.Stride, expectedRow1, 9), 0);
  GdipBitmapUnlockBits(again.bitmap, &data);
  EXPECT_EQ(dir_.entries().size(), 1u);
}

// Two planes in one buffer: 3 x 2 words in rows of 8 bytes, then the alpha
// bytes in rows of 4.
struct TwoPlaneFixture {
  static constexpr int kWidth = 3, kHeight = 2, kStride = 8;
  std::uint8_t bytes[kStride * kHeight + kStride / 2 * kHeight] = {
      0x01, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xEE, 0xEE,  // words F801, 07E0, 001F, padding
      0x34, 0x12, 0xFF, 0xFF, 0x00, 0x00, 0xEE, 0xEE,  // 1234, FFFF, 0000, padding
      0x00, 0x80, 0xFF, 0xEE,                          // alpha 0, 128, 255, padding
      0x01, 0x02, 0x03, 0xEE};
};

// As in FlatSave, the owner comes last so that the bitmap is disposed before its bytes and the
// platform go.
class FlatTwoPlanes : public testing::Test {
 protected:
  Runtime runtime_;
  ScratchFolder dir_{"flat"};
  TwoPlaneFixture fixture_;
  BitmapOwner owner_;

  void SetUp() override {
    ASSERT_EQ(GdipCreateBitmapFromScan0(fixture_.kWidth, fixture_.kHeight, fixture_.kStride,
                                        PixelFormat24bppRGB565A8, fixture_.bytes, &owner_.bitmap),
              Status::Ok);
  }
  Status save(const std::string& path, const std::wstring& mime) {
    const CLSID clsid = encoderFor(mime);
    return GdipSaveImageToFile(owner_.bitmap, wide(path).c_str(), &clsid, nullptr);
  }
};

TEST_F(FlatTwoPlanes, RawFilesHoldTheWordsThenTheAlpha) {
  ASSERT_EQ(save(dir_.file("le.raw"), L"image/x-rgb565le"), Status::Ok);
  // Six words and six alpha bytes make 18, with the padding of both planes gone. The length is
  // given because the data holds zero bytes, at which a plain string literal would end. The
  // big-endian file below swaps the bytes of the words only.
  EXPECT_EQ(readBytes(dir_.file("le.raw")), std::string("\x01\xF8\xE0\x07\x1F\x00\x34\x12\xFF\xFF\x00\x00"
                                                        "\x00\x80\xFF\x01\x02\x03", 18));
  ASSERT_EQ(save(dir_.file("be.raw"), L"image/x-rgb565be"), Status::Ok);
  EXPECT_EQ(readBytes(dir_.file("be.raw")), std::string("\xF8\x01\x07\xE0\x00\x1F\x12\x34\xFF\xFF\x00\x00"
                                                        "\x00\x80\xFF\x01\x02\x03", 18));
}

// The name loses its last extension, characters not allowed in C become underscores, and a leading
// digit is put behind a prefix: 9-logo.v2.h gives img_9_logo_v2. The words are written as values,
// so the bytes 01 F8 appear as 0xF801.
TEST_F(FlatTwoPlanes, TheCArrayIsNamedAfterTheOutputFile) {
  ASSERT_EQ(save(dir_.file("9-logo.v2.h"), L"text/x-c"), Status::Ok);
  const std::string text = readBytes(dir_.file("9-logo.v2.h"));
  EXPECT_NE(text.find("uint16_t img_9_logo_v2[img_9_logo_v2_WIDTH * img_9_logo_v2_HEIGHT] = {\n"
                      "  0xF801, 0x07E0, 0x001F, 0x1234, 0xFFFF, 0x0000\n};\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("uint8_t img_9_logo_v2_alpha[img_9_logo_v2_WIDTH * img_9_logo_v2_HEIGHT] = {\n"
                      "  0x00, 0x80, 0xFF, 0x01, 0x02, 0x03\n};\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(dir_.path()), std::string::npos);
  // Only the last extension goes, folders never count, and a leading dot
  // starts the name.
  ::mkdir(dir_.file("art.d").c_str(), 0755);
  for (const auto& [file, name] : {std::pair{"art.d/logo", "logo"}, std::pair{".c", "img_c"},
                                   std::pair{"pic.tar.gz", "pic_tar"}}) {
    ASSERT_EQ(save(dir_.file(file), L"text/x-c"), Status::Ok) << file;
    // The text searched for runs from the line break to the end of the define, so an extra prefix
    // or suffix on the name would not match.
    EXPECT_NE(readBytes(dir_.file(file)).find(std::string("\n#define ") + name + "_WIDTH 3\n"), std::string::npos)
        << file;
  }
}

TEST_F(FlatTwoPlanes, LvglFilesHoldTheWordsThenTheAlpha) {
  const std::string planes("\x01\xF8\xE0\x07\x1F\x00\x34\x12\xFF\xFF\x00\x00\x00\x80\xFF\x01\x02\x03", 18);
  ASSERT_EQ(save(dir_.file("pic.bin"), L"image/x-lvgl9"), Status::Ok);
  // After four leading bytes the header holds low-byte-first 16-bit fields: width 3, height 2 and
  // a row of 6 bytes. The 6 counts the colour words alone, without padding, and not the alpha that
  // follows them.
  EXPECT_EQ(readBytes(dir_.file("pic.bin")), std::string("\x19\x14\0\0\x03\0\x02\0\x06\0\0\0", 12) + planes);
  ASSERT_EQ(save(dir_.file("9 pic.c"), L"text/x-c-lvgl9"), Status::Ok);
  const std::string text = readBytes(dir_.file("9 pic.c"));
  // This array holds bytes, not words, so 0xF801 appears as 0x01, 0xF8. The array takes the suffix
  // _map, which leaves the plain name for the descriptor.
  EXPECT_NE(text.find("uint8_t img_9_pic_map[] = {\n"
                      "  0x01, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x34, 0x12, 0xFF, 0xFF, 0x00, 0x00,\n"
                      "  /* alpha, one byte a pixel */\n"
                      "  0x00, 0x80, 0xFF, 0x01, 0x02, 0x03\n};\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("const lv_image_dsc_t img_9_pic = {\n"), std::string::npos);
}

// The refusal must come before any file is made, so the folder stays empty, and it must leave a
// cause for the caller to show.
TEST_F(FlatTwoPlanes, FormatsWithoutAnAlphaPlaneRefuseAndWriteNothing) {
  EXPECT_EQ(save(dir_.file("out.png"), L"image/png"), Status::NotImplemented);
  EXPECT_EQ(save(dir_.file("out.bmp"), L"image/bmp"), Status::NotImplemented);
  EXPECT_STRNE(lastFailureCause(), "");
  EXPECT_TRUE(dir_.entries().empty());
}

// Even a lock in the bitmap's own format is refused, so its pixels can be reached only through
// saving.
TEST_F(FlatTwoPlanes, IsNeverLocked) {
  BitmapData data{};
  EXPECT_EQ(GdipBitmapLockBits(owner_.bitmap, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data),
            Status::NotImplemented);
  EXPECT_EQ(GdipBitmapLockBits(owner_.bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB565A8, &data),
            Status::NotImplemented);
}

TEST(FlatScan0, TwoPlanesNeedTopDownRows) {
  Runtime runtime;
  std::uint8_t rows[24] = {};
  GpBitmap* bitmap = nullptr;
  // Two words fill a row of 4 bytes exactly, so only the negative stride can be at fault: the
  // alpha plane is found after the last row of words, which needs rows that run downwards. In the
  // next call the stride is too short, as three words need 6 bytes.
  EXPECT_EQ(GdipCreateBitmapFromScan0(2, 2, -4, PixelFormat24bppRGB565A8, rows + 4, &bitmap), Status::InvalidParameter);
  EXPECT_EQ(GdipCreateBitmapFromScan0(3, 2, 4, PixelFormat24bppRGB565A8, rows, &bitmap), Status::InvalidParameter);
  EXPECT_EQ(bitmap, nullptr);
}

}  // namespace
}  // namespace korvanel::platform
