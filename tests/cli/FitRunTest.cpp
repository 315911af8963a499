// -s/--size, --fit and --background through the real executable: refused
// values, sizes refused once the input's size is known, the output's size for
// every mode and format, the pad in opaque and alpha outputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace korvanel::clitest {
namespace {

// Opaque white, or white with full alpha, width x height.
Pixels whiteFixture(unsigned width, unsigned height, unsigned channels) {
  return Pixels{width, height, channels, std::vector<std::uint8_t>(std::size_t{width} * height * channels, 255)};
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> options;
  const char* message;  // a part of the line on standard output
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const RefusedCase kRefused[] = {
    {"ZeroSide", {"-s", "0x10"}, "Valid forms: WIDTHxHEIGHT, WIDTHx or xHEIGHT"},
    {"NoSeparator", {"-s", "10"}, "Valid forms"},
    {"SideTooLong", {"-s", "99999999x1"}, "each side 1 to 65535"},
    {"NoSides", {"-s", "x"}, "Valid forms"},
    {"Sign", {"-s", "+10x10"}, "Valid forms"},
    {"TwoSeparators", {"-s", "10x10x10"}, "Valid forms"},
    {"AbovePixelLimit", {"-s", "20000x20000"}, "more pixels than the limit"},
    {"UnknownFit", {"-s", "10x10", "--fit", "round"}, "Valid values: contain, cover, fill, inside, none, scale-down"},
    {"NoneWithOneSide", {"-s", "10x", "--fit", "none"}, "--fit none needs both sides of the size"},
    {"ScaleDownWithOneSide", {"-s", "x10", "--fit", "scale-down"}, "--fit scale-down needs both sides of the size"},
    {"ShortColour", {"-s", "10x10", "--background", "#12"}, "Valid forms: #RRGGBB or RRGGBB"},
    {"NotHex", {"-s", "10x10", "--background", "12345G"}, "Valid forms: #RRGGBB or RRGGBB"},
    {"FitWithoutSize", {"--fit", "cover"}, "--fit needs a size"},
    // Alpha mode keeps the transparency: without a pad the colour would change nothing.
    {"BackgroundInAlphaModeWithoutSize", {"-a", "--background", "#FFFFFF"}, "--background with -a needs a size"},
    {"NotHexWithoutSize", {"--background", "#FFFFFG"}, "Valid forms: #RRGGBB or RRGGBB"},
    // Every picture fitted to these sizes is wider than an LVGL 9 image can be.
    {"WiderThanLvgl",
     {"-s", "40000x10", "-f", "lvglbin"},
     "Invalid size \"40000x10\": -f lvglbin holds at most 32767 pixels wide and 65535 high"},
    {"WidthAloneWiderThanLvgl", {"-s", "32768x", "-f", "lvgl"}, "-f lvgl holds at most 32767 pixels wide"},
    {"FillWiderThanLvgl", {"-s", "32768x1", "--fit", "fill", "-f", "lvgl"}, "-f lvgl holds at most 32767"},
};

class FitRefused : public testing::TestWithParam<RefusedCase> {};

// Status 2 and the valid forms, before anything is read: the input does not
// even exist, which would otherwise be status 1.
TEST_P(FitRefused, AsCommandLineError) {
  TempDirectory dir;
  std::vector<std::string> args = GetParam().options;
  args.push_back(dir.file("missing.png"));
  args.push_back(dir.file("out.png"));
  const RunResult r = runKorvanel(args, inDirectory(dir));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find(GetParam().message), std::string::npos) << r.out;
  EXPECT_FALSE(exists(dir.file("out.png")));
}

INSTANTIATE_TEST_SUITE_P(Values, FitRefused, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

struct SizeCase {
  const char* name;
  std::vector<std::string> options;
  unsigned width, height;  // of the output, from a 64x48 input
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

const SizeCase kSizes[] = {
    {"Contain", {"-s", "20x10"}, 20, 10},
    {"Cover", {"-s", "20x10", "--fit", "cover"}, 20, 10},
    {"Fill", {"-s", "20x10", "--fit", "fill"}, 20, 10},
    {"Inside", {"-s", "20x10", "--fit", "inside"}, 13, 10},
    {"WidthOnly", {"-s", "32x"}, 32, 24},
    {"HeightOnly", {"-s", "x6"}, 8, 6},
    {"OneByOne", {"--size", "1x1", "--fit", "cover"}, 1, 1},
    {"Enlarged", {"-s", "320x240"}, 320, 240},
    {"OddEnlarged", {"-s", "321x", "-d", "accurate"}, 321, 241},
    {"NoneCropped", {"-s", "20x10", "--fit", "none"}, 20, 10},
    {"NonePadded", {"-s", "101x99", "--fit", "none"}, 101, 99},
    {"ScaleDownShrunk", {"-s", "20x10", "--fit", "scale-down"}, 20, 10},
    {"ScaleDownNotEnlarged", {"-s", "321x241", "--fit", "scale-down", "-d", "accurate"}, 321, 241},
};

class FitSizes : public testing::TestWithParam<SizeCase> {};

// Every format's output has the fitted size; the raw formats are exactly
// width * height words.
TEST_P(FitSizes, EveryFormatHasTheFittedSize) {
  TempDirectory dir;
  const SizeCase& c = GetParam();
  Pixels input{64, 48, 3, {}};
  for (unsigned i = 0; i < 64 * 48 * 3; ++i) input.bytes.push_back(static_cast<std::uint8_t>(i * 7));
  ASSERT_TRUE(writePng(dir.file("in.png"), input));
  for (const std::string format : {"png", "bmp", "raw565le", "raw565be"}) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-f", format, dir.file("in.png"), dir.file("out")});
    const RunResult r = runKorvanel(args, inDirectory(dir));
    ASSERT_EQ(r.status, 0) << format << ": " << r.out << r.err;
    if (format == "png") {
      const Pixels out = readPng(dir.file("out"));
      EXPECT_EQ(out.width, c.width);
      EXPECT_EQ(out.height, c.height);
    } else if (format == "bmp") {
      const Bmp out = readBmp(readFile(dir.file("out")));
      EXPECT_EQ(out.error, "");
      EXPECT_EQ(out.width, c.width);
      EXPECT_EQ(out.height, c.height);
    } else {
      EXPECT_EQ(readFile(dir.file("out")).size(), std::size_t{c.width} * c.height * 2) << format;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FitSizes, testing::ValuesIn(kSizes),
                         [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

struct KnownSizeCase {
  const char* name;
  unsigned width, height;  // of the input
  std::vector<std::string> options;
  const char* cause;        // of the refusal; null: it converts
  std::size_t outputBytes;  // of the conversion
};
void PrintTo(const KnownSizeCase& c, std::ostream* os) { *os << c.name; }

const KnownSizeCase kKnownSizes[] = {
    // One side given: the other follows the aspect, up to the largest side.
    {"HeightPastTheLargestSide",
     2,
     3000,
     {"-s", "44x"},
     "image of 2x3000 pixels fitted to a width of 44 would be 66000 pixels high, above the largest side of 65535 "
     "(give both sides of the size)",
     0},
    {"WidthPastTheLargestSide",
     3000,
     2,
     {"-s", "x44"},
     "image of 3000x2 pixels fitted to a height of 44 would be 66000 pixels wide, above the largest side of 65535 "
     "(give both sides of the size)",
     0},
    {"HeightUpToTheLargestSide", 2, 3000, {"-s", "43x", "-f", "raw565le"}, nullptr, 43 * 64500 * 2},
    // Sizes the command line cannot refuse: the fitted one, from the input's.
    {"HeightGivenWiderThanLvgl",
     1000,
     1,
     {"-s", "x40", "-f", "lvglbin"},
     "the fitted picture of 40000x40 pixels is too large: -f lvglbin holds at most 32767 pixels wide and 65535 high",
     0},
    {"HeightGivenWithinLvgl", 1000, 1, {"-s", "x32", "-f", "lvglbin"}, nullptr, 12 + 32000 * 32 * 2},
    {"InsideWiderThanLvgl",
     1000,
     1,
     {"-s", "40000x100", "--fit", "inside", "-f", "lvglbin"},
     "the fitted picture of 40000x40 pixels is too large: -f lvglbin holds at most 32767 pixels wide and 65535 high",
     0},
    {"InsideWithinLvgl", 1, 1000, {"-s", "40000x100", "--fit", "inside", "-f", "lvglbin"}, nullptr, 12 + 1 * 100 * 2},
};

class FitKnownSize : public testing::TestWithParam<KnownSizeCase> {};

// Refused once the input's header gives its size, before its pixels are
// read, with the cause naming the input; or converted at the size.
TEST_P(FitKnownSize, IsRefusedOrConverted) {
  TempDirectory dir;
  const KnownSizeCase& c = GetParam();
  ASSERT_TRUE(writePng(dir.file("in.png"), whiteFixture(c.width, c.height, 3)));
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"in.png", "out"});
  const RunResult r = runKorvanel(args, inDirectory(dir));
  if (c.cause == nullptr) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(dir.file("out")).size(), c.outputBytes);
    return;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "GDI+ returned an error.\n");
  EXPECT_EQ(r.err, std::string("Korvanel: in.png: ") + c.cause + "\n");
  EXPECT_FALSE(exists(dir.file("out")));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FitKnownSize, testing::ValuesIn(kKnownSizes),
                         [](const testing::TestParamInfo<KnownSizeCase>& info) { return info.param.name; });

// A wide white picture contained in a square: the rows above and below are
// the background (opaque) or transparent (alpha mode), the picture's white.
TEST(FitPad, BackgroundColourOrTransparent) {
  TempDirectory dir;
  ASSERT_TRUE(writePng(dir.file("opaque.png"), whiteFixture(40, 10, 3)));
  ASSERT_TRUE(writePng(dir.file("alpha.png"), whiteFixture(40, 10, 4)));
  // 40x10 in 16x16: the picture is 16x4, rows 6 to 9.
  const auto inPicture = [](std::size_t pixel) { return pixel / 16 >= 6 && pixel / 16 < 10; };

  RunResult r = runKorvanel({"-s", "16x16", "--background", "#FF0000", "-d", "none", "-f", "raw565le",
                             dir.file("opaque.png"), dir.file("opaque.raw")});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string words = readFile(dir.file("opaque.raw"));
  ASSERT_EQ(words.size(), 16u * 16 * 2);
  for (std::size_t i = 0; i < 256; ++i) {
    const unsigned word = static_cast<std::uint8_t>(words[2 * i]) | static_cast<std::uint8_t>(words[2 * i + 1]) << 8;
    EXPECT_EQ(word, inPicture(i) ? 0xFFFFu : 0xF800u) << i;
  }
  // Without '#', the same colour.
  r = runKorvanel({"-s", "16x16", "--background", "ff0000", "-d", "none", "-f", "raw565le", dir.file("opaque.png"),
                   dir.file("bare.raw")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(dir.file("bare.raw")), words);

  // Alpha mode, PNG: RGBA with a transparent pad.
  r = runKorvanel({"-a", "-s", "16x16", "--background", "#FF0000", dir.file("alpha.png"), dir.file("alpha.png.out")});
  ASSERT_EQ(r.status, 0) << r.out;
  const Pixels rgba = readPng(dir.file("alpha.png.out"));
  ASSERT_EQ(rgba.channels, 4u);
  ASSERT_EQ(rgba.width, 16u);
  ASSERT_EQ(rgba.height, 16u);
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(rgba.bytes[4 * i + 3], inPicture(i) ? 255 : 0) << i;

  // Alpha mode, raw words: the alpha plane follows the words.
  r = runKorvanel({"-a", "-s", "16x16", "-f", "raw565le", dir.file("alpha.png"), dir.file("alpha.raw")});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string planes = readFile(dir.file("alpha.raw"));
  ASSERT_EQ(planes.size(), 16u * 16 * 3);
  for (std::size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(static_cast<std::uint8_t>(planes[512 + i]), inPicture(i) ? 255 : 0) << i;
  }
}

// The raw565le words of a run, as numbers, top row first.
std::vector<unsigned> wordsOf(const std::string& bytes) {
  std::vector<unsigned> words;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    words.push_back(static_cast<std::uint8_t>(bytes[i]) | static_cast<std::uint8_t>(bytes[i + 1]) << 8);
  }
  return words;
}

// A 3x2 picture of 565 colours: red, green, blue over yellow, black, cyan.
Pixels primariesFixture() {
  return Pixels{3, 2, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 255, 255}};
}

struct PlacedCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<unsigned> words;  // of the output, top row first
};
void PrintTo(const PlacedCase& c, std::ostream* os) { *os << c.name; }

constexpr unsigned R = 0xF800, G = 0x07E0, B = 0x001F, Y = 0xFFE0, K = 0x0000, C = 0x07FF, W = 0xFFFF;

const PlacedCase kPlaced[] = {
    // 3x2 in 5x4: one column and one row of pad before, one after.
    {"NonePadsAround",
     {"-s", "5x4", "--fit", "none"},
     {W, W, W, W, W, /**/ W, R, G, B, W, /**/ W, Y, K, C, W, /**/ W, W, W, W, W}},
    // 3x2 in 4x3: the odd column and row of pad fall on the right and below.
    {"NoneOddPadRightAndBelow", {"-s", "4x3", "--fit", "none"}, {R, G, B, W, /**/ Y, K, C, W, /**/ W, W, W, W}},
    // 3x2 in 1x1: the centre column; of the two rows, the odd one cut is the lower.
    {"NoneCropsTheCentre", {"-s", "1x1", "--fit", "none"}, {G}},
    {"NoneCropsAndPads", {"-s", "2x4", "--fit", "none"}, {W, W, /**/ R, G, /**/ Y, K, /**/ W, W}},
    {"ScaleDownWithinTheSizeAsNone",
     {"-s", "5x4", "--fit", "scale-down"},
     {W, W, W, W, W, /**/ W, R, G, B, W, /**/ W, Y, K, C, W, /**/ W, W, W, W, W}},
};

class FitPlaced : public testing::TestWithParam<PlacedCase> {};

// At its own size the picture's pixels are taken as they are, not
// resampled: each 565 colour stays its word, in every dither mode.
TEST_P(FitPlaced, WholePixelsUnscaled) {
  TempDirectory dir;
  ASSERT_TRUE(writePng(dir.file("in.png"), primariesFixture()));
  for (const std::string dither : {"classic", "accurate", "none", "ordered", "blue-noise"}) {
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"--background", "#FFFFFF", "-d", dither, "-f", "raw565le", "in.png", "out.raw"});
    const RunResult r = runKorvanel(args, inDirectory(dir));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(wordsOf(readFile(dir.file("out.raw"))), GetParam().words) << dither;
  }
}

INSTANTIATE_TEST_SUITE_P(Placements, FitPlaced, testing::ValuesIn(kPlaced),
                         [](const testing::TestParamInfo<PlacedCase>& info) { return info.param.name; });

// Scale-down shrinks a larger picture exactly as contain does.
TEST(FitScaleDown, ShrinksALargerPictureAsContain) {
  TempDirectory dir;
  Pixels input{64, 48, 3, {}};
  for (unsigned i = 0; i < 64 * 48 * 3; ++i) input.bytes.push_back(static_cast<std::uint8_t>(i * 7));
  ASSERT_TRUE(writePng(dir.file("in.png"), input));
  ASSERT_EQ(runKorvanel({"-s", "30x30", "--fit", "scale-down", "in.png", "down.png"}, inDirectory(dir)).status, 0);
  ASSERT_EQ(runKorvanel({"-s", "30x30", "in.png", "contain.png"}, inDirectory(dir)).status, 0);
  EXPECT_EQ(readFile(dir.file("down.png")), readFile(dir.file("contain.png")));
}

// 2x2, straight alpha: a colour at alpha 0 and at 128, opaque blue, white
// at 64.
Pixels translucentFixture() {
  return Pixels{2, 2, 4, {200, 100, 50, 0, 200, 100, 50, 128, 0, 0, 255, 255, 255, 255, 255, 64}};
}

// Laid onto #204080 (32, 64, 128) in code values, then each channel to the
// nearest level (-d none): transparent (32, 64, 128): 4, 16, 16; half
// (116, 82, 89): 14, 20, 11; blue 0, 0, 31; white at 64 (88, 112, 160): 11, 28, 19.
constexpr unsigned kOnColour = 0x2210, kHalf = 0x728B, kBlue = 0x001F, kQuarterWhite = 0x5B93;

struct FlattenCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<unsigned> words;
};
void PrintTo(const FlattenCase& c, std::ostream* os) { *os << c.name; }

const FlattenCase kFlatten[] = {
    {"OnTheColour", {"--background", "#204080"}, {kOnColour, kHalf, kBlue, kQuarterWhite}},
    // Laid onto the colour before it is fitted; the pad is the same colour.
    {"FittedOnTheColour",
     {"--background", "204080", "-s", "4x2", "--fit", "none"},
     {kOnColour, kOnColour, kHalf, kOnColour, /**/ kOnColour, kBlue, kQuarterWhite, kOnColour}},
    // Without --background, the colours as stored, whatever their alpha: (200, 100, 50) is 24, 25, 6.
    {"WithoutBackgroundAsStored", {}, {0xC326, 0xC326, kBlue, 0xFFFF}},
};

class Flatten : public testing::TestWithParam<FlattenCase> {};

// The transparency laid onto the background in every output without alpha:
// the raw words, the BMP's words, and the PNG's colours, which pack to them.
TEST_P(Flatten, EveryOutputWithoutAlpha) {
  TempDirectory dir;
  ASSERT_TRUE(writePng(dir.file("in.png"), translucentFixture()));
  const std::vector<unsigned>& expected = GetParam().words;
  for (const std::string format : {"raw565le", "bmp", "png"}) {
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"-d", "none", "-f", format, "in.png", "out"});
    const RunResult r = runKorvanel(args, inDirectory(dir));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<unsigned> words;
    if (format == "raw565le") {
      words = wordsOf(readFile(dir.file("out")));
    } else if (format == "bmp") {
      const Bmp bmp = readBmp(readFile(dir.file("out")));
      ASSERT_EQ(bmp.error, "");
      words.assign(bmp.words.begin(), bmp.words.end());
    } else {
      const Pixels png = readPng(dir.file("out"));
      ASSERT_EQ(png.channels, 3u);
      for (std::size_t i = 0; i + 2 < png.bytes.size(); i += 3) {
        words.push_back((png.bytes[i] * 31u / 255) << 11 | (png.bytes[i + 1] * 63u / 255) << 5 |
                        png.bytes[i + 2] * 31u / 255);
      }
    }
    EXPECT_EQ(words, expected) << format;
  }
}

INSTANTIATE_TEST_SUITE_P(Backgrounds, Flatten, testing::ValuesIn(kFlatten),
                         [](const testing::TestParamInfo<FlattenCase>& info) { return info.param.name; });

// In alpha mode --background leaves the transparency alone: the picture's
// alpha as stored, the pad transparent.
TEST(Flatten, AlphaModeKeepsTheTransparency) {
  TempDirectory dir;
  ASSERT_TRUE(writePng(dir.file("in.png"), translucentFixture()));
  const RunResult r =
      runKorvanel({"-a", "-s", "4x2", "--fit", "none", "--background", "#204080", "in.png", "out.png"}, inDirectory(dir));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Pixels out = readPng(dir.file("out.png"));
  ASSERT_EQ(out.channels, 4u);
  ASSERT_EQ(out.width, 4u);
  std::vector<unsigned> alpha;
  for (std::size_t i = 3; i < out.bytes.size(); i += 4) alpha.push_back(out.bytes[i]);
  EXPECT_EQ(alpha, (std::vector<unsigned>{0, 0, 128, 0, /**/ 0, 255, 64, 0}));
}

// #202020 as one word: the nearest levels 4, 8, 4.
constexpr unsigned kDarkGrey = 0x2104;

class OneWordBackground : public testing::TestWithParam<const char*> {};

// The bars of a contained picture are one word in every mode: today's
// classic and accurate passes dithered them into a pattern, and carried
// their error into the picture.
TEST_P(OneWordBackground, BarsAroundAFittedPicture) {
  TempDirectory dir;
  Pixels input{40, 10, 3, {}};
  for (unsigned i = 0; i < 40 * 10 * 3; ++i) input.bytes.push_back(static_cast<std::uint8_t>(i * 13));
  ASSERT_TRUE(writePng(dir.file("in.png"), input));
  const RunResult r = runKorvanel(
      {"-s", "16x16", "--background", "#202020", "-d", GetParam(), "-f", "raw565le", "in.png", "out.raw"},
      inDirectory(dir));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<unsigned> words = wordsOf(readFile(dir.file("out.raw")));
  ASSERT_EQ(words.size(), 256u);
  // 40x10 in 16x16: the picture is rows 6 to 9.
  for (std::size_t i = 0; i < 256; ++i) {
    if (i / 16 < 6 || i / 16 >= 10) {
      EXPECT_EQ(words[i], kDarkGrey) << i;
    }
  }
}

// The transparent parts of a picture laid onto a colour are that one word in
// every mode, at its own size and fitted: an 8x8 icon, transparent but for an
// opaque 4x4 square of a colour that dithers.
TEST_P(OneWordBackground, TransparencyLaidOntoTheColour) {
  TempDirectory dir;
  Pixels icon{8, 8, 4, std::vector<std::uint8_t>(8 * 8 * 4, 0)};
  const auto inSquare = [](long x, long y) { return x >= 2 && x < 6 && y >= 2 && y < 6; };
  for (std::size_t i = 0; i < 64; ++i) {
    if (!inSquare(static_cast<long>(i % 8), static_cast<long>(i / 8))) continue;
    icon.bytes[4 * i] = 100, icon.bytes[4 * i + 1] = 150, icon.bytes[4 * i + 2] = 77, icon.bytes[4 * i + 3] = 255;
  }
  ASSERT_TRUE(writePng(dir.file("icon.png"), icon));
  for (const bool fitted : {false, true}) {
    std::vector<std::string> args = {"--background", "#202020", "-d", GetParam(), "-f", "raw565le"};
    if (fitted) args.insert(args.end(), {"-s", "12x10", "--fit", "none"});
    args.insert(args.end(), {"icon.png", "out.raw"});
    const RunResult r = runKorvanel(args, inDirectory(dir));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<unsigned> words = wordsOf(readFile(dir.file("out.raw")));
    const long width = fitted ? 12 : 8;
    ASSERT_EQ(words.size(), fitted ? 120u : 64u);
    for (long i = 0; i < static_cast<long>(words.size()); ++i) {
      // Fitted: the icon at columns 2 to 9, rows 1 to 8.
      if (!inSquare(i % width - (fitted ? 2 : 0), i / width - (fitted ? 1 : 0))) {
        EXPECT_EQ(words[static_cast<std::size_t>(i)], kDarkGrey) << (fitted ? "fitted " : "") << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, OneWordBackground,
                         testing::Values("classic", "accurate", "none", "ordered", "blue-noise"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace korvanel::clitest
