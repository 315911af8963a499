// The outputs for devices through the real executable: raw RGB565 in both
// byte orders and C arrays, with and without alpha mode. Each is read back
// and compared with the pass run here, with the BMP output of the same input,
// and (for C) with what a program compiled from the array prints.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CliSupport.h"
#include "reduce/Dither.h"
#include "reduce/Image.h"

namespace korvanel::clitest {
namespace {

struct FixtureCase {
  const char* name;
  unsigned width;
  unsigned height;
  unsigned channels;  // 3: RGB, 4: RGBA with fully and partly transparent pixels
};
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

Pixels fixtureFor(const FixtureCase& c) {
  Pixels p{c.width, c.height, c.channels, {}};
  for (unsigned y = 0; y < c.height; ++y) {
    for (unsigned x = 0; x < c.width; ++x) {
      p.bytes.push_back(static_cast<std::uint8_t>((x * 41 + y * 67 + 3) % 256));
      p.bytes.push_back(static_cast<std::uint8_t>((x * 97 + y * 13 + 128) % 256));
      p.bytes.push_back(static_cast<std::uint8_t>(255 - (x * 29 + y * 53) % 256));
      if (c.channels == 4) p.bytes.push_back(static_cast<std::uint8_t>((x + y) % 3 == 0 ? 0 : (x * 7 + y * 31) % 256));
    }
  }
  return p;
}

// The pass over the input's colours (alpha left out), words top row first,
// and the source's alpha (255 where it has none).
struct Expected {
  std::string le;     // the words, low byte first
  std::string alpha;
};

Expected expectedFor(const Pixels& input, reduce::DitherMode mode = reduce::DitherMode::Classic) {
  reduce::Image24 working(static_cast<int>(input.width), static_cast<int>(input.height));
  Expected e;
  for (std::size_t i = 0; i < std::size_t{input.width} * input.height; ++i) {
    for (unsigned c = 0; c < 3; ++c) working.pixels[3 * i + c] = input.bytes[input.channels * i + c];
    e.alpha.push_back(static_cast<char>(input.channels == 4 ? input.bytes[4 * i + 3] : 255));
  }
  reduce::Image16 reduced(working.width, working.height);
  reduce::reduceToR5G6B5(mode, working, reduced);
  for (int y = 0; y < reduced.height; ++y) {
    for (int x = 0; x < reduced.width; ++x) {
      const unsigned word = reduced.pixels[y * reduced.stride / 2 + x];
      e.le += static_cast<char>(word & 0xFF);
      e.le += static_cast<char>(word >> 8);
    }
  }
  return e;
}

std::string swapPairs(const std::string& le) {
  std::string be = le;
  for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
  return be;
}

class DeviceFormatTest : public testing::TestWithParam<FixtureCase> {
 protected:
  void SetUp() override {
    input_ = fixtureFor(GetParam());
    ASSERT_TRUE(writePng(dir_.file("in.png"), input_));
  }

  // Converts in.png; the output's bytes, or a failure.
  std::string convert(const std::vector<std::string>& options, const std::string& output) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"in.png", output});
    const RunResult r = runKorvanel(arguments, inDirectory(dir_));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    return readFile(dir_.file(output));
  }

  // Compiles a program around the C file (included twice, as a header may be)
  // with the given compiler command and returns what it prints: its words low
  // byte first, then its alpha bytes.
  std::string printedBy(const std::string& compiler, const std::string& source, const std::string& name,
                        bool alpha) {
    const std::string program = std::string("#include <stdio.h>\n#include \"") + source + "\"\n#include \"" +
                                source + "\"\n"
                                "int main(void) {\n"
                                "  unsigned long i;\n"
                                "  const unsigned long n = (unsigned long)" + name + "_WIDTH * " + name + "_HEIGHT;\n"
                                "  for (i = 0; i < n; ++i) {\n"
                                "    putchar(" + name + "[i] & 0xFF);\n"
                                "    putchar(" + name + "[i] >> 8);\n"
                                "  }\n" +
                                (alpha ? "  for (i = 0; i < n; ++i) putchar(" + name + "_alpha[i]);\n" : "") +
                                "  return 0;\n"
                                "}\n";
    writeFile(dir_.file("print.c"), program);
    const std::string command = "cd '" + dir_.path() + "' && " + compiler +
                                " -Wall -Wextra -pedantic -Werror -o print print.c && ./print > printed";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile(dir_.file("printed"));
  }

  Pixels input_;
  TempDirectory dir_;
};

TEST_P(DeviceFormatTest, RawFilesHoldThePassWordsAsTheBmpDoes) {
  const Expected e = expectedFor(input_);
  const std::string le = convert({"-f", "raw565le"}, "out.raw");
  EXPECT_EQ(le, e.le);
  EXPECT_EQ(convert({"-f", "raw565be"}, "out-be.raw"), swapPairs(le));

  // The BMP's pixel rows, bottom row last again and the padding dropped.
  const Bmp bmp = readBmp(convert({"-f", "bmp"}, "out.bmp"));
  ASSERT_EQ(bmp.error, "");
  const std::string bytes = readFile(dir_.file("out.bmp"));
  const std::uint32_t offset = static_cast<std::uint8_t>(bytes[10]) | static_cast<std::uint8_t>(bytes[11]) << 8;
  const std::size_t row = (std::size_t{input_.width} * 2 + 3) / 4 * 4;
  ASSERT_EQ(bytes.size(), offset + row * input_.height);
  std::string rows;
  for (unsigned i = input_.height; i-- > 0;) rows += bytes.substr(offset + i * row, std::size_t{input_.width} * 2);
  EXPECT_EQ(le, rows);
}

TEST_P(DeviceFormatTest, AlphaModeAddsTheSourceAlphaAfterTheSameWords) {
  const Expected e = expectedFor(input_);
  EXPECT_EQ(convert({"-a", "-f", "raw565le"}, "out.raw"), e.le + e.alpha);
  EXPECT_EQ(convert({"-f", "raw565be", "-a"}, "out-be.raw"), swapPairs(e.le) + e.alpha);
}

// The threshold passes' words reach the device files as the passes wrote
// them, in alpha mode too.
TEST_P(DeviceFormatTest, ThresholdPassWordsInRawFilesWithAndWithoutAlpha) {
  for (const auto& [name, mode] :
       {std::pair{"ordered", reduce::DitherMode::Ordered}, std::pair{"blue-noise", reduce::DitherMode::BlueNoise}}) {
    const Expected e = expectedFor(input_, mode);
    EXPECT_EQ(convert({"-d", name, "-f", "raw565le"}, "out.raw"), e.le) << name;
    EXPECT_EQ(convert({"-d", name, "-f", "raw565be"}, "out-be.raw"), swapPairs(e.le)) << name;
    EXPECT_EQ(convert({"-d", name, "-a", "-f", "raw565le"}, "alpha.raw"), e.le + e.alpha) << name;
  }
}

TEST_P(DeviceFormatTest, CArraysCompileAndHoldTheRawWords) {
  const Expected e = expectedFor(input_);
  const std::string le = convert({"-f", "raw565le"}, "out.raw");
  // The name is made from the file's: "9-pic" gives img_9_pic.
  const std::string text = convert({"-f", "c"}, "9-pic.c");
  EXPECT_EQ(text.find(dir_.path()), std::string::npos) << "no path in the file";
  EXPECT_EQ(printedBy("cc -std=c99", "9-pic.c", "img_9_pic", false), le);
  EXPECT_EQ(printedBy("c++ -std=c++17 -x c++", "9-pic.c", "img_9_pic", false), le);
  // GNU C predefines "linux" on Linux: with plain cc (GNU dialect) the name must differ.
  convert({"-f", "c"}, "linux.h");
  EXPECT_EQ(printedBy("cc", "linux.h", "img_linux", false), le);
  // Swapped words: their bytes in memory are the big-endian words.
  convert({"-f", "cbe"}, "spi.h");
  EXPECT_EQ(printedBy("cc -std=c99", "spi.h", "spi", false), swapPairs(le));

  convert({"-a", "-f", "c"}, "sprite.h");
  EXPECT_EQ(printedBy("cc -std=c99", "sprite.h", "sprite", true), e.le + e.alpha);
  EXPECT_EQ(printedBy("c++ -std=c++17 -x c++", "sprite.h", "sprite", true), e.le + e.alpha);
  // The same input gives the same bytes, wherever the file goes.
  ASSERT_EQ(::mkdir(dir_.file("firmware").c_str(), 0755), 0);
  EXPECT_EQ(convert({"-f", "c"}, "firmware/9-pic.c"), text);
}

// On AVR the arrays are placed in program memory (flash), where Adafruit GFX's
// drawRGBBitmap and TFT_eSPI read them with pgm_read_word: in RAM (.data)
// those reads give other pixels. avr-g++ comes with scripts/setup.sh --tests.
TEST(CArrayOnAvr, ArraysAreInFlashWithNoByteInRam) {
  TempDirectory dir;
  ASSERT_TRUE(writePng(dir.file("in.png"), fixtureFor(FixtureCase{"", 7, 5, 4})));
  const RunResult r = runKorvanel({"-a", "-f", "c", "in.png", "sprite.h"}, inDirectory(dir));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  writeFile(dir.file("use.cpp"),
            "#include \"sprite.h\"\n#include \"sprite.h\"\n"
            "unsigned use(unsigned i);\n"
            "unsigned use(unsigned i) { return pgm_read_word(&sprite[i]) + pgm_read_byte(&sprite_alpha[i]); }\n");
  const std::string command = "cd '" + dir.path() +
                              "' && avr-g++ -mmcu=atmega2560 -Os -Wall -Wextra -Werror -c use.cpp -o use.o && "
                              "avr-objdump -h use.o > sections";
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (avr-g++: ./scripts/setup.sh --tests)";
  // "  1 .data  00000000  ..." : the size is the third field, in hex.
  std::map<std::string, unsigned long> sizes;
  std::istringstream lines(readFile(dir.file("sections")));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, name, size;
    if (fields >> index >> name >> size && name.starts_with('.')) sizes[name] = std::stoul(size, nullptr, 16);
  }
  EXPECT_EQ(sizes[".data"], 0u);
  EXPECT_EQ(sizes[".progmem.data"], 7u * 5 * 3) << "the words and the alpha bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DeviceFormatTest,
    testing::Values(FixtureCase{"OnePixel", 1, 1, 3}, FixtureCase{"OnePixelTransparent", 1, 1, 4},
                    FixtureCase{"OneColumn", 1, 9, 3}, FixtureCase{"OneRow", 9, 1, 4},
                    FixtureCase{"OddWidth", 7, 5, 3}, FixtureCase{"OddWidthTransparent", 33, 17, 4},
                    FixtureCase{"EvenWidthTransparent", 6, 4, 4}),
    [](const testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvanel::clitest
