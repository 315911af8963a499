// The image-file operations over the scripted fake platform.
#include "imagefile/ImageFile.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "FakePlatform.h"

namespace korvanel::imagefile {
namespace {

using platform::CLSID;
using platform::Status;
using platform::fake::Bgra;
using platform::fake::FakeEncoder;
using platform::fake::FakeFile;
using platform::fake::kBmpClsid;
using platform::fake::kPngClsid;
using platform::fake::makeFile;
using platform::fake::Op;
using platform::fake::state;
using platform::fake::clsidOf;

// Runs f and returns the what() of the exception of type E it throws; fails
// the test when it throws nothing or something else.
template <typename E, typename F>
std::string messageOf(F&& f) {
  // E is tried first, so a type derived from E also counts as E. Another std::exception fails the
  // test and shows its text. Something not derived from std::exception leaves this function and is
  // reported by the test framework. After a recorded failure the empty string goes back, so a
  // caller comparing it with a real message reports a second mismatch too.
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception type, what() = " << e.what();
    return "";
  }
  ADD_FAILURE() << "nothing thrown";
  return "";
}

// Base of the tests that drive the fake. The fake has one global state, so scripts, injected
// failures and counters would leak from test to test without the reset in SetUp. Derived tests
// only change the parts of the default script they care about.
class FakePlatformTest : public testing::Test {
 protected:
  void SetUp() override { platform::fake::reset(); }
  // Runs after the test body even when a fatal assertion ended it early, so leaks are caught on
  // failure paths as well. A test that calls reset() in its body is checked here only for what
  // happened after its last reset.
  void TearDown() override {
    // Whatever happened, no bitmap outlives the operation that made it.
    EXPECT_EQ(state().liveBitmaps, 0);
    EXPECT_EQ(state().lockedViews, 0);
  }
};

// --- checkStatus -----------------------------------------------------------

struct StatusCase {
  // Held as a plain number and cast in the test, so the table can also carry values such as -1.
  int status;
  const char* message;  // nullptr: returns
};

// The test framework finds this overload by the argument's type and uses it to print the
// parameter. Without it a failing case would be shown as raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << "status " << c.status; }

class CheckStatusTest : public testing::TestWithParam<StatusCase> {};

// A null message means the call has to return quietly. Otherwise both the exception type and the
// exact text count: a std::logic_error with the right words would still fail in messageOf.
TEST_P(CheckStatusTest, MapsTheStatusToItsMessage) {
  const StatusCase& c = GetParam();
  const auto status = static_cast<Status>(c.status);
  if (c.message == nullptr) {
    EXPECT_NO_THROW(checkStatus(status));
  } else {
    EXPECT_EQ(messageOf<std::runtime_error>([&] { checkStatus(status); }), c.message);
  }
}

// Only 3, 10 and 12 have texts of their own, 0 passes, and the rest share one general text. The
// numbers 2, 4, 11 and 13 sit right beside the special ones, so a mapping by range or one that is
// off by one shows up.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckStatusTest,
    testing::Values(StatusCase{0, nullptr}, StatusCase{3, "Error: Out of memory."},
                    StatusCase{10, "Error: File not found."}, StatusCase{12, "Error: Could not write to file."},
                    StatusCase{1, "GDI+ returned an error."}, StatusCase{2, "GDI+ returned an error."},
                    StatusCase{4, "GDI+ returned an error."}, StatusCase{7, "GDI+ returned an error."},
                    StatusCase{13, "GDI+ returned an error."}, StatusCase{11, "GDI+ returned an error."},
                    StatusCase{-1, "GDI+ returned an error."}),
    [](const testing::TestParamInfo<StatusCase>& info) {
      // A test name may hold only letters, digits and underscores, so the sign is spelled out: -1
      // becomes "minus1" and 10 becomes "status10".
      return info.param.status < 0 ? "minus" + std::to_string(-info.param.status)
                                   : "status" + std::to_string(info.param.status);
    });

// --- ImagingRuntime --------------------------------------------------------

using ImagingRuntimeTest = FakePlatformTest;

// The inner block ends the runtime's life, so the checks before its closing brace see a running
// platform and those after it see the effect of the destructor.
TEST_F(ImagingRuntimeTest, StartsOnceAndShutsDownOnceWithItsToken) {
  {
    ImagingRuntime runtime;
    EXPECT_EQ(state().startups, 1);
    EXPECT_EQ(state().shutdowns, 0);
    // Has to be a fatal check, because the next lines read through the optional.
    ASSERT_TRUE(state().startupInput.has_value());
    EXPECT_EQ(state().startupInput->GdiplusVersion, 1u);
    EXPECT_EQ(state().startupInput->DebugEventCallback, nullptr);
    EXPECT_FALSE(state().startupInput->SuppressBackgroundThread);
    EXPECT_FALSE(state().startupInput->SuppressExternalCodecs);
    EXPECT_FALSE(state().startupOutputGiven);
  }
  EXPECT_EQ(state().shutdowns, 1);
  // Shutdown must receive the very token that startup handed out, not a default or stale value.
  EXPECT_EQ(state().shutdownToken, state().lastToken);
  EXPECT_EQ(state().calls, (std::vector<std::string>{"GdiplusStartup", "GdiplusShutdown"}));
}

// The destructor of an object whose constructor threw is not run, so a failed startup leads to no
// shutdown. Both the special text and the general one are tried, which shows that the constructor
// maps the status the same way as checkStatus. The 0 in failOn makes every startup fail.
TEST_F(ImagingRuntimeTest, FailedStartupThrowsAndNothingIsShutDown) {
  state().failOn[Op::kStartup] = {Status::OutOfMemory, 0};
  EXPECT_EQ(messageOf<std::runtime_error>([] { ImagingRuntime runtime; }), "Error: Out of memory.");
  state().failOn[Op::kStartup] = {Status::WrongState, 0};
  EXPECT_EQ(messageOf<std::runtime_error>([] { ImagingRuntime runtime; }), "GDI+ returned an error.");
  EXPECT_EQ(state().shutdowns, 0);
  EXPECT_FALSE(state().called(Op::kShutdown));
}

// --- loadImage24 -----------------------------------------------------------

Bgra bgr(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) { return {b, g, r, a}; }

// A pixel that differs at every position and never equals the padding byte.
Bgra patterned(unsigned x, unsigned y) {
  // For (3, 2) this gives red 10 + 90 + 2 = 102, green 100 + 3 + 14 = 117, blue 200 - 3 - 6 = 191
  // and alpha 150 + 2 = 152. At the sizes used in these tests no channel wraps past 255. A much
  // larger picture would wrap and could repeat values or hit the padding byte.
  return bgr(static_cast<std::uint8_t>(10 + 30 * x + y), static_cast<std::uint8_t>(100 + x + 7 * y),
             static_cast<std::uint8_t>(200 - x - 3 * y), static_cast<std::uint8_t>(50 * x + y));
}

// The bytes expected from a load. Fake pixels are stored blue, green, red, alpha, so the indexes
// run backwards and alpha is dropped: bgr(10, 20, 30) is stored as {30, 20, 10, 255} and comes out
// as 10, 20, 30.
std::vector<unsigned char> rgbOf(const FakeFile& f) {
  std::vector<unsigned char> out;
  for (const Bgra& p : f.pixels) out.insert(out.end(), {p[2], p[1], p[0]});
  return out;
}

// Reads the pixels as one run of width * height * 3 bytes, so it relies on rows with no gap
// between them. The cast makes the whole product a std::size_t instead of an int.
std::vector<unsigned char> bytesOf(const reduce::Image24& image) {
  return {image.pixels.get(), image.pixels.get() + std::size_t(image.width) * image.height * 3};
}

using LoadTest = FakePlatformTest;

// The plainest load, with the complete call log pinned: open, width, height, lock, unlock,
// dispose. Three different channel values make a swap of red and blue visible.
TEST_F(LoadTest, OnePixelComesOutRedGreenBlue) {
  state().files[L"one.png"] = makeFile(1, 1, [](unsigned, unsigned) { return bgr(10, 20, 30); });
  const reduce::Image24 image = loadImage24(L"one.png");
  EXPECT_EQ(image.width, 1);
  EXPECT_EQ(image.height, 1);
  EXPECT_EQ(bytesOf(image), (std::vector<unsigned char>{10, 20, 30}));

  EXPECT_EQ(state().openedPaths, std::vector<std::wstring>{L"one.png"});
  // Fatal, because the checks below index the first lock. One lock is expected to cover the whole
  // picture.
  ASSERT_EQ(state().locks.size(), 1u);
  EXPECT_TRUE(state().locks[0].wholeImage);
  EXPECT_EQ(state().locks[0].flags, platform::ImageLockModeRead);
  EXPECT_EQ(state().locks[0].format, platform::PixelFormat24bppRGB);
  EXPECT_EQ(state().calls, (std::vector<std::string>{"GdipCreateBitmapFromFile", "GdipGetImageWidth",
                                                     "GdipGetImageHeight", "GdipBitmapLockBits",
                                                     "GdipBitmapUnlockBits", "GdipDisposeImage"}));
  EXPECT_EQ(state().disposes, 1);
  EXPECT_FALSE(state().called(Op::kSave));
}

// A picture size plus the memory layout of its locked view. rowPadding is in bytes and comes on
// top of width * bytes per pixel, so the same number gives another stride for a 24-bit view than
// for a 32-bit one.
struct ViewCase {
  const char* name;
  unsigned width;
  unsigned height;
  int rowPadding;
  bool bottomUp;
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

// Takes the reset and the leak checks from FakePlatformTest and GetParam() from the parameter
// interface. TestWithParam would not do here, since it brings its own testing::Test base.
class LoadViewTest : public FakePlatformTest, public testing::WithParamInterface<ViewCase> {};

// Whatever the view's row pitch and direction, the image is top row first with
// rows of exactly 3 * width bytes and no padding byte copied.
TEST_P(LoadViewTest, RowsArePackedTopRowFirst) {
  const ViewCase& c = GetParam();
  FakeFile file = makeFile(c.width, c.height, patterned);
  file.rowPadding = c.rowPadding;
  file.bottomUp = c.bottomUp;
  state().files[L"in"] = file;

  const reduce::Image24 image = loadImage24(L"in");
  // The size checks are fatal because bytesOf trusts width and height to decide how many bytes it
  // reads.
  ASSERT_EQ(image.width, static_cast<int>(c.width));
  ASSERT_EQ(image.height, static_cast<int>(c.height));
  EXPECT_EQ(bytesOf(image), rgbOf(file));
  EXPECT_EQ(state().disposes, 1);
}

// With 3 bytes per pixel the strides are 12 for Tight, 9 + 3 = 12 for the three-wide case, -9 and
// -(15 + 1) = -16 for the bottom-up ones, and 3 + 3 = 6 for OneColumn. A loader that steps by 3 *
// width passes only Tight, and one that drops the sign fails both bottom-up cases.
INSTANTIATE_TEST_SUITE_P(
    Views, LoadViewTest,
    testing::Values(ViewCase{"Tight", 4, 3, 0, false},
                    ViewCase{"ThreeWideRowsPaddedTo12Bytes", 3, 2, 3, false},
                    ViewCase{"NegativeStride", 3, 4, 0, true},
                    ViewCase{"NegativePaddedStride", 5, 3, 1, true},
                    ViewCase{"OneColumn", 1, 6, 3, false}),
    [](const testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.name); });

// Both size queries report a failure on every call, yet the load has to finish with the size the
// platform delivered. Passing these statuses through checkStatus would turn the load into an
// exception and break this test.
TEST_F(LoadTest, SizeQueryStatusesAreIgnored) {
  state().files[L"in"] = makeFile(2, 2, patterned);
  state().failOn[Op::kGetWidth] = {Status::GenericError, 0};
  state().failOn[Op::kGetHeight] = {Status::InvalidParameter, 0};
  const reduce::Image24 image = loadImage24(L"in");
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(bytesOf(image), rgbOf(state().files[L"in"]));
}

struct LoadFailure {
  const char* name;
  Op op;
  Status status;
  const char* message;
};

void PrintTo(const LoadFailure& c, std::ostream* os) { *os << c.name; }

class LoadFailureTest : public FakePlatformTest, public testing::WithParamInterface<LoadFailure> {};

// One operation fails in each case. The dispose counter includes null handles, so exactly one
// dispose is expected whether the open failed or a later step did.
TEST_P(LoadFailureTest, ReportsTheStatusAndDisposesOfTheBitmap) {
  const LoadFailure& c = GetParam();
  state().files[L"in.png"] = makeFile(3, 2, patterned);
  state().failOn[c.op] = {c.status, 0};
  EXPECT_EQ(messageOf<std::runtime_error>([] { loadImage24(L"in.png"); }), c.message);
  EXPECT_EQ(state().disposes, 1);
  // A failed open hands the dispose a null handle.
  EXPECT_EQ(state().nullDisposes, c.op == Op::kCreateFromFile ? 1 : 0);
  if (c.op == Op::kCreateFromFile) {
    // After a failed open there is no bitmap to lock.
    EXPECT_FALSE(state().called(Op::kLock));
  }
  if (c.op == Op::kLock) {
    // A lock that failed left nothing to unlock, so cleanup must not call unlock on that path. An
    // unlock that itself fails is a separate case in the table below.
    EXPECT_FALSE(state().called(Op::kUnlock));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, LoadFailureTest,
    testing::Values(
        LoadFailure{"OpenFileNotFound", Op::kCreateFromFile, Status::FileNotFound, "Error: File not found."},
        // The message depends on the status only: 12 while opening the input
        // reads the same as 12 while writing the output.
        LoadFailure{"OpenAccessDenied", Op::kCreateFromFile, Status::AccessDenied, "Error: Could not write to file."},
        LoadFailure{"OpenUnknownFormat", Op::kCreateFromFile, Status::UnknownImageFormat, "GDI+ returned an error."},
        LoadFailure{"OpenOutOfMemory", Op::kCreateFromFile, Status::OutOfMemory, "Error: Out of memory."},
        LoadFailure{"LockBusy", Op::kLock, Status::ObjectBusy, "GDI+ returned an error."},
        LoadFailure{"LockOutOfMemory", Op::kLock, Status::OutOfMemory, "Error: Out of memory."},
        LoadFailure{"UnlockIoError", Op::kUnlock, Status::IoError, "GDI+ returned an error."}),
    [](const testing::TestParamInfo<LoadFailure>& info) { return std::string(info.param.name); });

// Nothing is injected here: the name is simply not in the script. The single null dispose shows
// that this path cleans up the same way as an injected open failure.
TEST_F(LoadTest, MissingFileIsFileNotFound) {
  EXPECT_EQ(messageOf<std::runtime_error>([] { loadImage24(L"nowhere.png"); }), "Error: File not found.");
  EXPECT_EQ(state().nullDisposes, 1);
}

TEST_F(LoadTest, SizeBeyondMemoryIsBadAllocBeforeAnyLock) {
  // The first side is the largest 32-bit signed value, and the other two turn negative when
  // converted to a 32-bit int. With 0xFFFFFFFF read as -1, a signed size of -1 * -1 * 3 would come
  // to just 3 bytes and the allocation would succeed, so the wanted std::bad_alloc rules out that
  // kind of arithmetic.
  for (unsigned side : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    // Clears the counters, so that the checks below speak about this side alone.
    platform::fake::reset();
    FakeFile huge;  // no pixels: nothing may get as far as reading them
    huge.width = side;
    huge.height = side;
    state().files[L"huge"] = huge;
    EXPECT_THROW(loadImage24(L"huge"), std::bad_alloc) << side;
    EXPECT_FALSE(state().called(Op::kLock)) << side;
    EXPECT_EQ(state().disposes, 1) << side;
    // Checked in the loop as well as in TearDown, since the reset of the next round would wipe out
    // a leak from this one.
    EXPECT_EQ(state().liveBitmaps, 0) << side;
  }
}

// --- findEncoderClsid ------------------------------------------------------

using EncoderTest = FakePlatformTest;

// The log shows the size query and the list query twice: each lookup asks the platform again, and
// nothing is kept from the first one.
TEST_F(EncoderTest, PngAndBmpFindTheirExactMimeTypes) {
  EXPECT_EQ(findEncoderClsid(OutputFormat::Png), kPngClsid);
  EXPECT_EQ(findEncoderClsid(OutputFormat::Bmp), kBmpClsid);
  EXPECT_EQ(state().calls, (std::vector<std::string>{"GdipGetImageEncodersSize", "GdipGetImageEncoders",
                                                     "GdipGetImageEncodersSize", "GdipGetImageEncoders"}));
}

TEST_F(EncoderTest, DeviceFormatsFindTheirOwnMimeTypes) {
  EXPECT_EQ(findEncoderClsid(OutputFormat::Raw565Le), platform::fake::kRaw565LeClsid);
  EXPECT_EQ(findEncoderClsid(OutputFormat::Raw565Be), platform::fake::kRaw565BeClsid);
  EXPECT_EQ(findEncoderClsid(OutputFormat::CArray), platform::fake::kCArrayClsid);
  // The default list is replaced by types spelled with capitals. Neither may match, so the
  // comparison has to be exact for these formats too.
  state().encoders = {{clsidOf(1), L"image/x-rgb565LE"}, {clsidOf(2), L"text/x-C"}};
  EXPECT_EQ(messageOf<std::runtime_error>([] { findEncoderClsid(OutputFormat::Raw565Le); }),
            "Specified encoder does not exist.");
  EXPECT_EQ(messageOf<std::runtime_error>([] { findEncoderClsid(OutputFormat::CArray); }),
            "Specified encoder does not exist.");
}

// One value above the table and one below it, so both bounds are tested. The exception is a
// std::logic_error, unlike the std::runtime_error of a missing encoder, and the empty log shows
// that the format is checked before the platform is asked.
TEST_F(EncoderTest, FormatOutsideTheTableAsksThePlatformNothing) {
  EXPECT_EQ(messageOf<std::logic_error>([] { findEncoderClsid(static_cast<OutputFormat>(99)); }),
            "Invalid image format.");
  EXPECT_EQ(messageOf<std::logic_error>([] { findEncoderClsid(static_cast<OutputFormat>(-1)); }),
            "Invalid image format.");
  EXPECT_TRUE(state().calls.empty());
}

// The list replaces the default encoders entirely, so an empty one really means that the platform
// offers none.
struct EncoderListCase {
  const char* name;
  std::vector<FakeEncoder> encoders;
  OutputFormat format;
  std::optional<CLSID> expected;  // nullopt: "Specified encoder does not exist."
};

void PrintTo(const EncoderListCase& c, std::ostream* os) { *os << c.name; }

class EncoderListTest : public FakePlatformTest, public testing::WithParamInterface<EncoderListCase> {};

TEST_P(EncoderListTest, FindsTheFirstExactMatchOrNone) {
  const EncoderListCase& c = GetParam();
  state().encoders = c.encoders;
  if (c.expected) {
    EXPECT_EQ(findEncoderClsid(c.format), *c.expected);
  } else {
    EXPECT_EQ(messageOf<std::runtime_error>([&] { findEncoderClsid(c.format); }),
              "Specified encoder does not exist.");
  }
}

// Two different CLSIDs, so that a case can tell which of two records was picked.
const CLSID kFirst = clsidOf(0x11);
const CLSID kSecond = clsidOf(0x22);

// The near misses each exclude a looser comparison: LongerType one that stops at the end of the
// wanted text, ShorterType one that stops at the end of the record's text, and the capitals one
// that ignores case. CapitalsBeforeExact also shows that the search goes on after a near miss.
// NullTypeSkipped puts a record with a null type first, which must be passed over without ending
// the search.
INSTANTIATE_TEST_SUITE_P(
    Lists, EncoderListTest,
    testing::Values(
        EncoderListCase{"Empty", {}, OutputFormat::Png, std::nullopt},
        EncoderListCase{"WithoutTheType",
                        {{kFirst, L"image/jpeg"}, {kSecond, L"image/gif"}},
                        OutputFormat::Png,
                        std::nullopt},
        EncoderListCase{"OnlyInCapitals", {{kFirst, L"IMAGE/PNG"}}, OutputFormat::Png, std::nullopt},
        EncoderListCase{"BmpOnlyInCapitals", {{kFirst, L"Image/Bmp"}}, OutputFormat::Bmp, std::nullopt},
        EncoderListCase{"LongerType", {{kFirst, L"image/pngx"}}, OutputFormat::Png, std::nullopt},
        EncoderListCase{"ShorterType", {{kFirst, L"image/pn"}}, OutputFormat::Png, std::nullopt},
        EncoderListCase{"DuplicatesFirstWins",
                        {{kFirst, L"image/png"}, {kSecond, L"image/png"}},
                        OutputFormat::Png,
                        kFirst},
        EncoderListCase{"CapitalsBeforeExact",
                        {{kFirst, L"IMAGE/PNG"}, {kSecond, L"image/png"}},
                        OutputFormat::Png,
                        kSecond},
        EncoderListCase{"NullTypeSkipped", {{kFirst, std::nullopt}, {kSecond, L"image/bmp"}}, OutputFormat::Bmp,
                        kSecond}),
    [](const testing::TestParamInfo<EncoderListCase>& info) { return std::string(info.param.name); });

TEST_F(EncoderTest, ListFailuresAreReported) {
  state().failOn[Op::kEncodersSize] = {Status::OutOfMemory, 0};
  EXPECT_EQ(messageOf<std::runtime_error>([] { findEncoderClsid(OutputFormat::Png); }), "Error: Out of memory.");
  // Without a size there is nothing to allocate for, so the list itself must not be requested.
  EXPECT_FALSE(state().called(Op::kEncoders));

  // Removes the injected size failure. Otherwise the size query would fail again and the list
  // query would never be reached.
  platform::fake::reset();
  state().failOn[Op::kEncoders] = {Status::GenericError, 0};
  EXPECT_EQ(messageOf<std::runtime_error>([] { findEncoderClsid(OutputFormat::Bmp); }), "GDI+ returned an error.");
}

// --- saveImage16 -----------------------------------------------------------

reduce::Image16 numberedImage16(int width, int height) {
  // The stride is in bytes and a pixel word takes two, hence stride / 2 words per row. For width 3
  // the stride is 8, so a row holds 4 words: row 0 gets 0x1000 to 0x1003, with 0x1003 as padding,
  // and row 1 starts at 0x1004.
  reduce::Image16 image(width, height);
  // Every word of every row, the padding word included, gets a distinct value.
  for (int i = 0; i < image.stride / 2 * height; ++i) image.pixels[i] = static_cast<unsigned short>(0x1000 + i);
  return image;
}

// The words an encoder should see: row by row, without the padding word. For width 3 the second
// row starts at index 1 * 8 / 2 = 4, so index 3 is skipped.
std::vector<std::uint16_t> pixelWordsOf(const reduce::Image16& image) {
  std::vector<std::uint16_t> words;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) words.push_back(image.pixels[y * image.stride / 2 + x]);
  return words;
}

using Save16Test = FakePlatformTest;

TEST_F(Save16Test, HandsOverTheRowsInPlace) {
  // An odd width with padding, an even width without it, and a single column. Each round starts
  // from a clean log so that the counts stay at one.
  for (const int width : {3, 4, 1}) {
    platform::fake::reset();
    const reduce::Image16 image = numberedImage16(width, 2);
    saveImage16(image, L"out.png", OutputFormat::Png);

    ASSERT_EQ(state().scan0Bitmaps.size(), 1u);
    const auto& made = state().scan0Bitmaps[0];
    EXPECT_EQ(made.width, width);
    EXPECT_EQ(made.height, 2);
    // An odd width carries one word of padding per row.
    EXPECT_EQ(made.stride, width % 2 ? width * 2 + 2 : width * 2);
    EXPECT_EQ(made.format, platform::PixelFormat16bppRGB565);
    // The same address means that the platform works on the image's own rows and no copy is made.
    // The image therefore has to stay alive and unchanged until the bitmap is disposed.
    EXPECT_EQ(made.scan0, reinterpret_cast<const std::uint8_t*>(image.pixels.get()));

    ASSERT_EQ(state().saves.size(), 1u);
    const auto& saved = state().saves[0];
    EXPECT_TRUE(saved.fromScan0);
    EXPECT_EQ(saved.path, L"out.png");
    EXPECT_EQ(saved.clsid, kPngClsid);
    EXPECT_FALSE(saved.parametersGiven);
    // Since every word is distinct, a wrong stride or a padding word taken for a pixel would show
    // up here.
    EXPECT_EQ(saved.words, pixelWordsOf(image));
    EXPECT_EQ(state().disposes, 1);
    // Dispose comes last, after the save, because the encoder reads through the bitmap.
    EXPECT_EQ(state().calls.back(), "GdipDisposeImage");
  }
}

// Pins the order of a save: the bitmap is created before the encoder is looked up. An invalid
// format or a missing encoder is therefore found with a live bitmap that still has to be disposed.
TEST_F(Save16Test, BmpUsesTheBmpEncoder) {
  const reduce::Image16 image = numberedImage16(5, 3);
  saveImage16(image, L"out.bmp", OutputFormat::Bmp);
  ASSERT_EQ(state().saves.size(), 1u);
  EXPECT_EQ(state().saves[0].clsid, kBmpClsid);
  EXPECT_EQ(state().saves[0].path, L"out.bmp");
  EXPECT_EQ(state().calls, (std::vector<std::string>{"GdipCreateBitmapFromScan0", "GdipGetImageEncodersSize",
                                                     "GdipGetImageEncoders", "GdipSaveImageToFile",
                                                     "GdipDisposeImage"}));
}

// Two errors are present at once, and the one met first wins: creation fails before the format is
// examined. The failed creation leaves a null handle, which is still passed to dispose.
TEST_F(Save16Test, FailedCreationIsReportedBeforeAnInvalidFormat) {
  const reduce::Image16 image = numberedImage16(2, 2);
  state().failOn[Op::kCreateFromScan0] = {Status::OutOfMemory, 0};
  EXPECT_EQ(messageOf<std::runtime_error>([&] { saveImage16(image, L"out", static_cast<OutputFormat>(99)); }),
            "Error: Out of memory.");
  EXPECT_FALSE(state().called(Op::kEncodersSize));
  EXPECT_EQ(state().nullDisposes, 1);
}

struct Save16Failure {
  const char* name;
  Op op;  // the operation that fails; kDispose for "none"
  Status status;
  OutputFormat format;
  // Because empty stands for the default list, a case that needs a missing encoder gives a list
  // holding only other types.
  std::vector<FakeEncoder> encoders;  // empty: the default list
  const char* message;
};

void PrintTo(const Save16Failure& c, std::ostream* os) { *os << c.name; }

class Save16FailureTest : public FakePlatformTest, public testing::WithParamInterface<Save16Failure> {};

// The table mixes std::logic_error for an invalid format with std::runtime_error for the rest, so
// the test catches std::exception and compares only the text.
TEST_P(Save16FailureTest, ReportsAndDisposes) {
  const Save16Failure& c = GetParam();
  // kDispose serves as the marker for no injected failure, so it must not be written into failOn.
  if (c.op != Op::kDispose) state().failOn[c.op] = {c.status, 0};
  if (!c.encoders.empty()) state().encoders = c.encoders;
  const reduce::Image16 image = numberedImage16(3, 3);
  try {
    saveImage16(image, L"out", c.format);
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
  // Holds for the cases where the save operation itself fails too: a save that failed is not in
  // the log of saves.
  EXPECT_TRUE(state().saves.empty());
  EXPECT_EQ(state().disposes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Save16FailureTest,
    testing::Values(
        Save16Failure{"CreateFails", Op::kCreateFromScan0, Status::InvalidParameter, OutputFormat::Png, {},
                      "GDI+ returned an error."},
        Save16Failure{"InvalidFormat", Op::kDispose, Status::Ok, static_cast<OutputFormat>(99), {},
                      "Invalid image format."},
        Save16Failure{"NoEncoder", Op::kDispose, Status::Ok, OutputFormat::Bmp, {{clsidOf(1), L"image/png"}},
                      "Specified encoder does not exist."},
        Save16Failure{"EncoderListFails", Op::kEncoders, Status::OutOfMemory, OutputFormat::Png, {},
                      "Error: Out of memory."},
        Save16Failure{"SaveAccessDenied", Op::kSave, Status::AccessDenied, OutputFormat::Png, {},
                      "Error: Could not write to file."},
        Save16Failure{"SaveFileNotFound", Op::kSave, Status::FileNotFound, OutputFormat::Bmp, {},
                      "Error: File not found."},
        Save16Failure{"SaveIoError", Op::kSave, Status::IoError, OutputFormat::Png, {},
                      "GDI+ returned an error."}),
    [](const testing::TestParamInfo<Save16Failure>& info) { return std::string(info.param.name); });

// --- saveImageWithAlpha ----------------------------------------------------

reduce::Image24 image24Of(int width, int height, const std::vector<unsigned char>& rgb) {
  // Copies as many bytes as rgb holds, so rgb must not exceed the image's own size. Callers pass
  // width * height * 3 bytes in red, green, blue order.
  reduce::Image24 image(width, height);
  std::copy(rgb.begin(), rgb.end(), image.pixels.get());
  return image;
}

class AlphaSaveTest : public FakePlatformTest, public testing::WithParamInterface<ViewCase> {};

// Colour from the image, alpha from the source, through any view layout.
TEST_P(AlphaSaveTest, ColourFromTheImageAlphaFromTheSource) {
  const ViewCase& c = GetParam();
  FakeFile source = makeFile(c.width, c.height, patterned);
  // The first pixel gets a recognisable alpha of 200 and the last one gets 0. The size test keeps
  // a one-pixel source from having its 200 overwritten.
  source.pixels[0] = bgr(1, 2, 3, 200);
  if (source.pixels.size() > 1) source.pixels.back() = bgr(4, 5, 6, 0);
  source.rowPadding = c.rowPadding;
  source.bottomUp = c.bottomUp;
  state().files[L"src.png"] = source;

  // New colours that differ from pixel to pixel and from the source: pixel 1 becomes 91, 2, 254.
  // The first pixel is then set to 10, 20, 30 for the direct check further down.
  std::vector<unsigned char> rgb;
  for (unsigned i = 0; i < c.width * c.height; ++i)
    rgb.insert(rgb.end(), {static_cast<unsigned char>(i + 90), static_cast<unsigned char>(2 * i),
                           static_cast<unsigned char>(255 - i)});
  rgb[0] = 10, rgb[1] = 20, rgb[2] = 30;
  const reduce::Image24 image = image24Of(static_cast<int>(c.width), static_cast<int>(c.height), rgb);

  saveImageWithAlpha(L"src.png", image, L"out.png", OutputFormat::Png);

  EXPECT_EQ(state().openedPaths, std::vector<std::wstring>{L"src.png"});
  ASSERT_EQ(state().locks.size(), 1u);
  EXPECT_TRUE(state().locks[0].wholeImage);
  EXPECT_EQ(state().locks[0].flags, platform::ImageLockModeRead | platform::ImageLockModeWrite);
  // Repeats the check as a number, so the test also fails if the two constants stop adding up to
  // 3. Reading is needed to keep the alpha bytes and writing to replace the colours.
  EXPECT_EQ(state().locks[0].flags, 3u);
  EXPECT_EQ(state().locks[0].format, platform::PixelFormat32bppARGB);

  ASSERT_EQ(state().saves.size(), 1u);
  const auto& saved = state().saves[0];
  // The bitmap being saved is the opened source itself with its colours overwritten, not a new one
  // made over the caller's rows. That is also why a single dispose is expected at the end.
  EXPECT_FALSE(saved.fromScan0);
  EXPECT_EQ(saved.path, L"out.png");
  EXPECT_EQ(saved.clsid, kPngClsid);
  EXPECT_FALSE(saved.parametersGiven);
  ASSERT_EQ(saved.pixels.size(), source.pixels.size());
  EXPECT_EQ(saved.pixels.front(), bgr(10, 20, 30, 200));  // source (1, 2, 3, 200)
  if (saved.pixels.size() > 1) {
    EXPECT_EQ(saved.pixels.back()[3], 0);  // alpha 0 kept, colour still replaced
  }
  // In the TwoPixels case the second pixel should be 91, 2, 254 from the image with alpha 0 from
  // the source. A colour byte kept from the source or an alpha set to 255 would fail.
  for (std::size_t i = 0; i < saved.pixels.size(); ++i) {
    EXPECT_EQ(saved.pixels[i], bgr(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], source.pixels[i][3])) << i;
  }
  EXPECT_EQ(state().disposes, 1);
}

// These views have 4 bytes per pixel: Padded has a stride of 12 + 4 = 16 and NegativePaddedStride
// one of -(20 + 8) = -28. OnePixel and TwoPixels are the smallest pictures, where first and last
// pixel are the same or directly adjacent.
INSTANTIATE_TEST_SUITE_P(
    Views, AlphaSaveTest,
    testing::Values(ViewCase{"OnePixel", 1, 1, 0, false}, ViewCase{"TwoPixels", 2, 1, 0, false},
                    ViewCase{"Tight", 4, 3, 0, false},
                    ViewCase{"Padded", 3, 2, 4, false}, ViewCase{"NegativeStride", 3, 4, 0, true},
                    ViewCase{"NegativePaddedStride", 5, 3, 8, true}),
    [](const testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.name); });

using AlphaFailureTest = FakePlatformTest;

// The source is 3 x 2 and the image 2 x 2. The width is compared as soon as it is known, so the
// height query, the lock, the encoder lookup and the save must all be absent from the log.
TEST_F(AlphaFailureTest, WidthMismatchIsReportedBeforeTheHeightIsAsked) {
  state().files[L"src"] = makeFile(3, 2, patterned);
  const reduce::Image24 image(2, 2);
  EXPECT_EQ(messageOf<std::logic_error>([&] { saveImageWithAlpha(L"src", image, L"out", OutputFormat::Png); }),
            "Could not save file; dimension mismatch.");
  EXPECT_FALSE(state().called(Op::kGetHeight));
  EXPECT_FALSE(state().called(Op::kLock));
  EXPECT_FALSE(state().called(Op::kEncodersSize));
  EXPECT_FALSE(state().called(Op::kSave));
  EXPECT_EQ(state().disposes, 1);
}

// Here the widths agree, so the height has to be asked for before the difference can be seen.
// Nothing may be locked yet, since locking for writing comes only after the sizes match.
TEST_F(AlphaFailureTest, HeightMismatchIsReportedBeforeAnythingIsLocked) {
  state().files[L"src"] = makeFile(2, 3, patterned);
  const reduce::Image24 image(2, 2);
  EXPECT_EQ(messageOf<std::logic_error>([&] { saveImageWithAlpha(L"src", image, L"out", OutputFormat::Bmp); }),
            "Could not save file; dimension mismatch.");
  EXPECT_TRUE(state().called(Op::kGetHeight));
  EXPECT_FALSE(state().called(Op::kLock));
  EXPECT_FALSE(state().called(Op::kSave));
  EXPECT_EQ(state().disposes, 1);
}

// Both the height and the encoder list are wrong. The size error must win, and the list must not
// even be queried.
TEST_F(AlphaFailureTest, MismatchComesBeforeAMissingEncoder) {
  state().files[L"src"] = makeFile(2, 2, patterned);
  state().encoders = {{clsidOf(1), L"image/jpeg"}};
  const reduce::Image24 image(2, 1);
  EXPECT_EQ(messageOf<std::logic_error>([&] { saveImageWithAlpha(L"src", image, L"out", OutputFormat::Png); }),
            "Could not save file; dimension mismatch.");
  EXPECT_FALSE(state().called(Op::kEncodersSize));
}

struct AlphaFailure {
  const char* name;
  Op op;  // kDispose: no injected status
  Status status;
  OutputFormat format;
  bool noEncoders;
  const char* message;
};

void PrintTo(const AlphaFailure& c, std::ostream* os) { *os << c.name; }

class AlphaStatusTest : public FakePlatformTest, public testing::WithParamInterface<AlphaFailure> {};

// As in Save16FailureTest, the table mixes exception types, so only the text is compared. One
// bitmap is involved in each case, and for SourceGone the one dispose counted is that of the null
// handle.
TEST_P(AlphaStatusTest, ReportsAndDisposes) {
  const AlphaFailure& c = GetParam();
  state().files[L"src"] = makeFile(2, 2, patterned);
  if (c.op != Op::kDispose) state().failOn[c.op] = {c.status, 0};
  if (c.noEncoders) state().encoders.clear();
  // Twelve bytes are 2 * 2 pixels of 3 bytes, all with the value 7. The size fits the source, so
  // the size check does not hide the failure under test.
  const reduce::Image24 image = image24Of(2, 2, std::vector<unsigned char>(12, 7));
  try {
    saveImageWithAlpha(L"src", image, L"out", c.format);
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
  EXPECT_TRUE(state().saves.empty());
  EXPECT_EQ(state().disposes, 1);
}

// UnlockFails expects no save: a status from the unlock stops the job before the encoder gets the
// bitmap.
INSTANTIATE_TEST_SUITE_P(
    Failures, AlphaStatusTest,
    testing::Values(
        AlphaFailure{"SourceGone", Op::kCreateFromFile, Status::FileNotFound, OutputFormat::Png, false,
                     "Error: File not found."},
        AlphaFailure{"LockFails", Op::kLock, Status::OutOfMemory, OutputFormat::Png, false, "Error: Out of memory."},
        AlphaFailure{"UnlockFails", Op::kUnlock, Status::GenericError, OutputFormat::Png, false,
                     "GDI+ returned an error."},
        AlphaFailure{"NoEncoder", Op::kDispose, Status::Ok, OutputFormat::Bmp, true,
                     "Specified encoder does not exist."},
        AlphaFailure{"InvalidFormat", Op::kDispose, Status::Ok, static_cast<OutputFormat>(99), false,
                     "Invalid image format."},
        AlphaFailure{"SaveAccessDenied", Op::kSave, Status::AccessDenied, OutputFormat::Bmp, false,
                     "Error: Could not write to file."}),
    [](const testing::TestParamInfo<AlphaFailure>& info) { return std::string(info.param.name); });

// --- saveImage16WithAlpha --------------------------------------------------

// An Image16 whose words follow no colour rule, with its padding words set
// to garbage, so only the words themselves can reach the encoder.
reduce::Image16 image16Of(int width, int height) {
  reduce::Image16 image(width, height);
  // Fills every word, and the loop below then overwrites the pixel words. What keeps 0xDEAD is the
  // padding, which exists only for odd widths.
  for (int i = 0; i < image.stride / 2 * height; ++i) image.pixels[i] = 0xDEAD;
  // The first pixel gets 0x1357 and the next 0x26AE. From the 14th pixel on the product exceeds 16
  // bits and is cut by the cast, but the factor is odd, so no two pixels of these small images
  // share a word.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.pixels[y * image.stride / 2 + x] = static_cast<unsigned short>(0x1357 * (y * width + x + 1));
  return image;
}

class WordsAlphaSaveTest : public FakePlatformTest, public testing::WithParamInterface<ViewCase> {};

// The colour comes from the image as finished 16-bit words and only the alpha comes from the
// source, so the words have to reach the encoder unchanged.
TEST_P(WordsAlphaSaveTest, WordsFromTheImageAlphaFromTheSource) {
  const ViewCase& c = GetParam();
  FakeFile source = makeFile(c.width, c.height, patterned);
  source.pixels[0] = bgr(1, 2, 3, 0);
  source.rowPadding = c.rowPadding;
  source.bottomUp = c.bottomUp;
  state().files[L"src.png"] = source;
  const reduce::Image16 image = image16Of(static_cast<int>(c.width), static_cast<int>(c.height));

  saveImage16WithAlpha(L"src.png", image, L"out.raw", OutputFormat::Raw565Be);

  EXPECT_EQ(state().openedPaths, std::vector<std::wstring>{L"src.png"});
  ASSERT_EQ(state().locks.size(), 1u);
  EXPECT_TRUE(state().locks[0].wholeImage);
  // Only the alpha is read: nothing of the source is written.
  EXPECT_EQ(state().locks[0].flags, platform::ImageLockModeRead);
  EXPECT_EQ(state().locks[0].format, platform::PixelFormat32bppARGB);
  ASSERT_EQ(state().scan0Bitmaps.size(), 1u);
  EXPECT_EQ(state().scan0Bitmaps[0].format, platform::PixelFormat24bppRGB565A8);
  // The bitmap keeps the image's own stride. For an odd width that includes the padding word,
  // which must not show up among the saved words.
  EXPECT_EQ(state().scan0Bitmaps[0].stride, image.stride);

  ASSERT_EQ(state().saves.size(), 1u);
  const auto& saved = state().saves[0];
  EXPECT_TRUE(saved.fromScan0);
  EXPECT_EQ(saved.path, L"out.raw");
  EXPECT_EQ(saved.clsid, platform::fake::kRaw565BeClsid);
  // The expected planes are built top row first. The words skip the row padding of the image, and
  // the alpha is packed to width bytes per row, whatever the layout of the source's view.
  std::vector<std::uint16_t> words;
  std::vector<std::uint8_t> alpha;
  for (unsigned y = 0; y < c.height; ++y) {
    for (unsigned x = 0; x < c.width; ++x) {
      words.push_back(image.pixels[y * image.stride / 2 + x]);
      alpha.push_back(source.pixels[y * c.width + x][3]);
    }
  }
  EXPECT_EQ(saved.words, words);
  EXPECT_EQ(saved.alpha, alpha);
  // A fully transparent first pixel must stay at 0 and not be taken for a missing alpha.
  EXPECT_EQ(saved.alpha.front(), 0);
  // The source and the two-plane bitmap, both let go.
  EXPECT_EQ(state().disposes, 2);
  EXPECT_EQ(state().liveBitmaps, 0);
  EXPECT_EQ(state().lockedViews, 0);
}

// The source views are 32-bit, so PaddedView has a stride of 12 + 4 = 16 and NegativeStride, which
// is padded as well, one of -(20 + 8) = -28. The odd and even widths vary the padding of the
// image's own rows independently of that.
INSTANTIATE_TEST_SUITE_P(
    Views, WordsAlphaSaveTest,
    testing::Values(ViewCase{"OnePixel", 1, 1, 0, false}, ViewCase{"OneColumn", 1, 5, 0, false},
                    ViewCase{"OneRow", 5, 1, 0, false}, ViewCase{"OddWidth", 3, 4, 0, false},
                    ViewCase{"EvenWidth", 4, 3, 0, false}, ViewCase{"PaddedView", 3, 2, 4, false},
                    ViewCase{"NegativeStride", 5, 3, 8, true}),
    [](const testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.name); });

TEST_F(AlphaFailureTest, WordsWithAlphaCheckTheSizeFirst) {
  state().files[L"src"] = makeFile(3, 2, patterned);
  // With no encoders at all a missing encoder competes with the size error, and the size error has
  // to win twice.
  state().encoders.clear();
  EXPECT_EQ(messageOf<std::logic_error>(
                [&] { saveImage16WithAlpha(L"src", image16Of(2, 2), L"out", OutputFormat::CArray); }),
            "Could not save file; dimension mismatch.");
  // Checked before the second source is set up, because the call counts add up over the whole test
  // and the next call does ask for the height.
  EXPECT_FALSE(state().called(Op::kGetHeight));
  state().files[L"src"] = makeFile(2, 3, patterned);
  EXPECT_EQ(messageOf<std::logic_error>(
                [&] { saveImage16WithAlpha(L"src", image16Of(2, 2), L"out", OutputFormat::CArray); }),
            "Could not save file; dimension mismatch.");
  EXPECT_FALSE(state().called(Op::kLock));
  EXPECT_FALSE(state().called(Op::kEncodersSize));
  // One dispose for each of the two rejected sources. No second bitmap had been made by then.
  EXPECT_EQ(state().disposes, 2);

  // Now the size fits, so the missing encoder finally comes to light.
  state().files[L"src"] = makeFile(2, 2, patterned);
  EXPECT_EQ(messageOf<std::runtime_error>(
                [&] { saveImage16WithAlpha(L"src", image16Of(2, 2), L"out", OutputFormat::CArray); }),
            "Specified encoder does not exist.");
  EXPECT_TRUE(state().saves.empty());
  EXPECT_EQ(state().liveBitmaps, 0);
}

// The first call fails at opening the source, and the second gets as far as the save. The save
// failure is injected only after the first call, and at that point the source and the two-plane
// bitmap must both be released.
TEST_F(AlphaFailureTest, WordsWithAlphaReportTheSourceAndTheSave) {
  EXPECT_EQ(messageOf<std::runtime_error>(
                [&] { saveImage16WithAlpha(L"gone", image16Of(2, 2), L"out", OutputFormat::Raw565Le); }),
            "Error: File not found.");
  state().files[L"src"] = makeFile(2, 2, patterned);
  state().failOn[Op::kSave] = {Status::AccessDenied, 0};
  EXPECT_EQ(messageOf<std::runtime_error>(
                [&] { saveImage16WithAlpha(L"src", image16Of(2, 2), L"out", OutputFormat::Raw565Le); }),
            "Error: Could not write to file.");
  EXPECT_EQ(state().liveBitmaps, 0);
  EXPECT_EQ(state().lockedViews, 0);
}

// --- the steps of a job: readPicture, turnPicture, savePicture -------------

// A picture read whole, turned or not, written with its alpha or without:
// the save the format's row calls for, the source opened again only where
// its alpha is read, and an alpha that turns with the colours. (The fake
// makes no 32-bit bitmaps over the caller's rows: turned colours with alpha
// are left to the runs of the real executable.)
struct RoadCase {
  const char* name;
  bool alpha;
  reduce::Turn turn;
  OutputFormat format;
  platform::PixelFormat scan0Format;  // of the bitmap saved; 0: the source's, opened again
  unsigned openings;                  // of the source, the first reading included
};

void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

class RoadTest : public FakePlatformTest, public testing::WithParamInterface<RoadCase> {};

TEST_P(RoadTest, SavesAsTheRowSaysWithTheAlphaTurned) {
  const RoadCase& c = GetParam();
  // 3 x 2, each pixel's alpha its own: 10 * (y * 3 + x) + 5.
  state().files[L"src.png"] = makeFile(3, 2, [](unsigned x, unsigned y) {
    return bgr(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7,
               static_cast<std::uint8_t>(10 * (y * 3 + x) + 5));
  });
  PictureRequest request;
  request.alpha = c.alpha;
  request.turning.after = c.turn;
  request.format = c.format;

  // The steps run in the order of a real job: read, turn, fill in the words, save. The words are
  // made only after the turn, because their size has to match the turned colours.
  Picture picture = readPicture(L"src.png", request);
  turnPicture(picture, L"src.png");
  const bool turned = c.turn != reduce::Turn::kNone;
  // A quarter turn swaps the sides, so 3 x 2 becomes 2 x 3. The check is fatal since the words
  // below are sized from these numbers.
  ASSERT_EQ(picture.colour.width, turned ? 2 : 3);
  picture.words = image16Of(picture.colour.width, picture.colour.height);
  savePicture(picture, L"src.png", L"out", c.format);

  // The list holds the same path once for each expected opening. It covers all the steps together,
  // so a turned picture with alpha may open the source just once more after the first reading.
  EXPECT_EQ(state().openedPaths, std::vector<std::wstring>(c.openings, L"src.png"));
  ASSERT_EQ(state().saves.size(), 1u);
  const auto& saved = state().saves[0];
  EXPECT_EQ(saved.fromScan0, c.scan0Format != 0);
  if (c.scan0Format != 0) {
    ASSERT_EQ(state().scan0Bitmaps.size(), 1u);
    EXPECT_EQ(state().scan0Bitmaps[0].format, c.scan0Format);
  }
  EXPECT_EQ(saved.width, turned ? 2u : 3u);
  if (c.scan0Format == platform::PixelFormat24bppRGB565A8) {
    // A quarter clockwise: the result's first row is the source's first
    // column, bottom up.
    const std::vector<std::uint8_t> expected =
        turned ? std::vector<std::uint8_t>{35, 5, 45, 15, 55, 25} : std::vector<std::uint8_t>{5, 15, 25, 35, 45, 55};
    // The source alphas are 5, 15, 25 over 35, 45, 55. After the quarter turn the rows are 35, 5,
    // then 45, 15, then 55, 25, which is the list above. An alpha left unturned would have the
    // same six values in the wrong places.
    EXPECT_EQ(saved.alpha, expected);
  }
  // The reopened source is what gets saved here, and only an unturned picture takes this way.
  // Index 5 is the pixel at x = 2, y = 1, with alpha 10 * (1 * 3 + 2) + 5 = 55.
  if (c.scan0Format == 0) {
    ASSERT_EQ(saved.pixels.size(), 6u);
    EXPECT_EQ(saved.pixels[5][3], 55);  // the source's alpha, as stored
  }
}

// Without alpha the source is opened once and the words are saved alone. With alpha it is opened a
// second time, and the format decides what is saved: Png takes the source bitmap with new colours,
// Raw565Le the words with an alpha plane.
INSTANTIATE_TEST_SUITE_P(Steps, RoadTest,
                         testing::Values(RoadCase{"Words", false, reduce::Turn::kNone, OutputFormat::Png,
                                                  platform::PixelFormat16bppRGB565, 1},
                                         RoadCase{"TurnedWords", false, reduce::Turn::kRotate90, OutputFormat::Raw565Le,
                                                  platform::PixelFormat16bppRGB565, 1},
                                         RoadCase{"ColoursWithTheSourceAlpha", true, reduce::Turn::kNone,
                                                  OutputFormat::Png, 0, 2},
                                         RoadCase{"WordsWithTheSourceAlpha", true, reduce::Turn::kNone,
                                                  OutputFormat::Raw565Le, platform::PixelFormat24bppRGB565A8, 2},
                                         RoadCase{"TurnedWordsWithAlpha", true, reduce::Turn::kRotate90,
                                                  OutputFormat::Raw565Le, platform::PixelFormat24bppRGB565A8, 2}),
                         [](const testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvanel::imagefile
