// SVG, HEIC, AVIF and JPEG XL inputs through the real executable and the real
// platform: every output format and mode, an SVG drawn at its fitted size
// (equal to rsvg-convert's drawing at that size), and their libraries opened
// only when such a file arrives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "fit/Fit.h"
#include "imagefile/ImageFile.h"

namespace korvanel::clitest {
namespace {

// Joins a path to the test data directory, which the build passes in as KORVANEL_TEST_DATA.
std::string fixture(const std::string& relative) { return std::string(KORVANEL_TEST_DATA) + "/" + relative; }
// Widens byte by byte, which is right for ASCII paths only: a multi-byte UTF-8 character would
// become several wide ones.
std::wstring widePath(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// Each entry serves both as the -f value and as the output file's extension. "png" has to stay in
// the list, because ConvertsInEveryFormat reads out.png once its loop is done.
const char* const kOutputFormats[] = {"png", "bmp",  "raw565le", "raw565be", "c",
                                      "cbe", "lvgl", "lvglbin",  "lvgl8",    "lvgl8bin"};

struct ModeCase {
  const char* name;
  const char* input;
  std::vector<std::string> options;
  unsigned width, height;  // of a PNG output
};
// googletest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// With one side given, the other follows the aspect: x90 on the 40x30 icon is a scale of 3, so
// 120x90, and 96x on a 48x32 picture gives 96x64. The same rot90.heic appears with and without
// --orient auto, and its sides swap only with it.
const ModeCase kModes[] = {
    {"SvgOwnSize", "svg/icon.svg", {}, 40, 30},
    {"SvgAlpha", "svg/icon.svg", {"-a"}, 40, 30},
    {"SvgContain", "svg/icon.svg", {"-s", "64x64"}, 64, 64},
    {"SvgCoverAlpha", "svg/icon.svg", {"-s", "25x50", "--fit", "cover", "-a"}, 25, 50},
    {"SvgOneSideOnBackground", "svg/icon.svg", {"-s", "x90", "--background", "#FFFFFF"}, 120, 90},
    {"SvgNone", "svg/icon.svg", {"-s", "20x20", "--fit", "none"}, 20, 20},
    {"SvgTurned", "svg/icon.svg", {"-s", "30x40", "--rotate", "90", "-a"}, 30, 40},
    {"HeicOwnSize", "heif/photo.heic", {}, 48, 32},
    {"HeicUpright", "heif/rot90.heic", {"--orient", "auto"}, 32, 48},
    {"HeicAsStored", "heif/rot90.heic", {}, 48, 32},
    {"HeicFitted", "heif/photo.heic", {"-s", "24x24", "--fit", "cover"}, 24, 24},
    {"AvifAlpha", "heif/alpha.avif", {"-a"}, 48, 32},
    {"AvifFittedAlpha", "heif/alpha.avif", {"-a", "-s", "96x"}, 96, 64},
    {"Avif12Bit", "heif/deep12.avif", {}, 48, 32},
    {"JxlAlpha", "jxl/lossless.jxl", {"-a"}, 40, 24},
    {"JxlUpright", "jxl/turned.jxl", {"--orient", "auto", "-s", "12x"}, 12, 20},
    {"JxlRecompressedJpeg", "jxl/from-jpeg.jxl", {"-s", "16x16", "--fit", "fill"}, 16, 16},
};

class DrawnAndHeifRun : public testing::TestWithParam<ModeCase> {};

// Every output format takes the picture; the PNG has the size the mode gives.
TEST_P(DrawnAndHeifRun, ConvertsInEveryFormat) {
  const ModeCase& c = GetParam();
  TempDirectory dir;
  for (const char* format : kOutputFormats) {
    // A fresh copy for each format, since the format and the paths are appended to it.
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-f", format, fixture(c.input), dir.file(std::string("out.") + format)});
    const RunResult r = runKorvanel(args, inDirectory(dir));
    // EXPECT rather than ASSERT, so that one failing format doesn't hide the results of the
    // others.
    EXPECT_EQ(r.status, 0) << format << ": " << r.out << r.err;
    EXPECT_FALSE(readFile(dir.file(std::string("out.") + format)).empty()) << format;
  }
  const Pixels png = readPng(dir.file("out.png"));
  EXPECT_EQ(png.width, c.width);
  EXPECT_EQ(png.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Inputs, DrawnAndHeifRun, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

struct DrawnFitCase {
  const char* name;
  // A side of 0 in the request means that side is not given, as in WidthAlone.
  fit::FitRequest request;
  const char* png;    // rsvg-convert's drawing at the placed size
  unsigned cropLeft;  // of that drawing, for a cover
  unsigned top;       // the picture's row on the canvas (contain's pad)
  unsigned canvasWidth, canvasHeight;
};
void PrintTo(const DrawnFitCase& c, std::ostream* os) { *os << c.name; }

// The icon is 40x30. Contain in 80x80 scales by min(2, 2.67) = 2 to 80x60 and leaves 20 rows of
// pad, 10 of them above. Cover of 60x60 scales by max(1.5, 2) = 2 to the same 80x60 and cuts 20
// columns, 10 of them on the left, so both compare against one reference drawing.
const DrawnFitCase kDrawnFits[] = {
    {"Contain", {80, 80, fit::FitMode::Contain, {}, false}, "svg/icon-80x60.png", 0, 10, 80, 80},
    {"Fill", {50, 20, fit::FitMode::Fill, {}, false}, "svg/icon-50x20.png", 0, 0, 50, 20},
    {"Cover", {60, 60, fit::FitMode::Cover, {}, false}, "svg/icon-80x60.png", 10, 0, 60, 60},
    {"WidthAlone", {80, 0, fit::FitMode::Contain, {}, false}, "svg/icon-80x60.png", 0, 0, 80, 60},
};

class DrawnFit : public testing::TestWithParam<DrawnFitCase> {};

// The fitted picture is the document drawn at that size, to the byte: no
// resampling after the drawing.
TEST_P(DrawnFit, EqualsRsvgConvertAtThePlacedSize) {
  const DrawnFitCase& c = GetParam();
  imagefile::ImagingRuntime runtime;
  const std::wstring path = widePath(fixture("svg/icon.svg"));
  // Calls the loader inside the test process, not through the executable, to compare the colour
  // and alpha planes before any output file is written.
  const fit::FittedPicture fitted =
      imagefile::loadFittedImage(path.c_str(), c.request, true, imagefile::OutputFormat::Png);
  // The canvas size is asserted because the loops below index the planes by it; a wrong size must
  // stop the test here.
  ASSERT_EQ(static_cast<unsigned>(fitted.colour.width), c.canvasWidth);
  ASSERT_EQ(static_cast<unsigned>(fitted.colour.height), c.canvasHeight);
  const Pixels drawn = readPng(fixture(c.png));
  ASSERT_EQ(drawn.channels, 4u);
  int largest = 0;
  unsigned compared = 0;
  for (unsigned y = 0; y < c.canvasHeight; ++y) {
    for (unsigned x = 0; x < c.canvasWidth; ++x) {
      const std::size_t at = std::size_t{y} * c.canvasWidth + x;
      // The test for y >= c.top comes first because y - c.top is unsigned and would wrap above the
      // picture. For Contain, rows 10 to 69 are picture. Only rows are checked, as no case has pad
      // at the sides.
      const bool inPicture = y >= c.top && y - c.top < drawn.height;
      if (!inPicture) {
        EXPECT_EQ(fitted.alpha[at], 0) << "the pad is transparent";
        continue;
      }
      // The row stride is the drawing's width, not the canvas's. For Cover, canvas column 0 reads
      // drawing column 10 and column 59 reads column 69.
      const std::uint8_t* q = &drawn.bytes[(std::size_t{y - c.top} * drawn.width + x + c.cropLeft) * 4];
      // Keeps the largest difference over the whole picture, so a mismatch is reported once below
      // rather than for every pixel. The bytes promote to int, so the subtraction can go negative
      // without wrapping.
      for (int k = 0; k < 3; ++k) largest = std::max(largest, std::abs(fitted.colour.pixels[at * 3 + k] - q[k]));
      largest = std::max(largest, std::abs(fitted.alpha[at] - q[3]));
      ++compared;
    }
  }
  EXPECT_EQ(largest, 0);
  // Without this, a case whose rows all counted as pad would pass with nothing compared.
  EXPECT_GT(compared, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, DrawnFit, testing::ValuesIn(kDrawnFits),
                         [](const testing::TestParamInfo<DrawnFitCase>& info) { return info.param.name; });

// The dynamic loader's own account (LD_DEBUG=files, read by ld.so, not by
// the tool) of the libraries a run opens.
std::string librariesOpened(const std::vector<std::string>& args) {
  RunOptions options;
  options.environment = {"LC_ALL=C", "LD_DEBUG=files"};
  // The loader writes its log to standard error by default, so it arrives mixed with the tool's
  // own messages.
  return runKorvanel(args, options).err;
}

TEST(DrawnAndHeifLibraries, OpenedOnlyWhenAFileOfTheirsArrives) {
  TempDirectory dir;
  // Names without a version, so that a search matches whatever version is installed. The list
  // includes libraries that the three decoders themselves depend on.
  const char* const heavy[] = {"librsvg",  "libcairo", "libglib", "libxml2", "libheif",
                               "libde265", "libdav1d", "libjxl",  "libhwy",  "libbrotli"};
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                               {fixture("png/basi2c16.png"), dir.file("a.png")},
                                               {fixture("jpeg/blocks-444.jpg"), dir.file("b.png")},
                                               {"-s", "8x8", fixture("png/basi2c16.png"), dir.file("c.png")}}) {
    const std::string opened = librariesOpened(args);
    // Proves that the log was captured; on an empty log, the searches for absent names below would
    // pass for nothing.
    ASSERT_NE(opened.find("file=libc.so.6"), std::string::npos) << "LD_DEBUG said nothing";
    for (const char* library : heavy)
      EXPECT_EQ(opened.find(library), std::string::npos) << args.back() << ": " << library;
  }
  const std::string svg = librariesOpened({fixture("svg/icon.svg"), dir.file("d.png")});
  // The loader writes "dynamically loaded" for a dlopen and "needed by" for a link-time
  // dependency, so this also shows that the library isn't linked in.
  EXPECT_NE(svg.find("file=librsvg-2.so.2 [0];  dynamically loaded"), std::string::npos) << svg.substr(0, 2000);
  EXPECT_EQ(svg.find("libheif"), std::string::npos);
  const std::string heic = librariesOpened({fixture("heif/photo.heic"), dir.file("e.png")});
  EXPECT_NE(heic.find("file=libheif.so.1 [0];  dynamically loaded"), std::string::npos) << heic.substr(0, 2000);
  EXPECT_EQ(heic.find("librsvg"), std::string::npos);
  const std::string jxl = librariesOpened({fixture("jxl/lossy.jxl"), dir.file("f.png")});
  EXPECT_NE(jxl.find("file=libjxl.so.0.7 [0];  dynamically loaded"), std::string::npos) << jxl.substr(0, 2000);
}

// With the library unopenable (an empty file mounted over it in a private
// mount namespace), the file is refused with the cause, status 1.
TEST(DrawnAndHeifLibraries, AMissingLibraryIsACause) {
  TempDirectory dir;
  writeFile(dir.file("empty"), "");
  const struct {
    const char* library;
    const char* input;
    const char* cause;
  } cases[] = {{"librsvg-2.so.2", "svg/icon.svg", "SVG files need librsvg-2.so.2 (Debian's package librsvg2-2)"},
               {"libheif.so.1", "heif/photo.heic", "HEIC and AVIF files need libheif.so.1 (Debian's package libheif1)"},
               {"libjxl.so.0.7", "jxl/lossy.jxl", "JPEG XL files need libjxl.so.0.7 (Debian's package libjxl0.7)"}};
  for (const auto& c : cases) {
    // The marker tells that the script ran in the namespace: unshare itself
    // fails where the root is no mount point (a chroot).
    std::filesystem::remove(dir.file("inside"));
    // Finds the library's path in the loader cache and binds the empty file over the real file
    // behind any symlink. Exit 77 means the setup failed, distinct from the tool's own status 1.
    // Output is redirected to files because std::system returns only a status.
    const std::string script = "dir=" + dir.path() + "; touch \"$dir/inside\"; lib=$(ldconfig -p | awk '$1 == \"" + c.library +
                               "\" { print $NF; exit }'); [ -n \"$lib\" ] || exit 77; mount --bind \"$dir/empty\" "
                               "\"$(readlink -f \"$lib\")\" || exit 77; " +
                               std::string(KORVANEL_EXE) + " " + fixture(c.input) +
                               " \"$dir/out.png\" > \"$dir/stdout\" 2> \"$dir/stderr\"";
    writeFile(dir.file("run.sh"), script);
    // The bind mount exists only in the new namespace: private propagation keeps it from the rest
    // of the system, and it goes away with the script's last process, so there is nothing to
    // unmount.
    const int status = std::system(("unshare -m --propagation private sh " + dir.file("run.sh")).c_str());
    // WEXITSTATUS means something only after a normal exit, hence the order. The skip returns from
    // the whole test, so later cases don't run either.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 77 || !exists(dir.file("inside"))) {
      GTEST_SKIP() << "no private mount namespace here";
    }
    // The tool is the script's last command, so the script's status is the tool's.
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.library;
    EXPECT_EQ(readFile(dir.file("stdout")), "GDI+ returned an error.\n");
    EXPECT_NE(readFile(dir.file("stderr")).find(c.cause), std::string::npos) << readFile(dir.file("stderr"));
    EXPECT_FALSE(exists(dir.file("out.png")));
  }
}

}  // namespace
}  // namespace korvanel::clitest
