// --frames as a black box: where the frames go in each format, what is
// refused and with which status, and that a still picture is the one frame
// it always was. That each frame is the one players show is the Pillow
// comparison's (tests/frames); that LVGL draws each, the LVGL render test's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace korvanel::clitest {
namespace {

// 7 x 5 pixels, three frames of 100, 40 and 250 ms, alpha 0, 255 and between.
const std::string kAnimation = std::string(KORVANEL_TEST_DATA) + "/frames/apng-small.png";
// A frame's 16-bit words take 70 bytes and its alpha plane 35, so the offsets below step by 70
// bytes a frame without alpha and by 105 with it.
constexpr std::size_t kPixels = 7 * 5;
constexpr std::size_t kFrames = 3;

// GoogleTest builds a new fixture object for each test, so each starts with a directory of its own
// and output names can repeat between tests.
class FramesTest : public testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& arguments) { return runKorvanel(arguments, inDirectory(dir_)); }
  // The list is taken by value because the output's name is appended to it. A failed run is
  // reported with EXPECT, since ASSERT cannot be used in a function that returns a value; the file
  // is then read all the same, so a second failure in the caller may only follow from the first.
  std::string converted(std::vector<std::string> arguments, const std::string& output) {
    arguments.push_back(output);
    const RunResult r = run(arguments);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return readFile(dir_.file(output));
  }

  // Builds a program around the C file with the compiler (warnings as
  // errors) that prints every frame's words low byte first, then every
  // frame's alpha, then the delays as text.
  std::string printedBy(const std::string& compiler, const std::string& source, const std::string& name, bool alpha) {
    // The macros and arrays in the header share one prefix, taken from the output file's base
    // name: for spinner.h this must be "spinner", giving spinner_WIDTH, spinner_FRAMES and
    // spinner_DELAYS_MS.
    const std::string n = name;
    // The header is included twice, so one that does not guard against repeated inclusion fails to
    // compile. Words are split by value, low byte before high, which makes the output comparable
    // with raw565le whatever the byte order of the machine.
    writeFile(dir_.file("print.c"),
              "#include <stdio.h>\n#include \"" + source + "\"\n#include \"" + source +
                  "\"\n"
                  "int main(void) {\n"
                  "  unsigned long f, i;\n"
                  "  const unsigned long n = (unsigned long)" +
                  n + "_WIDTH * " + n +
                  "_HEIGHT;\n"
                  "  for (f = 0; f < " +
                  n +
                  "_FRAMES; ++f) {\n"
                  "    for (i = 0; i < n; ++i) {\n"
                  "      putchar(" +
                  n +
                  "[f][i] & 0xFF);\n"
                  "      putchar(" +
                  n +
                  "[f][i] >> 8);\n"
                  "    }\n"
                  "  }\n" +
                  (alpha ? "  for (f = 0; f < " + n + "_FRAMES; ++f)\n    for (i = 0; i < n; ++i) putchar(" + n +
                               "_alpha[f][i]);\n"
                         : "") +
                  "  for (f = 0; f < " + n + "_FRAMES; ++f) printf(\" %lu\", (unsigned long)" + n +
                  "_DELAYS_MS[f]);\n"
                  "  return 0;\n"
                  "}\n");
    // The source is print.c for both languages; a C++ caller puts "-x c++" into the compiler
    // string, ahead of the file name, to have it read as C++. The steps are joined with &&, so a
    // compile error also gives a status other than 0.
    const std::string command = "cd '" + dir_.path() + "' && " + compiler +
                                " -Wall -Wextra -pedantic -Werror -o print print.c && ./print > printed";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile(dir_.file("printed"));
  }

  TempDirectory dir_;
};

std::string swapPairs(std::string words) {
  // Testing i + 1 rather than size() - 1 keeps an empty string from wrapping the unsigned size; a
  // last odd byte would stay where it is.
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) std::swap(words[i], words[i + 1]);
  return words;
}

TEST_F(FramesTest, RawFilesHoldTheFramesBackToBack) {
  const std::string words = converted({"--frames", "-f", "raw565le", kAnimation}, "anim.raw");
  // 3 x 35 x 2 = 210 bytes, which leaves no room for a header or for the delays. It is an ASSERT
  // because substr below throws when its start lies past the end.
  ASSERT_EQ(words.size(), kFrames * kPixels * 2);
  EXPECT_EQ(converted({"--frames", "-f", "raw565be", kAnimation}, "anim-be.raw"), swapPairs(words));
  // With alpha, each frame's plane after its own words; the words as without it.
  const std::string planes = converted({"--frames", "-a", "-f", "raw565le", kAnimation}, "anim-a.raw");
  ASSERT_EQ(planes.size(), kFrames * kPixels * 3);
  for (std::size_t f = 0; f < kFrames; ++f) {
    // Frame 1, for example, has its words at bytes 105 to 174 with alpha and at 70 to 139 without.
    EXPECT_EQ(planes.substr(f * kPixels * 3, kPixels * 2), words.substr(f * kPixels * 2, kPixels * 2)) << f;
  }
  // Without this, a tool that wrote the first frame three times would pass the comparisons above.
  EXPECT_NE(words.substr(0, kPixels * 2), words.substr(kPixels * 2, kPixels * 2)) << "the frames differ";
  // lvglbin: each frame a whole LVGL 9 image, its header first.
  const std::string bin = converted({"--frames", "-a", "-f", "lvglbin", kAnimation}, "anim.bin");
  // 12 bytes of header, 70 of words and 35 of alpha: 117 a frame, 351 in all.
  const std::size_t image = 12 + kPixels * 3;
  ASSERT_EQ(bin.size(), kFrames * image);
  for (std::size_t f = 0; f < kFrames; ++f) {
    EXPECT_EQ(bin[f * image], 0x19) << "frame " << f << "'s magic";
    EXPECT_EQ(bin.substr(f * image + 12, kPixels * 3), planes.substr(f * kPixels * 3, kPixels * 3)) << f;
  }
}

TEST_F(FramesTest, CArraysOfFramesCompileWarningFreeAndHoldTheRawFrames) {
  const std::string words = converted({"--frames", "-f", "raw565le", kAnimation}, "anim.raw");
  const std::string planes = converted({"--frames", "-a", "-f", "raw565le", kAnimation}, "anim-a.raw");
  std::string alpha;
  // The printing program writes the words of all frames before any alpha, while the raw file
  // alternates them, so the planes are gathered here into the program's order.
  for (std::size_t f = 0; f < kFrames; ++f) alpha += planes.substr(f * kPixels * 3 + kPixels * 2, kPixels);
  // The leading space comes from the program's " %lu" format, which puts one before each delay.
  const std::string delays = " 100 40 250";
  converted({"--frames", "-f", "c", kAnimation}, "spinner.h");
  EXPECT_EQ(printedBy("cc -std=c99", "spinner.h", "spinner", false), words + delays);
  EXPECT_EQ(printedBy("c++ -std=c++17 -x c++", "spinner.h", "spinner", false), words + delays);
  converted({"--frames", "-a", "-f", "c", kAnimation}, "sprite.h");
  EXPECT_EQ(printedBy("cc -std=c99", "sprite.h", "sprite", true), words + alpha + delays);
  EXPECT_EQ(printedBy("c++ -std=c++20 -x c++", "sprite.h", "sprite", true), words + alpha + delays);
  converted({"--frames", "-f", "cbe", kAnimation}, "spi.h");
  // Only the words have their bytes swapped; the delays are ordinary numbers and print the same.
  EXPECT_EQ(printedBy("cc -std=c99", "spi.h", "spi", false), swapPairs(words) + delays);
}

// The frames and their delays in program memory, as a single picture's words are.
TEST_F(FramesTest, CFramesOnAvrAreInFlashWithNoByteInRam) {
  converted({"--frames", "-a", "-f", "c", kAnimation}, "sprite.h");
  // The function has external linkage and takes its indices at run time, so the compiler must emit
  // it and keep the arrays it reads.
  writeFile(dir_.file("use.cpp"),
            "#include \"sprite.h\"\n"
            "unsigned long use(unsigned f, unsigned i);\n"
            "unsigned long use(unsigned f, unsigned i) {\n"
            "  return pgm_read_word(&sprite[f][i]) + pgm_read_byte(&sprite_alpha[f][i]) +\n"
            "         pgm_read_dword(&sprite_DELAYS_MS[f]);\n"
            "}\n");
  // The object is neither linked nor run, so its section table is all that is examined.
  const std::string command = "cd '" + dir_.path() +
                              "' && avr-g++ -mmcu=atmega2560 -Os -Wall -Wextra -Werror -c use.cpp -o use.o && "
                              "avr-objdump -h use.o > sections";
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (avr-g++: ./scripts/setup.sh --tests)";
  std::map<std::string, unsigned long> sizes;
  std::istringstream lines(readFile(dir_.file("sections")));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, name, size;
    // A section's row reads index, name, hexadecimal size. The heading and the flag lines also
    // split into words, but their second word does not start with a dot; without that check stoul
    // would throw on words such as "Size".
    if (fields >> index >> name >> size && name.starts_with('.')) sizes[name] = std::stoul(size, nullptr, 16);
  }
  // A section that is missing from the table reads as 0 through operator[], which is a pass here
  // and a failure on the next line.
  EXPECT_EQ(sizes[".data"], 0u);
  // 3 x 35 x 3 = 315 bytes of words and alpha, and 3 delays of 4 bytes: 327.
  EXPECT_EQ(sizes[".progmem.data"], kFrames * kPixels * 3 + kFrames * 4) << "words, alpha and delays";
}

TEST_F(FramesTest, PngAndBmpFramesAreFilesOfTheirOwnInAFolder) {
  const RunResult r = run({"--frames", "-o", "out", kAnimation});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* name : {"apng-small-000.png", "apng-small-001.png", "apng-small-002.png"}) {
    EXPECT_TRUE(exists(dir_.file(std::string("out/") + name))) << name;
  }
  // Numbering starts at 000, so a file 003 would be a fourth frame.
  EXPECT_FALSE(exists(dir_.file("out/apng-small-003.png")));
  EXPECT_FALSE(exists(dir_.file("out/apng-small.png")));
  // Each the frame's words, widened.
  const std::string words = converted({"--frames", "-f", "raw565le", kAnimation}, "anim.raw");
  const RunResult again = run({"-f", "raw565le", "out/apng-small-001.png", "again.raw"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  // The middle frame, 70 bytes from offset 70: reducing the widened pixels again must give back
  // the same words.
  EXPECT_EQ(readFile(dir_.file("again.raw")), words.substr(kPixels * 2, kPixels * 2));

  ASSERT_EQ(run({"--frames", "-f", "bmp", "-o", "bmps", kAnimation}).status, 0);
  EXPECT_TRUE(exists(dir_.file("bmps/apng-small-002.bmp")));
}

TEST_F(FramesTest, AStillPictureIsOneFrameOfTheSameBytes) {
  const std::string still = std::string(KORVANEL_TEST_DATA) + "/gif/x-trans.gif";
  // The two outputs have different base names, which a C file would show in its array names; the C
  // form is therefore searched for its lines below.
  for (const char* format : {"png", "raw565le", "lvglbin"}) {
    EXPECT_EQ(converted({"--frames", "-f", format, still}, std::string("framed.") + format),
              converted({"-f", format, still}, std::string("plain.") + format))
        << format;
  }
  const std::string c = converted({"--frames", "-f", "c", still}, "still.h");
  EXPECT_NE(c.find("#define still_FRAMES 1\n"), std::string::npos);
  EXPECT_NE(c.find("still_DELAYS_MS[still_FRAMES] = {0};"), std::string::npos) << "a still is shown for good";
}

struct Refusal {
  // Also the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<std::string> arguments;
  // 2 when the command line alone is enough to refuse, 1 when the input had to be read first.
  int status;
  const char* out;
  const char* cause;  // a part of the line on standard error; empty: nothing is asked of it
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// FramesTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FramesRefusalTest : public FramesTest, public testing::WithParamInterface<Refusal> {};

TEST_P(FramesRefusalTest, RefusedWithTheReason) {
  const Refusal& c = GetParam();
  std::vector<std::string> arguments = c.arguments;
  for (std::string& a : arguments) {
    // Only an argument that is exactly ANIM is replaced by the animation's path. The parameter is
    // const, hence the copy.
    if (a == "ANIM") a = kAnimation;
  }
  const RunResult r = run(arguments);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  if (*c.cause != '\0') {
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
  }
  // A case names one of these two outputs; checking both spares the table a field for it.
  EXPECT_FALSE(exists(dir_.file("out.png")));
  EXPECT_FALSE(exists(dir_.file("out.c")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FramesRefusalTest,
    testing::Values(
        // Only the file tells that it has frames: a failure of the run.
        Refusal{"OnePngForManyFrames",
                {"--frames", "ANIM", "out.png"},
                1,
                "GDI+ returned an error.\n",
                "the input has 3 frames and a png file holds one: with -o DIR"},
        Refusal{"Lvgl8",
                {"--frames", "-f", "lvgl8", "ANIM", "out.c"},
                2,
                "--frames writes LVGL 9's forms (-f lvgl for lv_animimg, lvglbin), not LVGL 8's (-f lvgl8 and "
                "lvgl8bin hold one picture)\n",
                ""},
        Refusal{"Compressed",
                {"--frames", "-f", "lvgl", "--compress", "rle", "ANIM", "out.c"},
                2,
                "--compress cannot be used with --frames: LVGL decompresses a compressed image whole for every "
                "draw, and an animation draws its frames over and over\n",
                ""},
        // 3 frames of 7 x 5 are 105 pixels.
        Refusal{"PixelsOfAllFrames",
                {"--frames", "--max-pixels", "104", "-f", "c", "ANIM", "out.c"},
                1,
                "Error: Out of memory.\n",
                "3 frames of 7x5 pixels are 105 pixels, above the limit of 104"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(FramesTest, ThePixelLimitHoldsEveryFrameExactly) {
  // 105 is the exact total of the three frames: the limit is inclusive, as the table's case with
  // 104 is refused.
  const RunResult r = run({"--frames", "--max-pixels", "105", "-f", "c", kAnimation, "out.c"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
}  // namespace korvanel::clitest
