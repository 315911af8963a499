// The platform through its flat operations: life cycle, input statuses, lock
// views, the encoder list and atomic saving.
#include "platform/Flat.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "text/ArgumentText.h"

namespace korvanel::platform {
namespace {

class Runtime {
 public:
  Runtime() {
    GdiplusStartupInput input;
    EXPECT_EQ(GdiplusStartup(&token_, &input, nullptr), Status::Ok);
  }
  ~Runtime() { GdiplusShutdown(token_); }

 private:
  std::uintptr_t token_ = 0;
};

struct BitmapOwner {
  GpBitmap* bitmap = nullptr;
  ~BitmapOwner() {
    if (bitmap) GdipDisposeImage(bitmap);
  }
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = testing::TempDir() + "korvanel-flat-XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      }
      closedir(d);
    }
    return names;
  }

 private:
  std::string path_;
};

std::wstring wide(const std::string& path) { return text::widenArgument(path); }

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Status openFile(const std::string& path, BitmapOwner& owner) {
  return GdipCreateBitmapFromFile(wide(path).c_str(), &owner.bitmap);
}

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
  return {};
}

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

TEST(FlatEncoders, ListHoldsPngAndBmpWithStringsInsideTheBuffer) {
  Runtime runtime;
  unsigned count = 0, size = 0;
  ASSERT_EQ(GdipGetImageEncodersSize(&count, &size), Status::Ok);
  ASSERT_EQ(count, 2u);
  std::vector<unsigned char> buffer(size);
  auto* list = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  ASSERT_EQ(GdipGetImageEncoders(count, size, list), Status::Ok);
  EXPECT_EQ(std::wstring(list[0].MimeType), L"image/png");
  EXPECT_EQ(std::wstring(list[1].MimeType), L"image/bmp");
  EXPECT_NE(std::memcmp(&list[0].Clsid, &list[1].Clsid, sizeof(CLSID)), 0);
  const auto* end = reinterpret_cast<const wchar_t*>(buffer.data() + buffer.size());
  for (unsigned i = 0; i < count; ++i) {
    const wchar_t* s = list[i].MimeType;
    EXPECT_GE(reinterpret_cast<const unsigned char*>(s), buffer.data() + count * sizeof(ImageCodecInfo));
    EXPECT_LT(s + std::wcslen(s), end);
  }
  EXPECT_EQ(GdipGetImageEncoders(count, size - 1, list), Status::InvalidParameter);
  EXPECT_EQ(GdipGetImageEncoders(count + 1, size, list), Status::InvalidParameter);
}

struct InputCase {
  const char* name;
  std::string (*make)(const TempDir&);  // returns the path to open
  Status expected;
};

const InputCase kInputCases[] = {
    {"Missing", [](const TempDir& d) { return d.file("absent.png"); }, Status::FileNotFound},
    {"MissingFolder", [](const TempDir& d) { return d.file("absent/x.png"); }, Status::FileNotFound},
    {"FileAsFolder",
     [](const TempDir& d) {
       writeBytes(d.file("plain"), "x");
       return d.file("plain/x.png");
     },
     Status::FileNotFound},
    {"Directory", [](const TempDir& d) { return d.path(); }, Status::UnknownImageFormat},
    {"Fifo",
     [](const TempDir& d) {
       mkfifo(d.file("fifo").c_str(), 0600);
       return d.file("fifo");
     },
     Status::UnknownImageFormat},
    {"EndlessDevice", [](const TempDir&) { return std::string("/dev/zero"); }, Status::UnknownImageFormat},
    {"Empty",
     [](const TempDir& d) {
       writeBytes(d.file("empty.png"), "");
       return d.file("empty.png");
     },
     Status::UnknownImageFormat},
    {"NotAnImage",
     [](const TempDir& d) {
       writeBytes(d.file("text.png"), "hello, world\n");
       return d.file("text.png");
     },
     Status::UnknownImageFormat},
};

class FlatInput : public testing::TestWithParam<InputCase> {};

TEST_P(FlatInput, OpeningGivesItsStatusAndNoBitmap) {
  Runtime runtime;
  TempDir dir;
  const std::string path = GetParam().make(dir);
  BitmapOwner owner;
  EXPECT_EQ(openFile(path, owner), GetParam().expected);
  EXPECT_EQ(owner.bitmap, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Statuses, FlatInput, testing::ValuesIn(kInputCases),
                         [](const testing::TestParamInfo<InputCase>& info) { return info.param.name; });

// An input that may not be read is a failed read with its cause, never the
// output's AccessDenied ("Could not write to file.").
TEST(FlatInput, UnreadableFileIsAReadFailure) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  writeBytes(dir.file("locked.bmp"), "BM");
  chmod(dir.file("locked.bmp").c_str(), 0);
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
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(statusAndCause() ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// A 3 x 2 R5G6B5 image with padded rows (stride 8): fields chosen to show the
// widening rule (1 -> 9 for five bits, 1 -> 5 for six bits).
struct Rgb565Fixture {
  std::uint16_t words[8] = {0xF800, 0x07E0, 0x001F, 0xDEAD, 0x0821, 0xFFFF, 0x0000, 0xBEEF};
  static constexpr int kWidth = 3, kHeight = 2, kStride = 8;
};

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
  BitmapData second{};
  EXPECT_EQ(GdipBitmapLockBits(owner.bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &second),
            Status::ObjectBusy);
  ASSERT_EQ(GdipBitmapUnlockBits(owner.bitmap, &data), Status::Ok);

  ASSERT_EQ(GdipBitmapLockBits(owner.bitmap, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Status::Ok);
  const auto* px = static_cast<const std::uint8_t*>(data.Scan0);
  EXPECT_EQ(px[3], 255);  // opaque where the source has no alpha
  EXPECT_EQ(px[2], 255);
  ASSERT_EQ(GdipBitmapUnlockBits(owner.bitmap, &data), Status::Ok);

  const Rect part{0, 0, 1, 1};
  EXPECT_EQ(GdipBitmapLockBits(owner.bitmap, &part, ImageLockModeRead, PixelFormat24bppRGB, &data),
            Status::InvalidParameter);
  EXPECT_EQ(GdipBitmapLockBits(owner.bitmap, nullptr, ImageLockModeRead, 0x12345, &data), Status::InvalidParameter);
}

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
  px[0] = 8, px[1] = 8, px[2] = 8;  // B, G, R of (8, 8, 8): packs to 0x0020
  ASSERT_EQ(GdipBitmapUnlockBits(owner.bitmap, &data), Status::Ok);
  EXPECT_EQ(f.words[0], 0x0020);
  EXPECT_EQ(f.words[1], 0x07E0);
  EXPECT_EQ(f.words[3], 0xDEAD);  // padding untouched
}

TEST(FlatScan0, RefusesBadArguments) {
  Runtime runtime;
  std::uint16_t words[4] = {};
  auto* rows = reinterpret_cast<std::uint8_t*>(words);
  GpBitmap* bitmap = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromScan0(3, 1, 6, PixelFormat16bppRGB565, rows, &bitmap), Status::InvalidParameter);
  EXPECT_EQ(GdipCreateBitmapFromScan0(3, 1, 4, PixelFormat16bppRGB565, rows, &bitmap), Status::InvalidParameter);
  EXPECT_EQ(GdipCreateBitmapFromScan0(0, 1, 4, PixelFormat16bppRGB565, rows, &bitmap), Status::InvalidParameter);
  EXPECT_EQ(GdipCreateBitmapFromScan0(1, 1, 4, PixelFormat16bppRGB565, nullptr, &bitmap), Status::InvalidParameter);
  EXPECT_EQ(bitmap, nullptr);
}

class FlatSave : public testing::Test {
 protected:
  Runtime runtime_;
  TempDir dir_;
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
  EXPECT_EQ(save(dir_.file("folder"), L"image/bmp"), Status::AccessDenied);
  EXPECT_EQ(save(dir_.file("absent/out.bmp"), L"image/png"), Status::AccessDenied);
  EXPECT_EQ(save(dir_.file("folder/keep/out.bmp"), L"image/png"), Status::AccessDenied);
  EXPECT_EQ(readBytes(dir_.file("folder/keep")), "keep");
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"folder"});
}

TEST_F(FlatSave, RefusesUnknownEncodersAndParameters) {
  CLSID unknown{};
  EXPECT_EQ(GdipSaveImageToFile(owner_.bitmap, wide(dir_.file("x.png")).c_str(), &unknown, nullptr),
            Status::InvalidParameter);
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(FlatSave, SavedFilesOpenAgainWithTheSamePixels) {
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
    const std::uint8_t expectedRow1[] = {9, 5, 9, 255, 255, 255, 0, 0, 0};
    EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(data.Scan0) + data.Stride, expectedRow1, 9), 0);
    GdipBitmapUnlockBits(reopened.bitmap, &data);
  }
}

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

// Opening a file again right after disposing of it must still show what the
// file holds now, also when it was rewritten in between.
TEST_F(FlatSave, ReopeningAFileShowsItsCurrentContents) {
  ASSERT_EQ(save(dir_.file("opaque.bmp"), L"image/bmp"), Status::Ok);
  const CLSID png = encoderFor(L"image/png");
  // Two RGBA files of the same size that differ in one alpha value.
  for (const std::uint8_t alpha : {10, 20}) {
    BitmapOwner source;
    ASSERT_EQ(openFile(dir_.file("opaque.bmp"), source), Status::Ok);
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(source.bitmap, nullptr, ImageLockModeRead | ImageLockModeWrite,
                                 PixelFormat32bppARGB, &data),
              Status::Ok);
    static_cast<std::uint8_t*>(data.Scan0)[3] = alpha;
    ASSERT_EQ(GdipBitmapUnlockBits(source.bitmap, &data), Status::Ok);
    const std::string name = "alpha" + std::to_string(alpha) + ".png";
    ASSERT_EQ(GdipSaveImageToFile(source.bitmap, wide(dir_.file(name)).c_str(), &png, nullptr), Status::Ok);
  }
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
  EXPECT_EQ(firstAlpha(target), 10);  // the same untouched file again
  writeBytes(target, readBytes(dir_.file("alpha20.png")));
  EXPECT_EQ(firstAlpha(target), 20);
  ASSERT_EQ(std::rename(dir_.file("alpha10.png").c_str(), target.c_str()), 0);
  EXPECT_EQ(firstAlpha(target), 10);
}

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

}  // namespace
}  // namespace korvanel::platform
