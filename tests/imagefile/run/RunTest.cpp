// The run sequence, from the wide argument vector to the exit status, over the
// fake platform: what is called, in which order things are released and shut
// down, and what reaches standard output.
#include "cli/Run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "reduce/Dither.h"
#include "reduce/Image.h"

namespace {

// The release of the run's two pixel arrays is observed through array delete:
// while armed, the first array new of each watched byte count is remembered,
// and its release logged. Never destroyed, so late releases at exit are safe.
struct ReleaseWatch {
  bool armed = false;
  // Byte counts, not element counts, that mark an array new as one of the run's images. run() sets
  // them before arming: 7 * 5 * 3 = 105 for the Image24 and 16 * 5 = 80 for the Image16, so size
  // alone tells the two apart.
  std::size_t bytes24 = 0;
  std::size_t bytes16 = 0;
  // Address of the tracked block, or nullptr while none of that size is held. Operator new[] fills
  // a slot only when it is empty, and noteRelease() empties it again.
  void* image24 = nullptr;
  void* image16 = nullptr;
  // Borrowed from the running fixture, and set only for the length of run().
  std::vector<std::string>* events = nullptr;
};

// Plain new is used here, not array new, so the first call from inside operator new[] does not
// re-enter it.
ReleaseWatch& watch() {
  static ReleaseWatch* w = new ReleaseWatch;
  return *w;
}

void noteRelease(void* p) {
  ReleaseWatch& w = watch();
  // The null check matters because an empty slot is nullptr too: without it, deleting a null array
  // would match the slot and log a release that never happened.
  if (!w.armed || p == nullptr || w.events == nullptr) return;
  if (p == w.image24) {
    w.events->push_back("release Image24");
    // The slot is emptied because malloc may hand the same address out again, and freeing that
    // later block must not count as the image's release.
    w.image24 = nullptr;
  } else if (p == w.image16) {
    w.events->push_back("release Image16");
    w.image16 = nullptr;
  }
}

}  // namespace

// Replaces array new for the whole test program, so it also serves code outside these tests; the
// slots change only while the watch is armed. Both delete[] forms below have to be replaced with
// it, since the memory comes from malloc.
void* operator new[](std::size_t bytes) {
  // malloc(0) may return nullptr, which would be mistaken for lack of memory, so an empty array
  // takes one byte.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  ReleaseWatch& w = watch();
  if (w.armed) {
    if (bytes == w.bytes24 && w.image24 == nullptr) w.image24 = p;
    else if (bytes == w.bytes16 && w.image16 == nullptr) w.image16 = p;
  }
  return p;
}
void operator delete[](void* p) noexcept {
  // Logged before the free, while the pointer value can still be compared. The push_back into the
  // log allocates through plain new, so it does not come back here.
  noteRelease(p);
  std::free(p);
}
// The compiler may pick this sized form for the same arrays, so it has to log and free exactly as
// the unsized one does.
void operator delete[](void* p, std::size_t) noexcept {
  noteRelease(p);
  std::free(p);
}

namespace korvanel::cli {
namespace {

using platform::Status;
using platform::fake::Bgra;
using platform::fake::FakeFile;
using platform::fake::makeFile;
using platform::fake::Op;
using platform::fake::state;

// std::cout and std::wcout written into strings for the length of a test.
class CapturedOutput {
 public:
  // rdbuf(new) installs the string buffer and returns the previous one, which is kept for the
  // destructor.
  CapturedOutput() : oldNarrow_(std::cout.rdbuf(narrow_.rdbuf())), oldWide_(std::wcout.rdbuf(wide_.rdbuf())) {}
  ~CapturedOutput() {
    // The old buffers go back before the string streams are destroyed; otherwise the global
    // streams would be left pointing at dead buffers.
    std::cout.rdbuf(oldNarrow_);
    std::wcout.rdbuf(oldWide_);
    std::wcout.clear();
  }
  std::string narrow() const { return narrow_.str(); }
  std::wstring wide() const { return wide_.str(); }

 private:
  // The two string streams must stay declared above the saved pointers: members are initialised in
  // declaration order, and initialising the pointers already uses the streams' buffers.
  std::ostringstream narrow_;
  std::wostringstream wide_;
  std::streambuf* oldNarrow_;
  std::wstreambuf* oldWide_;
};

// Gives neighbouring pixels different colours, so swapped channels or shifted rows show up. Values
// wrap at 256: at x = 6, y = 4 the first channel is 222 + 44 = 266, stored as 10. Alpha does not
// wrap: it is 0 in column 0 and runs from 40 to 244 elsewhere.
Bgra sourcePixel(unsigned x, unsigned y) {
  return {static_cast<std::uint8_t>(37 * x + 11 * y), static_cast<std::uint8_t>(200 - 13 * x + 5 * y),
          static_cast<std::uint8_t>(90 + 17 * x * y), static_cast<std::uint8_t>(x == 0 ? 0 : 40 * x + y)};
}

constexpr unsigned kWidth = 7;  // odd: the Image16 rows carry a padding word
constexpr unsigned kHeight = 5;

class RunTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::fake::reset();
    source_ = makeFile(kWidth, kHeight, sourcePixel);
    state().files[L"in.png"] = source_;
    // Copies what has been printed at the moment of shutdown, so a test can tell text written
    // before it from text written after. The log entry lands in the same list as the releases,
    // which gives their relative order.
    state().onShutdown = [this] {
      events_.push_back("shutdown");
      narrowAtShutdown_ = output_.narrow();
      wideAtShutdown_ = output_.wide();
    };
  }

  // Runs the program once with the given arguments, without the program name, and returns its exit
  // status. Releases are logged only between arming and disarming.
  int run(std::vector<std::wstring> arguments) {
    arguments.insert(arguments.begin(), L"Korvanel");
    std::vector<const wchar_t*> argv;
    // The pointers are taken after the insertion above, and the strings are not touched
    // afterwards, so they stay valid through the call.
    for (const auto& a : arguments) argv.push_back(a.c_str());
    // argv ends in a null pointer that argc does not count: for in.png and out, argc is 3 and the
    // array holds 4 entries.
    argv.push_back(nullptr);

    ReleaseWatch& w = watch();
    w.bytes24 = std::size_t{kWidth} * kHeight * 3;
    w.bytes16 = static_cast<std::size_t>(reduce::strideFor(kWidth)) * kHeight;
    // A slot left filled by an earlier run would keep this run's array from being tracked.
    w.image24 = w.image16 = nullptr;
    w.events = &events_;
    w.armed = true;
    const int status = runKorvanel(static_cast<int>(arguments.size()), argv.data());
    // Disarmed before the test goes on, because expectedPass() allocates images of the very same
    // sizes and their releases must not reach events_.
    w.armed = false;
    w.events = nullptr;
    return status;
  }

  // What the run should compute: the pass over the source's colours.
  void expectedPass(reduce::Image24& working, reduce::Image16& reduced) const {
    working = reduce::Image24(kWidth, kHeight);
    for (std::size_t i = 0; i < source_.pixels.size(); ++i) {
      // The source keeps its colours in the reverse order of the working image, so indices 2, 1, 0
      // become bytes 0, 1, 2. The pixel at x = 1, y = 0 is {37, 187, 90, 40} and is stored as 90,
      // 187, 37; its alpha is left out.
      working.pixels[3 * i] = source_.pixels[i][2];
      working.pixels[3 * i + 1] = source_.pixels[i][1];
      working.pixels[3 * i + 2] = source_.pixels[i][0];
    }
    reduced = reduce::Image16(kWidth, kHeight);
    // The pass also changes the working image in place, which is why callers get both images back:
    // the words for some formats, the working colours for others.
    reduce::ditherToR5G6B5(working, reduced);
  }

  // The platform went down exactly once, after both pixel arrays were
  // released, and before anything was written.
  void expectReleasedThenShutDownThenPrinted() {
    EXPECT_EQ(state().startups, 1);
    EXPECT_EQ(state().shutdowns, 1);
    // The token handed to shutdown must be the one startup gave out.
    EXPECT_EQ(state().shutdownToken, state().lastToken);
    // Compares the whole log, so a missing, repeated or reordered release fails as well.
    EXPECT_EQ(events_, (std::vector<std::string>{"release Image16", "release Image24", "shutdown"}));
    EXPECT_EQ(narrowAtShutdown_, "");
    EXPECT_EQ(wideAtShutdown_, L"");
    EXPECT_EQ(state().liveBitmaps, 0);
  }

  FakeFile source_;
  CapturedOutput output_;
  std::vector<std::string> events_;
  // Starts as text that no test expects, so that a shutdown that never happens cannot pass for one
  // with no output before it.
  std::string narrowAtShutdown_ = "(no shutdown)";
  std::wstring wideAtShutdown_ = L"(no shutdown)";
};

// One successful command line and the encoder its save must use. The name becomes the test's
// suffix, so it must be unique within its suite and usable in a test name.
struct FormatCase {
  const char* name;
  std::vector<std::wstring> arguments;
  platform::CLSID encoder;
};

// Found by GoogleTest through the type's namespace, so a failure shows the case name instead of
// raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class RunFormatTest : public RunTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(RunFormatTest, SavesTheReducedWordsAndPrintsNothing) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(run(c.arguments), kExitSuccess);
  EXPECT_EQ(output_.narrow(), "");
  EXPECT_EQ(output_.wide(), L"");
  expectReleasedThenShutDownThenPrinted();

  reduce::Image24 working;
  reduce::Image16 reduced;
  expectedPass(working, reduced);
  // The expected words without row padding. The stride is in bytes, hence the division by 2: with
  // a stride of 16 each row spans 8 words, and x = 3, y = 2 reads word 19. The eighth word of each
  // row is skipped, leaving 35 in all.
  std::vector<std::uint16_t> words;
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth; ++x) words.push_back(reduced.pixels[y * reduced.stride / 2 + x]);

  // Must be an ASSERT, as the next line indexes the first save.
  ASSERT_EQ(state().saves.size(), 1u);
  const auto& saved = state().saves[0];
  EXPECT_TRUE(saved.fromScan0);
  EXPECT_EQ(saved.path, L"out");
  EXPECT_EQ(saved.clsid, c.encoder);
  EXPECT_TRUE(saved.alpha.empty());
  EXPECT_EQ(saved.words, words);
  // Opened once only; alpha mode opens the source a second time.
  EXPECT_EQ(state().openedPaths, std::vector<std::wstring>{L"in.png"});
  ASSERT_EQ(state().scan0Bitmaps.size(), 1u);
  // 7 * 2 = 14 bytes of pixels and 2 of padding make 16, a multiple of four.
  EXPECT_EQ(state().scan0Bitmaps[0].stride, kWidth * 2 + 2);
}

// Covers the default format, both spellings of the option, options before, between and after the
// names, and names given through --files.
INSTANTIATE_TEST_SUITE_P(
    Formats, RunFormatTest,
    testing::Values(FormatCase{"Default", {L"in.png", L"out"}, platform::fake::kPngClsid},
                    FormatCase{"Png", {L"--format=png", L"in.png", L"out"}, platform::fake::kPngClsid},
                    FormatCase{"Bmp", {L"in.png", L"out", L"-f", L"bmp"}, platform::fake::kBmpClsid},
                    FormatCase{"OptionBetweenNames", {L"in.png", L"-f", L"bmp", L"out"}, platform::fake::kBmpClsid},
                    FormatCase{"NamesByName", {L"--files", L"in.png", L"--files", L"out"}, platform::fake::kPngClsid},
                    FormatCase{"Raw565Le", {L"-f", L"raw565le", L"in.png", L"out"}, platform::fake::kRaw565LeClsid},
                    FormatCase{"Raw565Be", {L"in.png", L"out", L"--format=raw565be"}, platform::fake::kRaw565BeClsid},
                    FormatCase{"CArray", {L"in.png", L"out", L"-f", L"c"}, platform::fake::kCArrayClsid}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// The fake has no file called missing.png, so loading fails after startup and before either pixel
// array exists.
TEST_F(RunTest, FailureWhileLoadingShutsDownBeforeTheMessage) {
  EXPECT_EQ(run({L"missing.png", L"out"}), kExitFailure);
  EXPECT_EQ(output_.wide(), L"Error: File not found.\n");
  EXPECT_EQ(output_.narrow(), "");
  EXPECT_EQ(state().shutdowns, 1);
  EXPECT_EQ(events_, std::vector<std::string>{"shutdown"});  // no image was ever made
  EXPECT_EQ(wideAtShutdown_, L"");
  EXPECT_TRUE(state().saves.empty());
  EXPECT_FALSE(state().called(Op::kCreateFromScan0));
}

TEST_F(RunTest, UndecodableInputIsReportedWithItsStatus) {
  // in.png is present here, so the failure comes from the injected status alone. This status
  // yields the general GDI+ line, unlike the ones in the neighbouring tests that have a message of
  // their own.
  state().failOn[Op::kCreateFromFile] = {Status::UnknownImageFormat, 0};
  EXPECT_EQ(run({L"in.png", L"out"}), kExitFailure);
  EXPECT_EQ(output_.wide(), L"GDI+ returned an error.\n");
  EXPECT_EQ(state().shutdowns, 1);
  EXPECT_EQ(wideAtShutdown_, L"");
}

// By the time of the save both arrays exist, so the error path has to release them in the same
// order as a successful run.
TEST_F(RunTest, FailureWhileSavingShutsDownAfterTheReleasesAndBeforeTheMessage) {
  state().failOn[Op::kSave] = {Status::AccessDenied, 0};
  EXPECT_EQ(run({L"in.png", L"out"}), kExitFailure);
  EXPECT_EQ(output_.wide(), L"Error: Could not write to file.\n");
  EXPECT_EQ(output_.narrow(), "");
  expectReleasedThenShutDownThenPrinted();
  EXPECT_TRUE(state().saves.empty());
}

TEST_F(RunTest, FailedStartupIsReportedWithoutShutdown) {
  state().failOn[Op::kStartup] = {Status::OutOfMemory, 0};
  EXPECT_EQ(run({L"in.png", L"out"}), kExitFailure);
  EXPECT_EQ(output_.wide(), L"Error: Out of memory.\n");
  // A failed startup leaves no platform to shut down.
  EXPECT_EQ(state().shutdowns, 0);
  EXPECT_TRUE(state().openedPaths.empty());
}

TEST_F(RunTest, AlphaModeRunsThePassAndSavesTheWorkingImageWithTheSourceAlpha) {
  EXPECT_EQ(run({L"in.png", L"-a", L"out.bmp", L"-f", L"bmp"}), kExitSuccess);
  EXPECT_EQ(output_.narrow(), "");
  EXPECT_EQ(output_.wide(), L"");
  // The Image16 is made, filled and released unwritten.
  expectReleasedThenShutDownThenPrinted();
  // With BMP the alpha-mode picture is not built over the Image16's memory, as it is without -a.
  EXPECT_FALSE(state().called(Op::kCreateFromScan0));
  // The first open supplies the colours, the second the alpha.
  EXPECT_EQ(state().openedPaths, (std::vector<std::wstring>{L"in.png", L"in.png"}));

  reduce::Image24 working;
  reduce::Image16 reduced;
  expectedPass(working, reduced);
  ASSERT_EQ(state().saves.size(), 1u);
  const auto& saved = state().saves[0];
  EXPECT_FALSE(saved.fromScan0);
  EXPECT_EQ(saved.path, L"out.bmp");
  EXPECT_EQ(saved.clsid, platform::fake::kBmpClsid);
  ASSERT_EQ(saved.pixels.size(), source_.pixels.size());
  for (std::size_t i = 0; i < saved.pixels.size(); ++i) {
    // Back to the source's channel order: bytes 2, 1, 0 of the working image, then the source's
    // own alpha.
    const Bgra expected{working.pixels[3 * i + 2], working.pixels[3 * i + 1], working.pixels[3 * i],
                        source_.pixels[i][3]};
    EXPECT_EQ(saved.pixels[i], expected) << "pixel " << i;
  }
  // The pass changed the working image (else the check above proves little).
  bool changed = false;
  for (std::size_t i = 0; i < source_.pixels.size(); ++i) changed |= working.pixels[3 * i] != source_.pixels[i][2];
  EXPECT_TRUE(changed);
}

// Formats that store words keep the pass's words in alpha mode, and take only
// the alpha from the re-opened source.
class RunWordsAlphaTest : public RunTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(RunWordsAlphaTest, SavesTheWordsWithTheSourceAlpha) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(run(c.arguments), kExitSuccess);
  EXPECT_EQ(output_.wide(), L"");
  expectReleasedThenShutDownThenPrinted();
  EXPECT_EQ(state().openedPaths, (std::vector<std::wstring>{L"in.png", L"in.png"}));

  reduce::Image24 working;
  reduce::Image16 reduced;
  expectedPass(working, reduced);
  std::vector<std::uint16_t> words;
  std::vector<std::uint8_t> alpha;
  for (unsigned y = 0; y < kHeight; ++y) {
    for (unsigned x = 0; x < kWidth; ++x) {
      words.push_back(reduced.pixels[y * reduced.stride / 2 + x]);
      // The alpha has no row padding, so its index differs from the word's: x = 3, y = 2 is word
      // 19 but source pixel 17.
      alpha.push_back(source_.pixels[y * kWidth + x][3]);
    }
  }
  ASSERT_EQ(state().saves.size(), 1u);
  const auto& saved = state().saves[0];
  // Unlike BMP in alpha mode, these formats are still saved from the bitmap laid over the
  // Image16's words.
  EXPECT_TRUE(saved.fromScan0);
  EXPECT_EQ(saved.clsid, c.encoder);
  EXPECT_EQ(saved.words, words);
  EXPECT_EQ(saved.alpha, alpha);
}

// The switch is tried in both spellings and in different places, including between the two names.
INSTANTIATE_TEST_SUITE_P(
    Formats, RunWordsAlphaTest,
    testing::Values(FormatCase{"Raw565Le", {L"-a", L"-f", L"raw565le", L"in.png", L"out"}, platform::fake::kRaw565LeClsid},
                    FormatCase{"Raw565Be", {L"in.png", L"out", L"-f", L"raw565be", L"-a"}, platform::fake::kRaw565BeClsid},
                    FormatCase{"CArray", {L"-f", L"c", L"in.png", L"--alpha", L"out"}, platform::fake::kCArrayClsid}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(RunTest, AlphaModeFailureWhileReopeningTheSource) {
  // The 2 picks the second open: the first must succeed so that the pass runs and both arrays
  // exist when the source cannot be re-opened.
  state().failOn[Op::kCreateFromFile] = {Status::FileNotFound, 2};
  EXPECT_EQ(run({L"-a", L"in.png", L"out"}), kExitFailure);
  EXPECT_EQ(output_.wide(), L"Error: File not found.\n");
  expectReleasedThenShutDownThenPrinted();
  EXPECT_TRUE(state().saves.empty());
}

// Command lines that end before the platform is started.
struct CommandLineCase {
  const char* name;
  std::vector<std::wstring> arguments;
  int status;
  bool usage;             // the usage text on std::cout
  // Written without its line end, which the test adds. No case expects both this and the usage
  // text.
  const wchar_t* message;  // the line on std::wcout, or nullptr
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class RunCommandLineTest : public RunTest, public testing::WithParamInterface<CommandLineCase> {};

TEST_P(RunCommandLineTest, NeverStartsThePlatform) {
  const CommandLineCase& c = GetParam();
  EXPECT_EQ(run(c.arguments), c.status);
  if (c.usage) {
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the program name.
    EXPECT_EQ(output_.narrow().rfind("Korvanel", 0), 0u) << output_.narrow();
    EXPECT_NE(output_.narrow().find("Usage: Korvanel [options] infile outfile\n"), std::string::npos);
  } else {
    EXPECT_EQ(output_.narrow(), "");
  }
  EXPECT_EQ(output_.wide(), c.message ? std::wstring(c.message) + L"\n" : L"");
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(state().calls.empty()) << state().calls.front();
  EXPECT_TRUE(events_.empty());
}

// Two kinds of usage error are kept apart: a wrong number of names that still parses prints the
// usage text, while a parse or format error prints one line. Three bare names break the limit of
// two positional ones and give a message; one through --files plus two bare ones parse, and give
// the usage text. Help, or no arguments at all, counts as success.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, RunCommandLineTest,
    testing::Values(
        CommandLineCase{"NoArguments", {}, kExitSuccess, true, nullptr},
        CommandLineCase{"Help", {L"-h"}, kExitSuccess, true, nullptr},
        CommandLineCase{"LongHelp", {L"--help"}, kExitSuccess, true, nullptr},
        CommandLineCase{"HelpWithTwoNames", {L"in.png", L"out", L"-h"}, kExitSuccess, true, nullptr},
        CommandLineCase{"OneName", {L"in.png"}, kExitUsage, true, nullptr},
        CommandLineCase{"AlphaAlone", {L"-a"}, kExitUsage, true, nullptr},
        CommandLineCase{"ThreeNamesByName", {L"--files", L"x", L"in.png", L"out"}, kExitUsage, true, nullptr},
        CommandLineCase{"ThreeNames", {L"a", L"b", L"c"}, kExitUsage, false,
                        L"too many positional options have been specified on the command line"},
        CommandLineCase{"UnknownOption", {L"--bogus", L"in.png", L"out"}, kExitUsage, false,
                        L"unrecognised option '--bogus'"},
        CommandLineCase{"FormatWithoutValue", {L"in.png", L"out", L"-f"}, kExitUsage, false,
                        L"the required argument for option '--format' is missing"},
        CommandLineCase{"ValueForASwitch", {L"--alpha=1", L"in.png", L"out"}, kExitUsage, false,
                        L"option '--alpha' does not take any arguments"},
        CommandLineCase{"FormatTwice", {L"-f", L"png", L"-f", L"png", L"in.png", L"out"}, kExitUsage, false,
                        L"option '--format' cannot be specified more than once"},
        CommandLineCase{"FormatGif", {L"-f", L"gif", L"in.png", L"out"}, kExitUsage, false,
                        L"Invalid output format \"gif\". Valid values: bmp, png, raw565le, raw565be, c, cbe, lvgl, lvglbin, lvgl8, lvgl8bin"},
        CommandLineCase{"FormatInCapitals", {L"in.png", L"out", L"--format=BMP"}, kExitUsage, false,
                        L"Invalid output format \"BMP\". Valid values: bmp, png, raw565le, raw565be, c, cbe, lvgl, lvglbin, lvgl8, lvgl8bin"},
        CommandLineCase{"FormatEmpty", {L"-f", L"", L"in.png", L"out"}, kExitUsage, false,
                        L"Invalid output format \"\". Valid values: bmp, png, raw565le, raw565be, c, cbe, lvgl, lvglbin, lvgl8, lvgl8bin"},
        CommandLineCase{"FormatNotNarrow", {L"-f", L"\u00E9", L"in.png", L"out"}, kExitUsage, false,
                        L"character conversion failed"}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvanel::cli
