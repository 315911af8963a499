// The lvgl and lvglbin outputs drawn by LVGL 9.5.0 itself: each case converts
// a fixture, builds a program around the C file (as C99, C++17 or C++20) or
// around the path of the binary file, links it with the headless LVGL built
// for the tests (lv_conf.h, render.c), and compares every pixel the display
// shows with the words of -f raw565le: the image where it stands, the
// background around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "../support/LvglScene.h"

namespace korvanel::clitest {
namespace {

// Rows of one colour and one alpha but for their first pixel: runs for RLE
// and repeats for LZ4, between literal pixels.
Pixels flatFixture() {
  Pixels p{kImageWidth, kImageHeight, 4, {}};
  constexpr std::uint8_t kAlpha[] = {0, 255, 128, 1, 77};
  for (unsigned y = 0; y < kImageHeight; ++y) {
    for (unsigned x = 0; x < kImageWidth; ++x) {
      const bool first = x == 0;
      p.bytes.push_back(static_cast<std::uint8_t>(first ? 200 : y * 50));
      p.bytes.push_back(static_cast<std::uint8_t>(first ? 10 : 255 - y * 40));
      p.bytes.push_back(static_cast<std::uint8_t>(first ? 90 : y * 30 + 20));
      p.bytes.push_back(first ? 200 : kAlpha[y]);
    }
  }
  return p;
}

// LVGL's premultiplication of a 16-bit colour (lv_color16_premultiply,
// src/misc/lv_color.c): alpha 255 keeps it, 0 makes it black, any other
// multiplies each field by the alpha and drops 8 bits (LV_OPA_MIX2).
std::uint16_t lvglPremultiply(std::uint16_t word, unsigned alpha) {
  if (alpha == 255) return word;
  if (alpha == 0) return 0;
  const unsigned red = (word >> 11) * alpha >> 8;
  const unsigned green = ((word >> 5) & 0x3F) * alpha >> 8;
  const unsigned blue = (word & 0x1F) * alpha >> 8;
  return static_cast<std::uint16_t>(red << 11 | green << 5 | blue);
}

// LVGL's blend of an RGB565 image pixel over an RGB565 pixel with an 8-bit
// alpha, written out from lv_color_16_16_mix (src/misc/lv_color.c), which the
// RGB565 blender (src/draw/sw/blend/lv_draw_sw_blend_to_rgb565.c,
// rgb565_image_blend) calls with the RGB565A8 alpha plane as its mask: 255
// and 0 take one colour whole; otherwise the alpha is rounded to 5 bits
// ((a + 4) >> 3) and every field moves that many 32nds of the way from the
// background towards the image, rounded down, the fields spread apart in one
// 32-bit value.
std::uint16_t lvglMix(std::uint16_t image, std::uint16_t background, unsigned alpha) {
  if (alpha == 255) return image;
  if (alpha == 0 || image == background) return background;
  const std::uint32_t mix = (alpha + 4) >> 3;
  const std::uint32_t bg = (background | (std::uint32_t{background} << 16)) & 0x7E0F81F;
  const std::uint32_t fg = (image | (std::uint32_t{image} << 16)) & 0x7E0F81F;
  const std::uint32_t result = ((((fg - bg) * mix) >> 5) + bg) & 0x7E0F81F;
  return static_cast<std::uint16_t>((result >> 16) | result);
}

// The display as it should look: the words (mixed by the alpha, when given)
// at the image's place, the background elsewhere. Same layout as the render's
// output: width, height, then the words, little-endian.
std::string expectedDisplay(const std::string& rawLe, const std::string& alpha, bool premultiplied = false) {
  const auto le16 = [](unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  std::string display = le16(kDisplayWidth) + le16(kDisplayHeight);
  for (unsigned y = 0; y < kDisplayHeight; ++y) {
    for (unsigned x = 0; x < kDisplayWidth; ++x) {
      std::uint16_t word = kBackground;
      if (x >= kLeft && x < kLeft + kImageWidth && y >= kTop && y < kTop + kImageHeight) {
        const std::size_t i = (y - kTop) * kImageWidth + (x - kLeft);
        word = static_cast<std::uint16_t>(static_cast<std::uint8_t>(rawLe[2 * i]) |
                                          static_cast<std::uint8_t>(rawLe[2 * i + 1]) << 8);
        if (!alpha.empty()) {
          const auto a = static_cast<std::uint8_t>(alpha[i]);
          // LVGL 9.5's software renderer blends RGB565A8 words as straight
          // colour, the PREMULTIPLIED flag or not: premultiplied words are
          // mixed as they are stored.
          word = lvglMix(premultiplied ? lvglPremultiply(word, a) : word, kBackground, a);
        }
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
  // For a C file: the compiler and the way it finds LVGL's header.
  const char* compiler;
  // The options of the LVGL output (--swap, --compress, ...), and whether
  // the data is then compressed; the fixture with flat rows.
  std::vector<std::string> options = {};
  bool compressed = false;
  bool flat = false;
};
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class LvglRenderTest : public testing::TestWithParam<RenderCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(writePng(dir_.file("in.png"), sceneImage())); }

  std::string convert(const std::vector<std::string>& options, const std::string& output) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"in.png", output});
    const RunResult r = runKorvanel(arguments, inDirectory(dir_));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return readFile(dir_.file(output));
  }

  // The compiler's options for a file that includes lvgl.h: the LVGL that
  // loads binary images whole into RAM (ramLoad) or LVGL's default one.
  static std::string lvglOptions(bool ramLoad) {
    return std::string(" -DLV_CONF_INCLUDE_SIMPLE -DLV_BIN_DECODER_RAM_LOAD=") + (ramLoad ? "1" : "0") + " -I'" +
           KORVANEL_LVGL_CONF_DIR + "' -I'" + KORVANEL_LVGL_ROOT + "' -I'" + KORVANEL_LVGL_ROOT + "/lvgl'";
  }

  // Builds a program that draws src (a C expression) with the image file (if
  // any) compiled in, runs it and returns what the display showed; empty when
  // the program could not be built or run.
  std::string render(const std::string& src, const std::string& imageFile, const std::string& compiler,
                     bool ramLoad = false) {
    const std::string program =
        "#include \"lvgl.h\"\n"
        "#include \"render.h\"\n" +
        std::string(imageFile.empty() ? "" : "LV_IMAGE_DECLARE(pic);\n") +
        "int main(void) {\n"
        "  return korvanel_render(" + src + ", " + std::to_string(kDisplayWidth) + ", " +
        std::to_string(kDisplayHeight) + ", " + std::to_string(kLeft) + ", " + std::to_string(kTop) + ", " +
        std::to_string(kBackground) + ", \"display\");\n"
        "}\n";
    writeFile(dir_.file("main.c"), program);
    const std::string lvgl = lvglOptions(ramLoad);
    std::string command = "cd '" + dir_.path() + "' && cc -std=c99 -c main.c" + lvgl;
    if (!imageFile.empty()) {
      // The image file as a project compiles it, warnings as errors.
      command += " && " + compiler + " -Wall -Wextra -pedantic -Werror -c " + imageFile + " -o pic.o" + lvgl;
    }
    command += " && c++ -o render main.o" + std::string(imageFile.empty() ? "" : " pic.o") + " '" +
               (ramLoad ? KORVANEL_LVGL_RAM_LIBRARY : KORVANEL_LVGL_LIBRARY) + "' -lm && ./render";
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << command;
      return {};
    }
    return readFile(dir_.file("display"));
  }

  TempDirectory dir_;
};

TEST_P(LvglRenderTest, EveryPixelIsOurWordOrLvglsMixOfIt) {
  const RenderCase& c = GetParam();
  if (c.flat) {
    ASSERT_TRUE(writePng(dir_.file("in.png"), flatFixture()));
  }
  const auto given = [&c](const char* option) {
    return std::find(c.options.begin(), c.options.end(), option) != c.options.end();
  };
  const bool premultiplied = given("--premultiply");
  // Compressed images are read only by the LVGL that loads them whole.
  const bool ramLoad = given("--compress");
  const std::vector<std::string> alpha = c.alpha ? std::vector<std::string>{"-a"} : std::vector<std::string>{};
  std::vector<std::string> raw = alpha;
  raw.insert(raw.end(), {"-f", "raw565le"});
  const std::string planes = convert(raw, "pic.raw");
  ASSERT_EQ(planes.size(), kImageWidth * kImageHeight * (c.alpha ? 3u : 2u));
  const std::string words = planes.substr(0, kImageWidth * kImageHeight * 2);
  const std::string expected = expectedDisplay(words, c.alpha ? planes.substr(words.size()) : "", premultiplied);

  std::vector<std::string> options = alpha;
  options.insert(options.end(), c.options.begin(), c.options.end());
  std::string shown;
  if (c.source == Source::kCFile) {
    options.insert(options.end(), {"-f", "lvgl"});
    const std::string file = convert(options, "pic.c");
    EXPECT_EQ(file.find("LV_IMAGE_FLAGS_COMPRESSED") != std::string::npos, c.compressed);
    shown = render("&pic", "pic.c", c.compiler, ramLoad);
  } else {
    options.insert(options.end(), {"-f", "lvglbin"});
    const std::string file = convert(options, "pic.bin");
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ((file[2] & 0x08) != 0, c.compressed) << "the flags' COMPRESSED bit";
    // LVGL's stdio driver, letter A, no folder of its own: "A:" and the path.
    shown = render("\"A:" + dir_.file("pic.bin") + "\"", "", "", ramLoad);
  }
  EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, LvglRenderTest,
    testing::Values(
        RenderCase{"PlainCAsC99", Source::kCFile, false, "cc -std=c99"},
        RenderCase{"AlphaCAsC99", Source::kCFile, true, "cc -std=c99"},
        RenderCase{"PlainCAsCpp17", Source::kCFile, false, "c++ -x c++ -std=c++17"},
        RenderCase{"AlphaCAsCpp20", Source::kCFile, true, "c++ -x c++ -std=c++20 -DLV_LVGL_H_INCLUDE_SIMPLE"},
        RenderCase{"SwappedCAsC99", Source::kCFile, false, "cc -std=c99", {"--swap"}},
        RenderCase{"SwappedCAsCpp17", Source::kCFile, false, "c++ -x c++ -std=c++17", {"--swap"}},
        RenderCase{"SwappedBinFile", Source::kBinFile, false, "", {"--swap"}},
        RenderCase{"RleCAsC99", Source::kCFile, false, "cc -std=c99", {"--compress", "rle"}, true, true},
        RenderCase{
            "RleAlphaCAsCpp17", Source::kCFile, true, "c++ -x c++ -std=c++17", {"--compress", "rle"}, true, true},
        RenderCase{"RleBinFile", Source::kBinFile, false, "", {"--compress", "rle"}, true, true},
        RenderCase{"RleAlphaBinFile", Source::kBinFile, true, "", {"--compress", "rle"}, true, true},
        RenderCase{"RleSwappedBinFile", Source::kBinFile, false, "", {"--compress", "rle", "--swap"}, true, true},
        RenderCase{"Lz4AlphaCAsC99", Source::kCFile, true, "cc -std=c99", {"--compress", "lz4"}, true, true},
        RenderCase{"Lz4CAsCpp20", Source::kCFile, false, "c++ -x c++ -std=c++20", {"--compress", "lz4"}, true, true},
        RenderCase{"Lz4BinFile", Source::kBinFile, false, "", {"--compress", "lz4"}, true, true},
        RenderCase{"Lz4AlphaBinFile", Source::kBinFile, true, "", {"--compress", "lz4"}, true, true},
        // Nothing to gain: written uncompressed, and drawn so.
        RenderCase{"RleNotSmallerBinFile", Source::kBinFile, true, "", {"--compress", "rle"}},
        RenderCase{"Lz4NotSmallerCAsC99", Source::kCFile, false, "cc -std=c99", {"--compress", "lz4"}},
        RenderCase{"StrideAlign8CAsC99", Source::kCFile, true, "cc -std=c99", {"--stride-align", "8"}},
        RenderCase{"StrideAlign64BinFile", Source::kBinFile, true, "", {"--stride-align", "64"}},
        RenderCase{"StrideAlign4SwappedCAsCpp17",
                   Source::kCFile,
                   false,
                   "c++ -x c++ -std=c++17",
                   {"--stride-align", "4", "--swap"}},
        RenderCase{"StrideAlign16RleBinFile",
                   Source::kBinFile,
                   true,
                   "",
                   {"--stride-align", "16", "--compress", "rle"},
                   true,
                   true},
        RenderCase{"PremultipliedCAsC99", Source::kCFile, true, "cc -std=c99", {"--premultiply"}},
        RenderCase{"PremultipliedBinFile", Source::kBinFile, true, "", {"--premultiply"}},
        RenderCase{"PremultipliedRleCAsCpp20",
                   Source::kCFile,
                   true,
                   "c++ -x c++ -std=c++20",
                   {"--premultiply", "--compress", "rle"},
                   true,
                   true},
        RenderCase{"PremultipliedLz4StrideAlign32BinFile",
                   Source::kBinFile,
                   true,
                   "",
                   {"--premultiply", "--compress", "lz4", "--stride-align", "32"},
                   true,
                   true},
        RenderCase{"PlainBinFile", Source::kBinFile, false, ""},
        RenderCase{"AlphaBinFile", Source::kBinFile, true, ""}),
    [](const testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// The comparison bites: the same words high byte first under an RGB565
// header (a file made with the wrong byte order) must not pass it, nor the
// words low byte first under RGB565_SWAPPED's.
TEST_F(LvglRenderTest, WordsInTheWrongByteOrderFailTheComparison) {
  const std::string words = convert({"-f", "raw565le"}, "pic.raw");
  const std::string bin = convert({"-f", "lvglbin"}, "good.bin");
  std::string swapped = words;
  for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  ASSERT_NE(swapped, words) << "the fixture needs words whose two bytes differ";
  writeFile(dir_.file("pic.bin"), bin.substr(0, 12) + swapped);
  const std::string shown = render("\"A:" + dir_.file("pic.bin") + "\"", "", "");
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown, expectedDisplay(words, ""));

  const std::string swappedBin = convert({"-f", "lvglbin", "--swap"}, "swapped.bin");
  ASSERT_EQ(swappedBin.substr(12), swapped);
  writeFile(dir_.file("pic.bin"), swappedBin.substr(0, 12) + words);
  const std::string unswapped = render("\"A:" + dir_.file("pic.bin") + "\"", "", "");
  ASSERT_FALSE(unswapped.empty());
  EXPECT_NE(unswapped, expectedDisplay(words, ""));
}

// Each header field the options set is read: a compressed file with the flag
// cleared, an aligned one with the stride of unpadded rows, and premultiplied
// words taken for straight ones all fail the comparison.
TEST_F(LvglRenderTest, HeadersThatMisdescribeTheDataFailTheComparison) {
  ASSERT_TRUE(writePng(dir_.file("in.png"), flatFixture()));
  const std::string planes = convert({"-a", "-f", "raw565le"}, "pic.raw");
  const std::string words = planes.substr(0, kImageWidth * kImageHeight * 2);
  const std::string alpha = planes.substr(words.size());
  const std::string expected = expectedDisplay(words, alpha);
  const auto shownFor = [&](std::string bin) {
    writeFile(dir_.file("pic.bin"), bin);
    return render("\"A:" + dir_.file("pic.bin") + "\"", "", "", true);
  };

  std::string compressed = convert({"-a", "-f", "lvglbin", "--compress", "rle"}, "rle.bin");
  ASSERT_EQ(shownFor(compressed), expected);
  compressed[2] = static_cast<char>(compressed[2] & ~0x08);
  EXPECT_NE(shownFor(compressed), expected);

  std::string aligned = convert({"-a", "-f", "lvglbin", "--stride-align", "8"}, "aligned.bin");
  ASSERT_EQ(aligned[8], 16) << "rows of 7 words padded to 16 bytes";
  ASSERT_EQ(shownFor(aligned), expected);
  aligned[8] = static_cast<char>(kImageWidth * 2);
  EXPECT_NE(shownFor(aligned), expected);

  const std::string premultiplied = convert({"-a", "-f", "lvglbin", "--premultiply"}, "premultiplied.bin");
  ASSERT_EQ(shownFor(premultiplied), expectedDisplay(words, alpha, true));
  EXPECT_NE(shownFor(premultiplied), expected);
}

// LVGL's default decoder, which reads binary images a few rows at a time,
// reads no compressed one: the C file stops its build with the reason, and
// the binary file leaves the screen as it was.
TEST_F(LvglRenderTest, CompressedImagesNeedLvglToLoadThemWhole) {
  ASSERT_TRUE(writePng(dir_.file("in.png"), flatFixture()));
  convert({"-f", "lvgl", "--compress", "rle"}, "pic.c");
  const std::string command = "cd '" + dir_.path() + "' && cc -std=c99 -c pic.c -o pic.o" + lvglOptions(false) +
                              " 2> errors.txt";
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_NE(readFile(dir_.file("errors.txt")).find("LV_BIN_DECODER_RAM_LOAD 1"), std::string::npos);

  convert({"-f", "lvglbin", "--compress", "rle"}, "pic.bin");
  const std::string shown = render("\"A:" + dir_.file("pic.bin") + "\"", "", "", false);
  ASSERT_FALSE(shown.empty());
  const std::string nothing(kImageWidth * kImageHeight * 2, '\0');
  EXPECT_EQ(shown, expectedDisplay(nothing, std::string(kImageWidth * kImageHeight, '\0')));
}

// Every frame of --frames -f lvgl, each descriptor of pic_frames drawn by
// LVGL as lv_animimg draws the frame it shows (an image widget with that
// source), equals the frame's words of --frames -f raw565le mixed by its
// alpha; played by lv_animimg, each frame shows in its share of the loop;
// the file compiles warning-free as C99, C++17 and C++20.
TEST_F(LvglRenderTest, EveryFrameOfAnAnimationIsOurWords) {
  const std::string animation = std::string(KORVANEL_TEST_DATA) + "/frames/apng-small.png";
  constexpr unsigned kFrames = 3;
  const std::size_t pixels = kImageWidth * kImageHeight;
  const RunResult raw = runKorvanel({"--frames", "-a", "-f", "raw565le", animation, "pic.raw"}, inDirectory(dir_));
  ASSERT_EQ(raw.status, 0) << raw.out << raw.err;
  const std::string planes = readFile(dir_.file("pic.raw"));
  ASSERT_EQ(planes.size(), pixels * 3 * kFrames);
  const RunResult c = runKorvanel({"--frames", "-a", "-f", "lvgl", animation, "pic.c"}, inDirectory(dir_));
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  const std::string file = readFile(dir_.file("pic.c"));
  EXPECT_NE(file.find("#define pic_FRAMES 3\n#define pic_DURATION_MS 390\n"), std::string::npos);

  const std::string lvgl = lvglOptions(false);
  for (const char* compiler : {"cc -std=c99", "c++ -x c++ -std=c++17", "c++ -x c++ -std=c++20"}) {
    const std::string command =
        "cd '" + dir_.path() + "' && " + compiler + " -Wall -Wextra -pedantic -Werror -c pic.c -o pic.o" + lvgl;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  writeFile(dir_.file("main.c"),
            "#include <stdlib.h>\n"
            "#include \"lvgl.h\"\n"
            "#include \"render.h\"\n"
            "extern const lv_image_dsc_t * const pic_frames[];\n"
            "int main(int argc, char ** argv) {\n"
            "  if(argc != 2) return 2;\n"
            "  return korvanel_render(pic_frames[atoi(argv[1])], " +
                std::to_string(kDisplayWidth) + ", " + std::to_string(kDisplayHeight) + ", " + std::to_string(kLeft) +
                ", " + std::to_string(kTop) + ", " + std::to_string(kBackground) +
                ", \"display\");\n"
                "}\n");
  const std::string build = "cd '" + dir_.path() + "' && cc -std=c99 -c main.c" + lvgl +
                            " && cc -std=c99 -c pic.c -o pic.o" + lvgl + " && c++ -o render main.o pic.o '" +
                            KORVANEL_LVGL_LIBRARY + "' -lm";
  ASSERT_EQ(std::system(build.c_str()), 0) << build;
  std::string previous;
  for (unsigned k = 0; k < kFrames; ++k) {
    const std::string run = "cd '" + dir_.path() + "' && ./render " + std::to_string(k);
    ASSERT_EQ(std::system(run.c_str()), 0) << run;
    const std::string frame = planes.substr(k * pixels * 3, pixels * 3);
    const std::string shown = readFile(dir_.file("display"));
    EXPECT_EQ(shown, expectedDisplay(frame.substr(0, pixels * 2), frame.substr(pixels * 2))) << "frame " << k;
    EXPECT_NE(shown, previous) << "frame " << k << " shows another frame's pixels";
    previous = shown;
  }

  // The array as lv_animimg takes it, played: lv_animimg_set_src(obj, (const
  // void **) pic_frames, pic_FRAMES) over pic_DURATION_MS, LVGL's clock moved
  // to the middle of each frame's share of the loop, and round again.
  writeFile(dir_.file("play.c"),
            "#include <stdlib.h>\n"
            "#include \"lvgl.h\"\n"
            "#include \"render.h\"\n"
            "extern const lv_image_dsc_t * const pic_frames[];\n"
            "int main(int argc, char ** argv) {\n"
            "  if(argc != 2) return 2;\n"
            "  return korvanel_render_animation((const void * const *)pic_frames, " +
                std::to_string(kFrames) + ", 390, (uint32_t)atoi(argv[1]), " + std::to_string(kDisplayWidth) + ", " +
                std::to_string(kDisplayHeight) + ", " + std::to_string(kLeft) + ", " + std::to_string(kTop) + ", " +
                std::to_string(kBackground) +
                ", \"display\");\n"
                "}\n");
  const std::string buildPlay = "cd '" + dir_.path() + "' && cc -std=c99 -c play.c" + lvgl +
                                " && c++ -o play play.o pic.o '" + KORVANEL_LVGL_LIBRARY + "' -lm";
  ASSERT_EQ(std::system(buildPlay.c_str()), 0) << buildPlay;
  for (unsigned shown = 0; shown < 2 * kFrames; ++shown) {
    const unsigned k = shown % kFrames;
    const unsigned at = 390 * (shown / kFrames) + (2 * k + 1) * 390 / (2 * kFrames);
    const std::string run = "cd '" + dir_.path() + "' && ./play " + std::to_string(at);
    ASSERT_EQ(std::system(run.c_str()), 0) << run;
    const std::string frame = planes.substr(k * pixels * 3, pixels * 3);
    EXPECT_EQ(readFile(dir_.file("display")), expectedDisplay(frame.substr(0, pixels * 2), frame.substr(pixels * 2)))
        << "at " << at << " ms lv_animimg shows another frame than " << k;
  }
}

}  // namespace
}  // namespace korvanel::clitest
