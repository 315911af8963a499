// The lvgl8 and lvgl8bin outputs drawn by LVGL 8.3.11 itself, built with each
// LV_COLOR_16_SWAP setting: each case converts a fixture, builds a program
// around the C file (as C99, C++11 or C++17) or around the path of the binary
// file, links it with the headless LVGL 8 of that setting (lv_conf.h,
// render.c), and compares every pixel the display shows with the words of -f
// raw565le: the image where it stands, the background around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "../support/LvglScene.h"

namespace korvanel::clitest {
namespace {

// LVGL 8's blend of a TRUE_COLOR_ALPHA pixel over the display: map_normal
// (src/draw/sw/lv_draw_sw_blend.c, MAP_NORMAL_MASK_PX) takes the pixel's
// alpha as its mask: 0 leaves the background, LV_OPA_COVER (255) takes the
// image's word, and any other calls lv_color_mix (src/misc/lv_color.h, 16-bit
// depth, LV_COLOR_MIX_ROUND_OFS 0, on the unswapped words): the alpha rounded
// to 5 bits ((a + 4) >> 3), every field moving that many 32nds of the way
// from the background towards the image, rounded down, the fields spread
// apart in one 32-bit value.
std::uint16_t lvgl8Mix(std::uint16_t image, std::uint16_t background, unsigned alpha) {
  if (alpha == 255) return image;
  if (alpha == 0) return background;
  const std::uint32_t mix = (alpha + 4) >> 3;
  const std::uint32_t bg = (background | (std::uint32_t{background} << 16)) & 0x7E0F81F;
  const std::uint32_t fg = (image | (std::uint32_t{image} << 16)) & 0x7E0F81F;
  const std::uint32_t result = ((((fg - bg) * mix) >> 5) + bg) & 0x7E0F81F;
  return static_cast<std::uint16_t>((result >> 16) | result);
}

// The display as it should look (the render's layout: width, height, then
// the words, little-endian): the words, mixed by the alpha when given, at
// the image's place, the background elsewhere.
std::string expectedDisplay(const std::string& rawLe, const std::string& alpha) {
  const auto le16 = [](unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  std::string display = le16(kDisplayWidth) + le16(kDisplayHeight);
  for (unsigned y = 0; y < kDisplayHeight; ++y) {
    for (unsigned x = 0; x < kDisplayWidth; ++x) {
      std::uint16_t word = kBackground;
      if (x >= kLeft && x < kLeft + kImageWidth && y >= kTop && y < kTop + kImageHeight) {
        const std::size_t i = (y - kTop) * kImageWidth + (x - kLeft);
        word = static_cast<std::uint16_t>(static_cast<std::uint8_t>(rawLe[2 * i]) |
                                          static_cast<std::uint8_t>(rawLe[2 * i + 1]) << 8);
        if (!alpha.empty()) word = lvgl8Mix(word, kBackground, static_cast<std::uint8_t>(alpha[i]));
      }
      display += le16(word);
    }
  }
  return display;
}

enum class Source { kCFile, kBinFile };

struct RenderCase {
  const char* name;
  Source source;
  bool alpha;
  bool swap;  // LV_COLOR_16_SWAP of the LVGL build; a binary file is then made with --swap
  // For a C file: the compiler and the way it finds LVGL's header.
  const char* compiler;
};
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class Lvgl8RenderTest : public testing::TestWithParam<RenderCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(writePng(dir_.file("in.png"), sceneImage())); }

  std::string convert(const std::vector<std::string>& options, const std::string& output) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"in.png", output});
    const RunResult r = runKorvanel(arguments, inDirectory(dir_));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return readFile(dir_.file(output));
  }

  // The words and the alpha plane (empty without -a) the image holds.
  std::pair<std::string, std::string> planes(bool alpha) {
    std::vector<std::string> options{"-f", "raw565le"};
    if (alpha) options.push_back("-a");
    const std::string raw = convert(options, "pic.raw");
    EXPECT_EQ(raw.size(), kImageWidth * kImageHeight * (alpha ? 3u : 2u));
    const std::size_t wordBytes = kImageWidth * kImageHeight * 2;
    return {raw.substr(0, wordBytes), raw.size() > wordBytes ? raw.substr(wordBytes) : ""};
  }

  // Builds a program that draws src (a C expression) with the image file (if
  // any) compiled in, against the LVGL 8 built with that LV_COLOR_16_SWAP,
  // runs it and returns what the display showed; empty when the program could
  // not be built or run.
  std::string render(const std::string& src, const std::string& imageFile, const std::string& compiler, bool swap) {
    const std::string program =
        "#include \"lvgl.h\"\n"
        "#include \"render.h\"\n" +
        std::string(imageFile.empty() ? "" : "LV_IMG_DECLARE(pic);\n") +
        "int main(void) {\n"
        "  return korvanel_render(" +
        src + ", " + std::to_string(kDisplayWidth) + ", " + std::to_string(kDisplayHeight) + ", " +
        std::to_string(kLeft) + ", " + std::to_string(kTop) + ", " + std::to_string(kBackground) +
        ", \"display\");\n"
        "}\n";
    writeFile(dir_.file("main.c"), program);
    const std::string lvgl = std::string(" -DLV_CONF_INCLUDE_SIMPLE -DLV_COLOR_16_SWAP=") + (swap ? "1" : "0") +
                             " -I'" + KORVANEL_LVGL8_CONF_DIR + "' -I'" + KORVANEL_LVGL8_ROOT + "' -I'" +
                             KORVANEL_LVGL8_ROOT + "/lvgl'";
    std::string command = "cd '" + dir_.path() + "' && cc -std=c99 -c main.c" + lvgl;
    if (!imageFile.empty()) {
      // The image file as a project compiles it, warnings as errors.
      command += " && " + compiler + " -Wall -Wextra -pedantic -Werror -c " + imageFile + " -o pic.o" + lvgl;
    }
    command += " && c++ -o render main.o" + std::string(imageFile.empty() ? "" : " pic.o") + " '" +
               (swap ? KORVANEL_LVGL8_LIBRARY_SWAP1 : KORVANEL_LVGL8_LIBRARY_SWAP0) + "' -lm && ./render";
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << command;
      return {};
    }
    return readFile(dir_.file("display"));
  }

  // LVGL's stdio driver, letter A, no folder of its own: "A:" and the path.
  std::string binSource(const std::string& name) { return "\"A:" + dir_.file(name) + "\""; }

  TempDirectory dir_;
};

TEST_P(Lvgl8RenderTest, EveryPixelIsOurWordOrLvglsMixOfIt) {
  const RenderCase& c = GetParam();
  const auto [words, alpha] = planes(c.alpha);
  const std::string expected = expectedDisplay(words, alpha);

  std::vector<std::string> options;
  if (c.alpha) options.push_back("-a");
  std::string shown;
  if (c.source == Source::kCFile) {
    options.insert(options.end(), {"-f", "lvgl8"});
    convert(options, "pic.c");
    shown = render("&pic", "pic.c", c.compiler, c.swap);
  } else {
    options.insert(options.end(), {"-f", "lvgl8bin"});
    if (c.swap) options.push_back("--swap");
    const std::string bin = convert(options, "pic.bin");
    ASSERT_EQ(bin.size(), 4 + kImageWidth * kImageHeight * (c.alpha ? 3u : 2u));
    shown = render(binSource("pic.bin"), "", "", c.swap);
  }
  EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, Lvgl8RenderTest,
    testing::Values(RenderCase{"PlainCAsC99", Source::kCFile, false, false, "cc -std=c99"},
                    RenderCase{"PlainCAsC99Swapped", Source::kCFile, false, true, "cc -std=c99"},
                    RenderCase{"AlphaCAsC99", Source::kCFile, true, false, "cc -std=c99"},
                    RenderCase{"AlphaCAsC99Swapped", Source::kCFile, true, true, "cc -std=c99"},
                    RenderCase{"PlainCAsCpp11Swapped", Source::kCFile, false, true, "c++ -x c++ -std=c++11"},
                    RenderCase{"AlphaCAsCpp11", Source::kCFile, true, false, "c++ -x c++ -std=c++11"},
                    RenderCase{"PlainCAsCpp17", Source::kCFile, false, false,
                               "c++ -x c++ -std=c++17 -DLV_LVGL_H_INCLUDE_SIMPLE"},
                    RenderCase{"AlphaCAsCpp17Swapped", Source::kCFile, true, true, "c++ -x c++ -std=c++17"},
                    RenderCase{"PlainBinFile", Source::kBinFile, false, false, ""},
                    RenderCase{"PlainBinFileSwapped", Source::kBinFile, false, true, ""},
                    RenderCase{"AlphaBinFile", Source::kBinFile, true, false, ""},
                    RenderCase{"AlphaBinFileSwapped", Source::kBinFile, true, true, ""}),
    [](const testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// The comparison bites in both builds: a binary file of the other byte order
// (with --swap for the plain build, without it for the swapped one) is drawn
// with its words' bytes exchanged and must not pass it.
TEST_F(Lvgl8RenderTest, BinaryFilesOfTheOtherByteOrderFailTheComparison) {
  for (const bool alpha : {false, true}) {
    const auto [words, alphaPlane] = planes(alpha);
    std::string swappedWords = words;
    for (std::size_t i = 0; i + 1 < swappedWords.size(); i += 2) std::swap(swappedWords[i], swappedWords[i + 1]);
    ASSERT_NE(swappedWords, words) << "the fixture needs words whose two bytes differ";
    for (const bool swap : {false, true}) {
      std::vector<std::string> options{"-f", "lvgl8bin"};
      if (alpha) options.push_back("-a");
      if (!swap) options.push_back("--swap");
      convert(options, "pic.bin");
      const std::string shown = render(binSource("pic.bin"), "", "", swap);
      ASSERT_FALSE(shown.empty());
      EXPECT_NE(shown, expectedDisplay(words, alphaPlane)) << "alpha " << alpha << ", LV_COLOR_16_SWAP " << swap;
    }
  }
}

// And the C file's choice matters: its other block compiled under a project's
// setting (the test forcing the #if) draws the wrong words.
TEST_F(Lvgl8RenderTest, TheCFilesOtherByteOrderFailsTheComparison) {
  const auto [words, alpha] = planes(false);
  std::string file = convert({"-f", "lvgl8"}, "pic.c");
  const std::string choice = "#if LV_COLOR_16_SWAP == 0\n";
  const std::size_t at = file.find(choice);
  ASSERT_NE(at, std::string::npos);
  for (const bool swap : {false, true}) {
    writeFile(dir_.file("wrong.c"),
              file.substr(0, at) + (swap ? "#if 1\n" : "#if 0\n") + file.substr(at + choice.size()));
    const std::string shown = render("&pic", "wrong.c", "cc -std=c99", swap);
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown, expectedDisplay(words, alpha)) << "LV_COLOR_16_SWAP " << swap;
  }
}

}  // namespace
}  // namespace korvanel::clitest
