// Whole conversions through the real executable and the real imaging
// platform. The output is decoded independently (libpng, BMP fields read at
// their offsets) and compared with the reduction pass run here on the same
// input pixels.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "CliSupport.h"
#include "reduce/Dither.h"
#include "reduce/Image.h"

namespace korvanel::clitest {
namespace {

// Tiny fixtures, written with libpng into each test's directory. Both carry
// the extremes 0 and 255 in every channel, so the pass clamps somewhere.
Pixels rgbFixture() {
  Pixels p{7, 5, 3, {}};
  for (unsigned y = 0; y < p.height; ++y) {
    for (unsigned x = 0; x < p.width; ++x) {
      p.bytes.push_back(static_cast<std::uint8_t>((x * 41 + y * 67) % 256));
      p.bytes.push_back(static_cast<std::uint8_t>((x * 97 + y * 13 + 128) % 256));
      p.bytes.push_back(static_cast<std::uint8_t>(255 - (x * 29 + y * 53) % 256));
    }
  }
  const std::uint8_t corners[] = {255, 255, 255, 0, 0, 0, 254, 253, 252};
  std::copy(std::begin(corners), std::end(corners), p.bytes.begin());
  return p;
}

Pixels rgbaFixture() {
  Pixels p{33, 17, 4, {}};
  for (unsigned y = 0; y < p.height; ++y) {
    for (unsigned x = 0; x < p.width; ++x) {
      p.bytes.push_back(static_cast<std::uint8_t>((x * 23 + y * 71) % 256));
      p.bytes.push_back(static_cast<std::uint8_t>((x * 5 + y * 11) * 3 % 256));
      p.bytes.push_back(static_cast<std::uint8_t>(255 - (x * y * 7) % 256));
      p.bytes.push_back(static_cast<std::uint8_t>((x * 7 + y * 31) % 256));
    }
  }
  // Fully transparent, fully opaque and almost transparent pixels up front.
  const std::uint8_t corners[] = {255, 255, 255, 0, 0, 0, 0, 255, 250, 5, 128, 1};
  std::copy(std::begin(corners), std::end(corners), p.bytes.begin());
  return p;
}

// The result the tool must reach: the pass over the input's colours. A source
// with alpha is read as its colour channels, the alpha left out.
struct Expected {
  std::vector<std::uint16_t> words;     // top row first, width per row
  std::vector<std::uint8_t> working;    // RGB after the pass
  std::vector<std::uint8_t> alpha;      // the source's, 255 where it has none
};

Expected expectedFor(const Pixels& input, reduce::DitherMode mode = reduce::DitherMode::Classic) {
  reduce::Image24 working(static_cast<int>(input.width), static_cast<int>(input.height));
  Expected e;
  for (std::size_t i = 0; i < std::size_t{input.width} * input.height; ++i) {
    for (unsigned c = 0; c < 3; ++c) working.pixels[3 * i + c] = input.bytes[input.channels * i + c];
    e.alpha.push_back(input.channels == 4 ? input.bytes[4 * i + 3] : 255);
  }
  reduce::Image16 reduced(working.width, working.height);
  reduce::reduceToR5G6B5(mode, working, reduced);
  for (int y = 0; y < reduced.height; ++y)
    for (int x = 0; x < reduced.width; ++x) e.words.push_back(reduced.pixels[y * reduced.stride / 2 + x]);
  e.working.assign(working.pixels.get(), working.pixels.get() + std::size_t{input.width} * input.height * 3);
  return e;
}

// The smallest 8-bit value that packs back to field k: ceil(k * 255 / max).
int expand(unsigned k, unsigned max) { return static_cast<int>((k * 255 + max - 1) / max); }

// An 8-bit RGB PNG holding the words, each field expanded.
void expectPngHoldsWords(const Pixels& png, const std::vector<std::uint16_t>& words) {
  ASSERT_EQ(png.channels, 3u) << "expected an RGB PNG";
  ASSERT_EQ(png.bytes.size(), words.size() * 3);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const unsigned w = words[i];
    EXPECT_EQ(png.bytes[3 * i], expand(w >> 11, 31)) << "red of pixel " << i;
    EXPECT_EQ(png.bytes[3 * i + 1], expand((w >> 5) & 63, 63)) << "green of pixel " << i;
    EXPECT_EQ(png.bytes[3 * i + 2], expand(w & 31, 31)) << "blue of pixel " << i;
  }
}

void expectRgbaMatches(const Pixels& rgba, const Expected& e) {
  ASSERT_EQ(rgba.channels, 4u) << "expected RGBA";
  ASSERT_EQ(rgba.bytes.size(), e.alpha.size() * 4);
  for (std::size_t i = 0; i < e.alpha.size(); ++i) {
    for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(rgba.bytes[4 * i + c], e.working[3 * i + c]) << "pixel " << i;
    EXPECT_EQ(rgba.bytes[4 * i + 3], e.alpha[i]) << "alpha of pixel " << i;
  }
}

class ConversionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(writePng(dir_.file("rgb.png"), rgbFixture()));
    ASSERT_TRUE(writePng(dir_.file("rgba.png"), rgbaFixture()));
  }

  RunResult run(const std::vector<std::string>& arguments) { return runKorvanel(arguments, inDirectory(dir_)); }

  // A failed run: its one message, one cause line naming the file on standard
  // error, and the directory exactly as before.
  void expectFailure(const std::vector<std::string>& arguments, const std::string& message,
                     const std::string& file) {
    const std::vector<std::string> before = dir_.names();
    const RunResult r = run(arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, message + "\n");
    EXPECT_TRUE(isCauseLine(r.err, file)) << r.err;
    EXPECT_EQ(dir_.names(), before);
  }

  TempDirectory dir_;
};

struct ModeCase {
  const char* name;
  const char* input;  // rgb.png or rgba.png
  bool alpha;
  bool bmp;
  const char* output;
  const char* dither = nullptr;  // -d's value, none given when null
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ConversionModeTest : public ConversionTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(ConversionModeTest, OutputHoldsThePassResult) {
  const ModeCase& c = GetParam();
  std::vector<std::string> arguments{c.input, c.output};
  if (c.alpha) arguments.push_back("-a");
  if (c.bmp) arguments.insert(arguments.end(), {"-f", "bmp"});
  reduce::DitherMode mode = reduce::DitherMode::Classic;
  if (c.dither != nullptr) {
    arguments.insert(arguments.end(), {"-d", c.dither});
    const std::string d = c.dither;
    mode = d == "accurate"     ? reduce::DitherMode::Accurate
           : d == "none"       ? reduce::DitherMode::None
           : d == "ordered"    ? reduce::DitherMode::Ordered
           : d == "blue-noise" ? reduce::DitherMode::BlueNoise
                               : reduce::DitherMode::Classic;
  }
  const RunResult r = run(arguments);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::vector<std::string> names{"rgb.png", "rgba.png", c.output};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(dir_.names(), names);

  const Expected e = expectedFor(std::string(c.input) == "rgb.png" ? rgbFixture() : rgbaFixture(), mode);
  const std::string bytes = readFile(dir_.file(c.output));
  if (c.bmp) {
    const Bmp bmp = readBmp(bytes);
    ASSERT_EQ(bmp.error, "");
    EXPECT_TRUE(bmp.bottomUp);
    if (c.alpha) {
      EXPECT_EQ(bmp.bitCount, 32u);
      expectRgbaMatches(bmp.rgba, e);
    } else {
      EXPECT_EQ(bmp.bitCount, 16u);
      EXPECT_EQ(bmp.compression, 3u);  // BI_BITFIELDS
      EXPECT_EQ(bmp.words, e.words);
    }
  } else {
    ASSERT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1A\n");  // whatever the output's name says
    const Pixels png = readPng(dir_.file(c.output));
    ASSERT_NE(png.width, 0u) << "libpng could not read the output";
    if (c.alpha) {
      expectRgbaMatches(png, e);
    } else {
      expectPngHoldsWords(png, e.words);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ConversionModeTest,
    testing::Values(ModeCase{"Png", "rgb.png", false, false, "out.png"},
                    ModeCase{"Bmp", "rgb.png", false, true, "out.bmp"},
                    ModeCase{"AlphaPng", "rgba.png", true, false, "out.png"},
                    ModeCase{"AlphaBmp", "rgba.png", true, true, "out.bmp"},
                    ModeCase{"PngFromRgba", "rgba.png", false, false, "out.png"},
                    ModeCase{"BmpFromRgba", "rgba.png", false, true, "out.bmp"},
                    ModeCase{"AlphaPngFromOpaque", "rgb.png", true, false, "out.png"},
                    ModeCase{"AlphaBmpFromOpaque", "rgb.png", true, true, "out.bmp"},
                    ModeCase{"PngNamedBmp", "rgb.png", false, false, "out.bmp"},
                    ModeCase{"ClassicByName", "rgb.png", false, false, "out.png", "classic"},
                    ModeCase{"AccuratePng", "rgb.png", false, false, "out.png", "accurate"},
                    ModeCase{"AccurateBmp", "rgba.png", false, true, "out.bmp", "accurate"},
                    ModeCase{"AccurateAlphaPng", "rgba.png", true, false, "out.png", "accurate"},
                    ModeCase{"AccurateAlphaBmp", "rgba.png", true, true, "out.bmp", "accurate"},
                    ModeCase{"NonePng", "rgb.png", false, false, "out.png", "none"},
                    ModeCase{"NoneAlphaPng", "rgba.png", true, false, "out.png", "none"},
                    ModeCase{"NoneAlphaBmp", "rgba.png", true, true, "out.bmp", "none"},
                    ModeCase{"OrderedPng", "rgb.png", false, false, "out.png", "ordered"},
                    ModeCase{"OrderedBmp", "rgba.png", false, true, "out.bmp", "ordered"},
                    ModeCase{"OrderedAlphaPng", "rgba.png", true, false, "out.png", "ordered"},
                    ModeCase{"OrderedAlphaBmp", "rgba.png", true, true, "out.bmp", "ordered"},
                    ModeCase{"BlueNoisePng", "rgb.png", false, false, "out.png", "blue-noise"},
                    ModeCase{"BlueNoiseAlphaPng", "rgba.png", true, false, "out.png", "blue-noise"},
                    ModeCase{"BlueNoiseAlphaBmp", "rgba.png", true, true, "out.bmp", "blue-noise"}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// Smooth gradients in every channel (and in alpha), where a pass that moves a
// stored level shows at once.
Pixels gradients(unsigned channels) {
  Pixels image{96, 64, channels, {}};
  for (unsigned y = 0; y < image.height; ++y) {
    for (unsigned x = 0; x < image.width; ++x) {
      image.bytes.push_back(static_cast<std::uint8_t>(x * 255 / 95));
      image.bytes.push_back(static_cast<std::uint8_t>(y * 255 / 63));
      image.bytes.push_back(static_cast<std::uint8_t>((x + y) * 255 / 158));
      if (channels == 4) image.bytes.push_back(static_cast<std::uint8_t>(255 - y * 2));
    }
  }
  return image;
}

// Every diffusing or nearest pass leaves a picture that a second conversion in
// the same mode keeps as it is: each pixel already is a stored level and
// carries no error. Classic in alpha mode is the exception by its written
// rule: its output keeps the working colours as the pass left them (each pixel
// plus the errors it received), not the levels. The threshold passes (ordered,
// blue-noise) take a stored level as its word.
TEST_F(ConversionTest, ConvertingAnOutputAgainChangesNothing) {
  ASSERT_TRUE(writePng(dir_.file("gradient.png"), gradients(3)));
  ASSERT_TRUE(writePng(dir_.file("gradient-alpha.png"), gradients(4)));
  for (const char* dither : {"classic", "none", "accurate", "ordered", "blue-noise"}) {
    for (const bool alpha : {false, true}) {
      if (alpha && std::string(dither) == "classic") continue;
      SCOPED_TRACE(std::string(dither) + (alpha ? " alpha" : ""));
      const std::string source = alpha ? "gradient-alpha.png" : "gradient.png";
      std::vector<std::string> once{source, "once.png", "-d", dither};
      std::vector<std::string> twice{"once.png", "twice.png", "-d", dither};
      if (alpha) {
        once.push_back("-a");
        twice.push_back("-a");
      }
      ASSERT_EQ(run(once).status, 0);
      ASSERT_EQ(run(twice).status, 0);
      const std::string first = readFile(dir_.file("once.png"));
      EXPECT_FALSE(first.empty());
      EXPECT_EQ(readFile(dir_.file("twice.png")), first);
    }
  }
}

TEST_F(ConversionTest, MissingInput) {
  expectFailure({"missing.png", "out.png"}, "Error: File not found.", "missing.png");
  expectFailure({"-a", "missing.png", "out.bmp", "-f", "bmp"}, "Error: File not found.", "missing.png");
}

TEST_F(ConversionTest, UnwritableOutput) {
  ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0755), 0);
  expectFailure({"rgb.png", "folder"}, "Error: Could not write to file.", "folder");
  expectFailure({"rgb.png", "folder/", "-f", "bmp"}, "Error: Could not write to file.", "folder/");
  expectFailure({"rgb.png", "no-such-folder/out.png"}, "Error: Could not write to file.", "no-such-folder/out.png");
  expectFailure({"-a", "rgba.png", "no-such-folder/out.bmp", "-f", "bmp"}, "Error: Could not write to file.",
                "no-such-folder/out.bmp");
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"folder", "rgb.png", "rgba.png"}));
}

TEST_F(ConversionTest, CorruptInput) {
  const std::string png = readFile(dir_.file("rgb.png"));
  writeFile(dir_.file("text.png"), "this is no image at all, only text\n");
  writeFile(dir_.file("empty.png"), "");
  writeFile(dir_.file("cut.png"), png.substr(0, png.size() / 2));
  for (const char* input : {"text.png", "empty.png", "cut.png"}) {
    SCOPED_TRACE(input);
    expectFailure({input, "out.png"}, "GDI+ returned an error.", input);
  }
}

TEST_F(ConversionTest, FileConvertedIntoItself) {
  const Expected e = expectedFor(rgbFixture());
  writeFile(dir_.file("a.png"), readFile(dir_.file("rgb.png")));
  const RunResult r = run({"a.png", "a.png"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  expectPngHoldsWords(readPng(dir_.file("a.png")), e.words);

  // Alpha mode opens the source a second time while writing over it.
  const Expected ea = expectedFor(rgbaFixture());
  writeFile(dir_.file("b.png"), readFile(dir_.file("rgba.png")));
  const RunResult ra = run({"-a", "b.png", "b.png"});
  ASSERT_EQ(ra.status, 0) << ra.out;
  expectRgbaMatches(readPng(dir_.file("b.png")), ea);
}

// A write that fails part-way (files limited to 64 bytes) leaves the input
// whole, and no partial file behind.
TEST_F(ConversionTest, FailedConversionIntoItselfKeepsTheInput) {
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "alpha" : "plain");
    const std::string original = readFile(dir_.file("rgba.png"));
    RunOptions options = inDirectory(dir_);
    options.fileSizeLimit = 64;
    std::vector<std::string> arguments{"rgba.png", "rgba.png"};
    if (alpha) arguments.push_back("-a");
    const RunResult r = runKorvanel(arguments, options);
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    EXPECT_TRUE(isCauseLine(r.err, "rgba.png")) << r.err;
    EXPECT_EQ(readFile(dir_.file("rgba.png")), original);
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"rgb.png", "rgba.png"}));
  }
}

// File names are bytes: one that is no valid UTF-8, under the C locale, is
// opened and created exactly as given.
TEST_F(ConversionTest, NonUtf8FileNames) {
  const std::string input = "caf\xE9.png";
  const std::string output = "\xE9t\xE9.bmp";
  writeFile(dir_.file(input), readFile(dir_.file("rgb.png")));
  const RunResult r = run({input, output, "-f", "bmp"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::vector<std::string> names{input, output, "rgb.png", "rgba.png"};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(dir_.names(), names);
  const Bmp bmp = readBmp(readFile(dir_.file(output)));
  ASSERT_EQ(bmp.error, "");
  EXPECT_EQ(bmp.words, expectedFor(rgbFixture()).words);

  // A missing one is reported like any other.
  expectFailure({"\xFFnone.png", "x.png"}, "Error: File not found.", "\xFFnone.png");
}

// The tool's own 16-bit output converts to the very same words again, in
// either format and across formats.
TEST_F(ConversionTest, OwnOutputIsAFixedPoint) {
  const std::vector<std::uint16_t> words = expectedFor(rgbaFixture()).words;
  ASSERT_EQ(run({"rgba.png", "one.png"}).status, 0);
  ASSERT_EQ(run({"rgba.png", "one.bmp", "-f", "bmp"}).status, 0);
  ASSERT_EQ(run({"one.png", "two.png"}).status, 0);
  ASSERT_EQ(run({"one.bmp", "two.bmp", "-f", "bmp"}).status, 0);
  ASSERT_EQ(run({"one.png", "cross.bmp", "-f", "bmp"}).status, 0);
  ASSERT_EQ(run({"one.bmp", "cross.png"}).status, 0);

  expectPngHoldsWords(readPng(dir_.file("one.png")), words);
  expectPngHoldsWords(readPng(dir_.file("two.png")), words);
  expectPngHoldsWords(readPng(dir_.file("cross.png")), words);
  for (const char* name : {"one.bmp", "two.bmp", "cross.bmp"}) {
    const Bmp bmp = readBmp(readFile(dir_.file(name)));
    EXPECT_EQ(bmp.error, "") << name;
    EXPECT_EQ(bmp.words, words) << name;
  }
}

}  // namespace
}  // namespace korvanel::clitest
