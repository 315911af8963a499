// The real executable's command line as a black box: usage text, parser
// messages and exit statuses, in more than one locale. None of these runs
// reaches the imaging platform.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "CliSupport.h"
#include "cli/CommandLine.h"
#include "text/ArgumentText.h"

namespace korvanel::clitest {
namespace {

// Compared as a whole with what the program prints, so the blanks left at the ends of wrapped
// lines count as much as the words. The same string is the expected output in the table below, in
// the -h test and in the README test: a change to an option's help has to be made here and in the
// README's block together, and LayoutOfTheText holds a few pieces of it again. The text ends in
// two newlines, which are part of the comparison.
const std::string kUsage =
    "Korvanel - reduces images to 16-bit R5G6B5 with Floyd-Steinberg error diffusion\n"
    "Converts an image file from 24bpp (R8G8B8) or 32bpp (A8R8G8B8) color depth to a 16bpp (R5G6B5) png or bmp.\n"
    "Usage: Korvanel [options] infile outfile\n"
    "       Korvanel [options] -o DIR infile...\n"
    "Options:\n"
    "  -h [ --help ]                  Show this message.\n"
    "  --version                      Show the version.\n"
    "  -a [ --alpha ]                 Enable alpha processing. In this mode, output \n"
    "                                 files will be saved as A8R8G8B8, but RGB \n"
    "                                 colours will still be dithered and reduced to \n"
    "                                 16bpp. Alpha channel does not undergo \n"
    "                                 processing. Source image MUST be A8R8G8B8 \n"
    "                                 format.\n"
    "  -f [ --format ] arg (=png)     Select output format.  Valid values: bmp, png,\n"
    "                                 raw565le, raw565be, c, cbe, lvgl, lvglbin, \n"
    "                                 lvgl8, lvgl8bin\n"
    "  -d [ --dither ] arg (=classic) Select dithering.  Valid values: accurate, \n"
    "                                 blue-noise, classic, none, ordered (blue-noise\n"
    "                                 and ordered: fixed patterns, pixels that do \n"
    "                                 not change keep their words, for animations)\n"
    "  -s [ --size ] arg              Fit the picture to WIDTHxHEIGHT pixels before \n"
    "                                 the reduction (320x240; 320x or x240 keep the \n"
    "                                 aspect from one side).  Resampled in linear \n"
    "                                 light.\n"
    "  --fit arg (=contain)           How the picture meets the size.  Valid values:\n"
    "                                 contain (padded), cover (cropped around the \n"
    "                                 centre), fill (stretched), inside (no padding,\n"
    "                                 at most the size), none (its own size, \n"
    "                                 centred, padded or cropped), scale-down (as \n"
    "                                 contain, never enlarged)\n"
    "  --background COLOUR            #RRGGBB or RRGGBB: the picture's transparency \n"
    "                                 is laid onto this colour, as a browser shows \n"
    "                                 it on a page of that colour, and -s pads with \n"
    "                                 it (without it: colours as stored, black \n"
    "                                 padding).  In alpha mode the transparency is \n"
    "                                 kept and the padding is transparent.\n"
    "  --orient MODE                  auto: turn the picture upright as the file \n"
    "                                 states (EXIF orientation: JPEG, PNG, WebP, \n"
    "                                 TIFF; HEIC and AVIF: irot and imir; JPEG XL's \n"
    "                                 header); none (the default): the rows as \n"
    "                                 stored.\n"
    "  --rotate DEGREES               Turn the picture clockwise after --orient, for\n"
    "                                 a panel mounted turned.  Valid values: 90, \n"
    "                                 180, 270 (-s then names the size of the turned\n"
    "                                 picture).\n"
    "  --flip AXIS                    Mirror the picture after --rotate.  Valid \n"
    "                                 values: h (left and right), v (top and bottom)\n"
    "  --profile PROFILE              srgb: convert the colours from the profile the\n"
    "                                 file carries (ICC in JPEG, PNG, WebP, TIFF; \n"
    "                                 PNG's gAMA and cHRM) to sRGB, as panels and \n"
    "                                 LVGL show them; FILE.icc: to that RGB display \n"
    "                                 profile instead; ignore (the default): the \n"
    "                                 colours as stored.\n"
    "  -o [ --output-dir ] DIR        Convert every file name given into folder DIR \n"
    "                                 (created if missing), each output named after \n"
    "                                 its input with the format's extension.\n"
    "  --files-from LIST              With -o, also convert the files named in LIST,\n"
    "                                 one per line (- reads standard input; at most \n"
    "                                 1000000 names, 64 MiB).\n"
    "  -0 [ --null ]                  With --files-from, names end with a NUL byte \n"
    "                                 instead (as find -print0 writes them).\n"
    "  -j [ --jobs ] N                With -o, convert up to N files at once \n"
    "                                 (default: the CPUs this process may use).\n"
    "  --max-pixels N (=134217728)    Refuse images of more than N pixels before \n"
    "                                 decoding them (0: no limit).\n"
    "  --frames                       Every frame of an animated GIF, WebP or PNG \n"
    "                                 (APNG), composed as players show them, each \n"
    "                                 through the same steps: raw565le, raw565be and\n"
    "                                 lvglbin write the frames back to back, -f c \n"
    "                                 and cbe an array of frames with their delays, \n"
    "                                 -f lvgl a descriptor a frame for lv_animimg; \n"
    "                                 png and bmp a file a frame with -o DIR \n"
    "                                 (NAME-000.png ...). A delay of 10 ms or less \n"
    "                                 counts as 100 ms, as browsers show it; a still\n"
    "                                 picture is one frame (N frames count N times \n"
    "                                 against --max-pixels).\n"
    "  --swap                         Words high byte first, for panels that take \n"
    "                                 LVGL's buffer as it is: -f lvgl and lvglbin \n"
    "                                 write RGB565_SWAPPED (LVGL 9.3 and later; not \n"
    "                                 with -a), -f lvgl8bin the words of a project \n"
    "                                 built with LV_COLOR_16_SWAP (an lvgl8 C file \n"
    "                                 holds both orders).\n"
    "  --compress METHOD              With -f lvgl or lvglbin, compress the data \n"
    "                                 when that makes it smaller.  Valid values: \n"
    "                                 rle, lz4 (LVGL then needs \n"
    "                                 LV_BIN_DECODER_RAM_LOAD 1 and LV_USE_RLE or \n"
    "                                 LV_USE_LZ4_INTERNAL, and decompresses the \n"
    "                                 image whole into RAM).\n"
    "  --stride-align N               With -f lvgl or lvglbin, pad every row to a \n"
    "                                 multiple of N bytes (1, 2, 4, ... 64), as \n"
    "                                 LV_DRAW_BUF_STRIDE_ALIGN asks.\n"
    "  --premultiply                  With -f lvgl or lvglbin and -a, store the \n"
    "                                 colours multiplied by their alpha (flag \n"
    "                                 PREMULTIPLIED), for renderers that take them \n"
    "                                 so.\n"
    "\n"
    "Input formats, found from the file's bytes: PNG, JPEG, GIF, TIFF, WebP, BMP,\n"
    "ICO/CUR, TGA, PNM (PBM, PGM, PPM, PAM), QOI, SVG (drawn at the size -s gives),\n"
    "HEIC, AVIF, JPEG XL.\n"
    "\n";

// The version the build was made from: CMake's project(VERSION).
const std::string kVersion = "Korvanel " KORVANEL_VERSION "\n";

// Each locale here multiplies the whole table below, one process per row and locale. The names
// also go into the test names, where '.' and '-' are replaced.
const std::vector<std::string> kLocales = {"C", "C.UTF-8"};

// Looks at the text piece by piece, unlike the table's comparison with kUsage, so a failure here
// tells which property of the layout was lost: the banner, the fixed lines, the options' order or
// the ending.
TEST(Usage, LayoutOfTheText) {
  const RunResult r = runKorvanel({});
  const std::string& out = r.out;
  // The banner names the program; the two fixed lines follow it.
  ASSERT_EQ(out.rfind("Korvanel", 0), 0u) << out;
  // The first character after the banner line. Were there no newline at all, npos + 1 would wrap
  // to 0 and the comparison below would start at the banner and fail, not throw.
  const std::size_t fixed = out.find('\n') + 1;
  // The slice runs from the second line up to "Options:", hence the difference of the two
  // positions as its length. Anything added between the banner and the option list, even an empty
  // line, makes it differ.
  EXPECT_EQ(out.substr(fixed, out.find("Options:") - fixed),
            "Converts an image file from 24bpp (R8G8B8) or 32bpp (A8R8G8B8) color depth to a 16bpp (R5G6B5) png "
            "or bmp.\nUsage: Korvanel [options] infile outfile\n       Korvanel [options] -o DIR infile...\n");
  // The listed options in the order of declaration; the file names never.
  const std::size_t help = out.find("-h [ --help ]");
  // The two blanks in front and the one behind tie the match to the option's own row in the list,
  // where the name is indented and followed by padding.
  const std::size_t version = out.find("  --version ");
  const std::size_t alpha = out.find("-a [ --alpha ]");
  // The pattern takes in "(=png)", so this also checks that the default is shown; another default
  // would leave the position at npos and stop the test at the assertion below.
  const std::size_t format = out.find("-f [ --format ] arg (=png)");
  const std::size_t dither = out.find("-d [ --dither ] arg (=classic)");
  // The positions must be known to be real before they are compared. npos is the largest size_t,
  // so with a missing --dither the check format < dither would hold and the loss would go unseen.
  ASSERT_NE(help, std::string::npos);
  ASSERT_NE(version, std::string::npos);
  ASSERT_NE(alpha, std::string::npos);
  ASSERT_NE(format, std::string::npos);
  EXPECT_LT(help, version);
  EXPECT_LT(version, alpha);
  ASSERT_NE(dither, std::string::npos);
  EXPECT_LT(alpha, format);
  EXPECT_LT(format, dither);
  // The blank after the name matters: without it the search would hit "--files-from", which is
  // listed. The option "files" exists for the parser, as the names given by position are stored
  // under it, but users are not shown it.
  EXPECT_EQ(out.find("--files "), std::string::npos);
  // The line breaks and the 33 blanks of indentation are part of the search, so this pins where
  // the list of formats wraps as well as its order.
  EXPECT_NE(out.find("Select output format.  Valid values: bmp, png,\n"
                     "                                 raw565le, raw565be, c, cbe, lvgl, lvglbin, \n"
                     "                                 lvgl8, lvgl8bin\n"),
            std::string::npos);
  // The input formats follow the options; an empty last line ends the text.
  ASSERT_GE(out.size(), 2u);
  // The size is checked first because size() - 2 would wrap round for a shorter text, and substr
  // throws when its start lies beyond the end.
  EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

// One row of the table: a command line and all that can be seen of its run. There is no field for
// standard error, because the test expects it to be empty for each row, refused command lines
// included.
struct CommandLineCase {
  // Becomes part of the test's name, so it must be unique in the table and made of ASCII letters,
  // digits and underscores, as GoogleTest demands.
  const char* name;
  std::vector<std::string> arguments;
  // 0 for the rows that show help or the version, and for an empty command line; 2 for the others.
  // The usage text goes with both: 0 when it was asked for or nothing was given, 2 when the number
  // of names is wrong.
  int status;
  std::string out;  // the whole of standard output
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

// The parameter is the pair that Combine makes of a row and a locale. The fixture holds nothing,
// so the runs share no state and can go in any order.
class CommandLineTest : public testing::TestWithParam<std::tuple<CommandLineCase, std::string>> {};

// Every case in every locale, run in an empty directory that must stay empty:
// no command line here converts anything.
TEST_P(CommandLineTest, ExactOutputAndStatus) {
  // The bindings refer into the parameter GoogleTest keeps for the whole run; nothing is copied,
  // and nothing here may change them.
  const auto& [c, locale] = GetParam();
  // A new directory for each run. The names in the table, such as in.png, are not created in it,
  // so a row's expected text comes from the command line itself and not from the contents of a
  // picture.
  TempDirectory dir;
  const RunResult r = runKorvanel(c.arguments, inDirectory(dir, locale));
  EXPECT_EQ(r.status, c.status);
  // Messages about a wrong command line are expected on standard output, byte for byte; the check
  // after this one keeps standard error silent.
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  // Catches an output file or a folder made too early: the rows with "-o out" must be refused
  // before "out" is created.
  EXPECT_TRUE(dir.names().empty());
}

// Ends a one-line message with its newline, so that the rows show just the words. kUsage and
// kVersion bring their own newlines and are passed as they are.
std::string line(const std::string& text) { return text + "\n"; }

// Some rows differ by little and fix an order of checks. Help wins over version, and version needs
// no file names, yet giving --version twice is still an error. Three names by position are refused
// with the parser's own message, while two by position and one through --files give the usage
// text. Unknown options must come back with the bytes they were typed with in both locales, even
// \xE9 alone, which is not valid UTF-8; a non-ASCII value for -f ends in the conversion message
// instead.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTest,
    testing::Combine(
        testing::Values(
            CommandLineCase{"NoArguments", {}, 0, kUsage},
            CommandLineCase{"Help", {"-h"}, 0, kUsage},
            CommandLineCase{"LongHelp", {"--help"}, 0, kUsage},
            CommandLineCase{"HelpWithTwoNames", {"in.png", "-h", "out.png"}, 0, kUsage},
            CommandLineCase{"Version", {"--version"}, 0, kVersion},
            CommandLineCase{"VersionWithTwoNames", {"in.png", "--version", "out.png"}, 0, kVersion},
            CommandLineCase{"VersionWithOtherOptions", {"-a", "--version", "-f", "bmp"}, 0, kVersion},
            CommandLineCase{"HelpWinsOverVersion", {"--version", "-h"}, 0, kUsage},
            CommandLineCase{"VersionTwice", {"--version", "--version"}, 2,
                            line("option '--version' cannot be specified more than once")},
            CommandLineCase{"ValueForVersion", {"--version=1"}, 2,
                            line("option '--version' does not take any arguments")},
            CommandLineCase{"OneName", {"in.png"}, 2, kUsage},
            CommandLineCase{"OneNameAndFormat", {"-f", "bmp", "in.png"}, 2, kUsage},
            CommandLineCase{"OnlyASwitch", {"-a"}, 2, kUsage},
            CommandLineCase{"ThreeNamesPartlyByName", {"--files", "x", "in.png", "out.png"}, 2, kUsage},
            CommandLineCase{"ThreeNames", {"a.png", "b.png", "c.png"}, 2,
                            line("too many positional options have been specified on the command line")},
            CommandLineCase{"UnknownOption", {"--bogus", "in.png", "out.png"}, 2,
                            line("unrecognised option '--bogus'")},
            CommandLineCase{"UnknownNonAsciiOption", {"in.png", "--f\xC3\xBC\xC3\x9F", "out.png"}, 2,
                            line("unrecognised option '--f\xC3\xBC\xC3\x9F'")},
            CommandLineCase{"UnknownOptionNotUtf8", {"in.png", "--caf\xE9", "out.png"}, 2,
                            line("unrecognised option '--caf\xE9'")},
            CommandLineCase{"FormatWithoutValue", {"in.png", "out.png", "-f"}, 2,
                            line("the required argument for option '--format' is missing")},
            CommandLineCase{"ValueForASwitch", {"--alpha=yes", "in.png", "out.png"}, 2,
                            line("option '--alpha' does not take any arguments")},
            CommandLineCase{"SwitchTwice", {"-a", "in.png", "out.png", "--alpha"}, 2,
                            line("option '--alpha' cannot be specified more than once")},
            CommandLineCase{"FormatGif", {"-f", "gif", "in.png", "out.png"}, 2,
                            line("Invalid output format \"gif\". Valid values: bmp, png, raw565le, raw565be, c, cbe, lvgl, lvglbin, lvgl8, lvgl8bin")},
            CommandLineCase{"FormatInCapitals", {"in.png", "out.png", "-f", "BMP"}, 2,
                            line("Invalid output format \"BMP\". Valid values: bmp, png, raw565le, raw565be, c, cbe, lvgl, lvglbin, lvgl8, lvgl8bin")},
            CommandLineCase{"FormatNotNarrow", {"-f", "\xC3\xA9", "in.png", "out.png"}, 2,
                            line("character conversion failed")},
            CommandLineCase{"SwapWithoutLvgl", {"--swap", "-f", "raw565le", "in.png", "out.raw"}, 2,
                            line("--swap applies to -f lvgl, lvglbin and lvgl8bin (for words high byte first "
                                 "without LVGL: -f raw565be or cbe)")},
            CommandLineCase{"SwapWithTheDefaultFormat", {"in.png", "out.png", "--swap"}, 2,
                            line("--swap applies to -f lvgl, lvglbin and lvgl8bin (for words high byte first "
                                 "without LVGL: -f raw565be or cbe)")},
            CommandLineCase{"SwapForAnLvgl8CFile", {"-f", "lvgl8", "--swap", "in.png", "out.c"}, 2,
                            line("--swap does not apply to -f lvgl8: its C file holds both byte orders, and the "
                                 "project's LV_COLOR_16_SWAP picks one")},
            CommandLineCase{"SwapWithAlphaForLvgl9", {"-a", "-f", "lvglbin", "--swap", "in.png", "out.bin"}, 2,
                            line("--swap cannot be used with -a for -f lvgl and lvglbin: LVGL 9 has no RGB565A8 "
                                 "with swapped words (RGB565_SWAPPED has no alpha)")},
            CommandLineCase{"SwapTwice", {"--swap", "-f", "lvgl", "--swap", "in.png", "out.c"}, 2,
                            line("option '--swap' cannot be specified more than once")},
            CommandLineCase{"CompressUnknown", {"--compress", "zip", "-f", "lvgl", "in.png", "out.c"}, 2,
                            line("Invalid compression \"zip\". Valid values: rle, lz4")},
            CommandLineCase{"CompressInCapitals", {"--compress", "RLE", "-f", "lvglbin", "in.png", "out.bin"}, 2,
                            line("Invalid compression \"RLE\". Valid values: rle, lz4")},
            CommandLineCase{"CompressForLvgl8", {"--compress", "rle", "-f", "lvgl8bin", "in.png", "out.bin"}, 2,
                            line("--compress applies to -f lvgl and lvglbin (LVGL 9's compressed images)")},
            CommandLineCase{"StrideAlignNotAPowerOfTwo", {"--stride-align", "3", "-f", "lvgl", "in.png", "out.c"}, 2,
                            line("Invalid value \"3\" for --stride-align. Valid values: 1, 2, 4, 8, 16, 32, 64")},
            CommandLineCase{"StrideAlignTooLarge", {"--stride-align", "128", "-f", "lvgl", "in.png", "out.c"}, 2,
                            line("Invalid value \"128\" for --stride-align. Valid values: 1, 2, 4, 8, 16, 32, 64")},
            CommandLineCase{"StrideAlignWithASign", {"--stride-align", "+8", "-f", "lvgl", "in.png", "out.c"}, 2,
                            line("Invalid value \"+8\" for --stride-align. Valid values: 1, 2, 4, 8, 16, 32, 64")},
            CommandLineCase{"StrideAlignForRaw", {"--stride-align", "4", "-f", "raw565le", "in.png", "out.raw"}, 2,
                            line("--stride-align applies to -f lvgl and lvglbin (LVGL 9's row stride)")},
            CommandLineCase{"PremultiplyWithoutAlpha", {"--premultiply", "-f", "lvglbin", "in.png", "out.bin"}, 2,
                            line("--premultiply needs -a: only an image with alpha has colours to premultiply")},
            CommandLineCase{"PremultiplyForPng", {"-a", "--premultiply", "in.png", "out.png"}, 2,
                            line("--premultiply applies to -f lvgl and lvglbin (LVGL 9's RGB565A8), with -a")},
            CommandLineCase{"DitherUnknown", {"-d", "floyd", "in.png", "out.png"}, 2,
                            line("Invalid dither mode \"floyd\". Valid values: accurate, blue-noise, classic, none, ordered")},
            CommandLineCase{"DitherInCapitals", {"in.png", "out.png", "--dither=Accurate"}, 2,
                            line("Invalid dither mode \"Accurate\". Valid values: accurate, blue-noise, classic, none, ordered")},
            CommandLineCase{"DitherEmpty", {"in.png", "out.png", "-d", ""}, 2,
                            line("Invalid dither mode \"\". Valid values: accurate, blue-noise, classic, none, ordered")},
            CommandLineCase{"OrientUnknown", {"--orient", "sideways", "in.png", "out.png"}, 2,
                            line("Invalid orientation mode \"sideways\". Valid values: auto, none")},
            CommandLineCase{"RotateByAnyAngle", {"--rotate", "45", "in.png", "out.png"}, 2,
                            line("Invalid rotation \"45\". Valid values: 90, 180, 270")},
            CommandLineCase{"FlipDiagonal", {"--flip", "d", "in.png", "out.png"}, 2,
                            line("Invalid flip \"d\". Valid values: h, v")},
            CommandLineCase{"DitherWithoutValue", {"in.png", "out.png", "-d"}, 2,
                            line("the required argument for option '--dither' is missing")},
            CommandLineCase{"DitherTwice", {"-d", "none", "in.png", "out.png", "-d", "none"}, 2,
                            line("option '--dither' cannot be specified more than once")},
            CommandLineCase{"DitherWithOneName", {"-d", "accurate", "in.png"}, 2, kUsage},
            CommandLineCase{"JobsNotANumber", {"-j", "two", "-o", "out", "in.png", "b.png"}, 2,
                            line("Invalid value \"two\" for --jobs: a whole number is needed")},
            CommandLineCase{"JobsNegative", {"--jobs=-2", "-o", "out", "in.png", "b.png"}, 2,
                            line("Invalid value \"-2\" for --jobs: a whole number is needed")},
            CommandLineCase{"FolderWithoutInputs", {"-o", "out"}, 2, kUsage},
            CommandLineCase{"ListWithoutFolder", {"--files-from", "list"}, 2,
                            line("--files-from needs an output folder (-o/--output-dir)")},
            CommandLineCase{"NulSeparatorWithoutList", {"-0", "in.png", "out.png"}, 2,
                            line("-0/--null needs a list of names (--files-from)")},
            CommandLineCase{"NulSeparatorWithFolderButNoList", {"-o", "out", "-0", "in.png"}, 2,
                            line("-0/--null needs a list of names (--files-from)")}),
        testing::ValuesIn(kLocales)),
    [](const testing::TestParamInfo<std::tuple<CommandLineCase, std::string>>& info) {
      // A copy, because the parameter is const and the loop below rewrites characters in place.
      std::string locale = std::get<1>(info.param);
      // GoogleTest accepts no '.' or '-' in a parameter's name: "C.UTF-8" becomes "C_UTF_8". Two
      // locales that differ in just these characters would end up with the same name, which it
      // refuses too.
      for (char& ch : locale)
        if (ch == '.' || ch == '-') ch = '_';
      // The row "Help" in the second locale is thus called Help_C_UTF_8, which is what to give to
      // --gtest_filter. The std::string around the char pointer is needed for + to join them.
      return std::string(std::get<0>(info.param).name) + "_" + locale;
    });

// With -h, two names that would convert are not even looked at.
TEST(Usage, HelpConvertsNothing) {
  // Differs from the table's HelpWithTwoNames in that the input exists here, so a conversion would
  // have something to start on.
  TempDirectory dir;
  // These bytes are no picture, so an attempt to convert them could not end with status 0 and an
  // empty standard error.
  writeFile(dir.file("in.png"), "not looked at");
  const RunResult r = runKorvanel({"-h", "in.png", "out.png"}, inDirectory(dir));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "");
  // The input is still there and out.png was not created beside it.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"in.png"});
}

// A version people and scripts can read: three dotted numbers after the name.
TEST(Version, ThreeNumbers) {
  // The table compares the version with the build's own number; this checks its shape, which a
  // build with a number such as 1.2 would break without the table noticing.
  const RunResult r = runKorvanel({"--version"});
  EXPECT_EQ(r.status, 0);
  // regex_match has to cover the whole output, so a suffix such as "1.2.3-rc1", a fourth number or
  // a second line fails.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("Korvanel [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
  EXPECT_EQ(r.err, "");
}

// The README shows the usage text exactly as -h prints it, in the fenced
// block that follows its "## Usage" heading.
TEST(Usage, ReadmeShowsItExactly) {
  // The path comes from the build as a macro, so the test reads that file wherever it is run from.
  const std::string readme = readFile(KORVANEL_README);
  // The newline in front ties the match to the start of a line and keeps a deeper heading out: in
  // "### Usage" the "## Usage" follows a '#', not a newline.
  const std::size_t heading = readme.find("\n## Usage\n");
  ASSERT_NE(heading, std::string::npos);
  // The opening fence must carry no language name. With "```text" this search would pass over it
  // and stop at the closing fence, and the comparison would be made with what follows the block.
  const std::size_t open = readme.find("```\n", heading);
  ASSERT_NE(open, std::string::npos);
  // Steps over the three backticks and their newline to the first character of the block.
  const std::size_t start = open + 4;
  // Finds the newline that ends the block's last line, not the fence itself. As the usage text
  // ends in an empty line, the README needs that empty line before its closing fence.
  const std::size_t close = readme.find("\n```\n", start);
  ASSERT_NE(close, std::string::npos);
  // The + 1 takes in the newline at close. For "```\nab\n```\n" with the fence at 0, start is 4
  // and close 6, so 3 characters are compared: "ab\n".
  EXPECT_EQ(readme.substr(start, close + 1 - start), kUsage);
}

// The message of an unknown -f value is one line, and nothing is opened or
// written, even with a readable input.
TEST(Usage, UnknownFormatWritesNothing) {
  // One directory serves all the runs of the loop, so a file left by one of them is still there
  // for the check at the end.
  TempDirectory dir;
  // The file is there and readable but is no picture, so if it were decoded before the format was
  // checked, the message would be a different one.
  writeFile(dir.file("in.png"), "unread");
  // Near misses as well as foreign formats: other capitals, "raw565" as the beginning of two valid
  // values, and "c " with a blank. A value has to match exactly, with no trimming, no folding of
  // case and no completing of prefixes.
  for (const std::string format : {"gif", "BMP", "Png", "jpg", "RAW565LE", "raw565", "rgb565", "C", "c "}) {
    const RunResult r = runKorvanel({"in.png", "out.gif", "-f", format}, inDirectory(dir));
    EXPECT_EQ(r.status, 2) << format;
    // The value is repeated as typed between the quotes, so the blank in "c " stays visible.
    EXPECT_EQ(r.out, "Invalid output format \"" + format + "\". Valid values: bmp, png, raw565le, raw565be, c, cbe, lvgl, lvglbin, lvgl8, lvgl8bin\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"in.png"});
}

// Every listed -f value selects its own format, in either spelling of the option.
TEST(FormatSelection, EachValueGivesItsFormat) {
  using imagefile::OutputFormat;
  // These cases call the parser within the test process, which takes wide strings, so no
  // executable is started and the selected enum value can be compared directly.
  const std::pair<const wchar_t*, OutputFormat> cases[] = {
      {L"png", OutputFormat::Png},           {L"bmp", OutputFormat::Bmp},
      {L"raw565le", OutputFormat::Raw565Le}, {L"raw565be", OutputFormat::Raw565Be},
      {L"c", OutputFormat::CArray}};
  for (const auto& [value, format] : cases) {
    for (const wchar_t* option : {L"-f", L"--format"}) {
      // The first entry is the program's name, as in main's argv. The 5 passed below is the number
      // of entries and has to change with them.
      const wchar_t* argv[] = {L"Korvanel", option, value, L"in.png", L"out"};
      // A new map for each parse. Boost's store leaves a value that is already in the map as it
      // is, so a shared map could go on giving the first format.
      boost::program_options::variables_map vm;
      cli::parseCommandLine(5, argv, vm);
      EXPECT_EQ(cli::selectOutputFormat(vm), format) << text::narrowArgument(value);
    }
  }
}

// Names by position wherever they stand: among options, after an option's
// value, "-" alone, and anything after "--". Long runs of names come through
// whole and in order.
TEST(NamesByPosition, EveryNameInOrderAmongOptions) {
  struct Case {
    // Without the program's name, which the loop puts in front. It must not be empty, as its first
    // element labels the failures.
    std::vector<std::wstring> arguments;
    std::vector<std::wstring> names;
    std::wstring folder;  // empty: none given
  };
  // What the rows separate: a value after -f, -d, -j or -o is no name, but the word after the
  // switch -a is one. After "--" even "-b" and "--c" are names, while "--" itself is dropped. "-"
  // given twice is kept twice, so names are not made unique. The rows without a folder have two
  // names each, the input and the output.
  std::vector<Case> cases = {
      {{L"-o", L"out", L"a.png", L"b.png", L"c.png"}, {L"a.png", L"b.png", L"c.png"}, L"out"},
      {{L"a.png", L"-f", L"bmp", L"b.png", L"c.png", L"-o", L"d", L"e.png"},
       {L"a.png", L"b.png", L"c.png", L"e.png"},
       L"d"},
      {{L"-", L"x y.png", L"-o", L"out", L"-j", L"2", L"\u00e9t\u00e9.png", L"-"},
       {L"-", L"x y.png", L"\u00e9t\u00e9.png", L"-"},
       L"out"},
      {{L"--output-dir=out", L"a", L"--", L"-b", L"--c", L"d", L"-"}, {L"a", L"-b", L"--c", L"d", L"-"}, L"out"},
      {{L"a.png", L"b.png"}, {L"a.png", L"b.png"}, L""},
      {{L"-a", L"in.png", L"-d", L"none", L"out.png"}, {L"in.png", L"out.png"}, L""},
      {{L"a", L"b", L"-a", L"c", L"d", L"-o", L"out", L"e", L"f"}, {L"a", L"b", L"c", L"d", L"e", L"f"}, L"out"},
  };
  Case many{{L"-o", L"out"}, {}, L"out"};
  // "icon 0.png" to "icon 2999.png": each is different, so a lost, doubled or swapped name shows,
  // and the blank inside shows a name that was split.
  for (int i = 0; i < 3000; ++i) many.names.push_back(L"icon " + std::to_wstring(i) + L".png");
  // The first 1000 names go in front of "-o out" and the other 2000 behind it, which gives 3002
  // arguments with the option in the midst of the names. The expected list is the same as if the
  // option were not there.
  many.arguments.insert(many.arguments.begin(), many.names.begin(), many.names.begin() + 1000);
  many.arguments.insert(many.arguments.end(), many.names.begin() + 1000, many.names.end());
  cases.push_back(many);

  for (const Case& c : cases) {
    // argv holds pointers into the strings of c.arguments, which must stay alive and unchanged
    // until the parse is done; the reference to the case ensures that.
    std::vector<const wchar_t*> argv{L"Korvanel"};
    for (const std::wstring& argument : c.arguments) argv.push_back(argument.c_str());
    boost::program_options::variables_map vm;
    cli::parseCommandLine(static_cast<int>(argv.size()), argv.data(), vm);
    // A label for the failure messages only. Several rows begin with a.png, so it narrows the
    // search for the failing row but does not always name it alone.
    const std::string first = text::narrowArgument(c.arguments.front());
    // Stops here if no names were stored: as<> on a missing entry would throw, and the failure
    // would be reported as an exception instead of this count.
    ASSERT_EQ(vm.count("files"), 1u) << first;
    // Names given by position are collected under "files". as<> needs exactly the type the option
    // was declared with, here a vector of wide strings, and the comparison covers number, order
    // and content.
    EXPECT_EQ(vm["files"].as<std::vector<std::wstring>>(), c.names) << first;
    if (c.folder.empty()) {
      // A count of 0 also shows that the option has no default value, since Boost counts an entry
      // filled by a default too.
      EXPECT_EQ(vm.count("output-dir"), 0u) << first;
    } else {
      ASSERT_EQ(vm.count("output-dir"), 1u) << first;
      // Boost files an option under its long name, so this lookup serves the rows with -o as well
      // as the one with --output-dir=out.
      EXPECT_EQ(vm["output-dir"].as<std::wstring>(), c.folder) << first;
    }
  }
}

}  // namespace
}  // namespace korvanel::clitest
