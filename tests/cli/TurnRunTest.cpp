// --orient, --rotate and --flip through the real executable: each turn equals
// the same picture turned by the reference below and converted plainly, with
// its alpha, fitted (streamed and whole), and in a batch; the notice a turned
// file gets without --orient; a turned source under the pixel limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace korvanel::clitest {
namespace {

// A picture whose every pixel differs in colour and alpha, so any turn shows.
Pixels asymmetric(unsigned width, unsigned height, unsigned channels) {
  Pixels p{width, height, channels, {}};
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      p.bytes.push_back(static_cast<std::uint8_t>(20 + 37 * x));
      p.bytes.push_back(static_cast<std::uint8_t>(30 + 41 * y));
      p.bytes.push_back(static_cast<std::uint8_t>(7 * x * y + 3));
      if (channels == 4) p.bytes.push_back(static_cast<std::uint8_t>(255 - 23 * (x + width * y) % 256));
    }
  }
  return p;
}

// The reference turn, one rule per EXIF orientation as Pillow's
// ImageOps.exif_transpose applies it: the result's (x, y) read from the source.
Pixels turned(const Pixels& in, int orientation) {
  const bool swap = orientation >= 5;
  Pixels out{swap ? in.height : in.width, swap ? in.width : in.height, in.channels, {}};
  const unsigned w = in.width;
  const unsigned h = in.height;
  for (unsigned y = 0; y < out.height; ++y) {
    for (unsigned x = 0; x < out.width; ++x) {
      unsigned sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;  // mirrored left to right
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;  // 180
        case 4:
          sy = h - 1 - y;
          break;  // mirrored top to bottom
        case 5:
          sx = y;
          sy = x;
          break;  // transpose
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;  // 90 clockwise
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;  // transverse
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;  // 90 anticlockwise
        default:
          break;
      }
      const std::size_t at = (std::size_t{sy} * w + sx) * in.channels;
      out.bytes.insert(out.bytes.end(), in.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       in.bytes.begin() + static_cast<std::ptrdiff_t>(at + in.channels));
    }
  }
  return out;
}

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A TIFF block with one IFD entry: orientation (274), a SHORT, big-endian.
std::string exifOrientation(int orientation) {
  return std::string("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19) + static_cast<char>(orientation) +
         std::string("\0\0\0\0\0\0", 6);
}

// A PNG file with an eXIf chunk stating the orientation, right after IHDR.
std::string pngWithOrientation(const std::string& png, int orientation) {
  const std::string body = "eXIf" + exifOrientation(orientation);
  const std::string chunk = be32(static_cast<std::uint32_t>(body.size() - 4)) + body + be32(crc32(body));
  const std::size_t afterHeader = 8 + 25;  // the signature, then IHDR's 13 bytes in a chunk
  return png.substr(0, afterHeader) + chunk + png.substr(afterHeader);
}

// A JPEG with an Exif APP1 segment stating the orientation, right after SOI.
std::string jpegWithOrientation(const std::string& jpeg, int orientation) {
  const std::string body = std::string("Exif\0\0", 6) + exifOrientation(orientation);
  const std::size_t length = body.size() + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + body +
         jpeg.substr(2);
}

// A 24-bit bottom-up BMP of RGB pixels.
std::string bmp24(const Pixels& p) {
  const auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const std::uint32_t rowBytes = (p.width * 3 + 3) / 4 * 4;
  std::string out = "BM" + le32(54 + rowBytes * p.height) + le32(0) + le32(54);
  out += le32(40) + le32(p.width) + le32(p.height) + std::string("\x01\0\x18\0", 4) + le32(0) +
         le32(rowBytes * p.height) + le32(2835) + le32(2835) + le32(0) + le32(0);
  for (unsigned y = p.height; y-- > 0;) {
    std::string row;
    for (unsigned x = 0; x < p.width; ++x) {
      const std::uint8_t* q = &p.bytes[(std::size_t{y} * p.width + x) * p.channels];
      row += {static_cast<char>(q[2]), static_cast<char>(q[1]), static_cast<char>(q[0])};
    }
    row.resize(rowBytes, '\0');
    out += row;
  }
  return out;
}

std::string convert(const TempDirectory& dir, std::vector<std::string> options, const std::string& input,
                    std::string* err = nullptr) {
  // A folder of its own, so outputs that carry their name (C files) compare.
  const std::string folder = dir.file("run-" + std::to_string(dir.names().size()));
  std::filesystem::create_directory(folder);
  const std::string output = folder + "/out";
  options.push_back(input);
  options.push_back(output);
  const RunResult r = runKorvanel(options, inDirectory(dir));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  if (err != nullptr) *err = r.err;
  return readFile(output);
}

// ---- the eight orientations ----

class Orientation : public testing::TestWithParam<int> {};

// PNG's eXIf, lossless: --orient auto equals the reference's turn converted
// plainly, with the alpha; without --orient, the stored rows and one notice
// line for a turned file.
TEST_P(Orientation, AutoEqualsTheReferenceTurn) {
  const int orientation = GetParam();
  TempDirectory dir;
  const Pixels picture = asymmetric(19, 17, 4);  // more rows and columns than a tile
  ASSERT_TRUE(writePng(dir.file("stored.png"), picture));
  writeFile(dir.file("stated.png"), pngWithOrientation(readFile(dir.file("stored.png")), orientation));
  ASSERT_TRUE(writePng(dir.file("upright.png"), turned(picture, orientation)));

  std::string err;
  EXPECT_EQ(convert(dir, {"-a", "--orient", "auto"}, dir.file("stated.png"), &err),
            convert(dir, {"-a"}, dir.file("upright.png")));
  EXPECT_EQ(err, "");
  EXPECT_EQ(convert(dir, {"-a", "--orient", "none"}, dir.file("stated.png"), &err),
            convert(dir, {"-a"}, dir.file("stored.png")));
  EXPECT_EQ(err, "");

  const std::string stored = convert(dir, {}, dir.file("stored.png"));
  EXPECT_EQ(convert(dir, {}, "stated.png", &err), stored);
  const std::string notice = "Korvanel: stated.png: the file says it is turned (EXIF orientation " +
                             std::to_string(orientation) + "); --orient auto shows it upright\n";
  EXPECT_EQ(err, orientation == 1 ? "" : notice);
}

INSTANTIATE_TEST_SUITE_P(Exif, Orientation, testing::Range(1, 9), [](const testing::TestParamInfo<int>& info) {
  return "Orientation" + std::to_string(info.param);
});

// JPEG's APP1 carries it too, streamed when fitted or not: orientation 6
// shows as the stored picture turned a quarter clockwise.
TEST(OrientationInJpeg, SixIsAQuarterClockwise) {
  TempDirectory dir;
  const std::string jpeg = readFile(std::string(KORVANEL_TEST_DATA) + "/jpeg/blocks-444.jpg");
  writeFile(dir.file("stored.jpg"), jpeg);
  writeFile(dir.file("stated.jpg"), jpegWithOrientation(jpeg, 6));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"-s", "20x30", "--fit", "cover"}, {"-s", "30x"}}) {
    std::vector<std::string> autoOptions = options;
    autoOptions.insert(autoOptions.end(), {"--orient", "auto"});
    std::vector<std::string> rotated = options;
    rotated.insert(rotated.end(), {"--rotate", "90"});
    EXPECT_EQ(convert(dir, autoOptions, dir.file("stated.jpg")), convert(dir, rotated, dir.file("stored.jpg")));
  }
  // A quarter turn of the stored rows, in the words themselves.
  const Bmp upright = readBmp(convert(dir, {"--orient", "auto", "-f", "bmp", "-d", "none"}, dir.file("stated.jpg")));
  const Bmp stored = readBmp(convert(dir, {"-f", "bmp", "-d", "none"}, dir.file("stored.jpg")));
  ASSERT_EQ(upright.error, "");
  ASSERT_EQ(stored.error, "");
  EXPECT_EQ(upright.words[0 * 64 + 63], stored.words[0]);             // top left to top right
  EXPECT_EQ(upright.words[63 * 64 + 63], stored.words[0 * 64 + 63]);  // top right to bottom right
}

// ---- rotation and flip ----

struct TurnCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<int> reference;  // the reference turns, in order
  bool stated = false;         // the first of them is the PNG's orientation (the BMP states none)
};
void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

const TurnCase kTurns[] = {
    {"Rotate90", {"--rotate", "90"}, {6}},
    {"Rotate180", {"--rotate", "180"}, {3}},
    {"Rotate270", {"--rotate", "270"}, {8}},
    {"FlipH", {"--flip", "h"}, {2}},
    {"FlipV", {"--flip", "v"}, {4}},
    {"Rotate90ThenFlipH", {"--flip", "h", "--rotate", "90"}, {6, 2}},
    {"OrientationThenRotate270ThenFlipV", {"--orient", "auto", "--rotate", "270", "--flip", "v"}, {6, 8, 4}, true},
};

class Turn : public testing::TestWithParam<TurnCase> {};

// Every output format's two alpha roads (colours with alpha; words with an
// alpha plane) and an opaque one, at the picture's own size and fitted: a PNG
// streamed, a BMP decoded whole. -s names the turned picture's size.
TEST_P(Turn, EqualsTheReferenceTurnConvertedPlainly) {
  TempDirectory dir;
  const Pixels picture = asymmetric(7, 4, 4);
  const Pixels opaque = asymmetric(7, 4, 3);
  ASSERT_TRUE(writePng(dir.file("in.png"), picture));
  writeFile(dir.file("in.png"), pngWithOrientation(readFile(dir.file("in.png")), 6));
  writeFile(dir.file("in.bmp"), bmp24(opaque));
  Pixels reference = picture;
  Pixels referenceOpaque = opaque;
  for (std::size_t i = 0; i < GetParam().reference.size(); ++i) {
    reference = turned(reference, GetParam().reference[i]);
    if (i != 0 || !GetParam().stated) referenceOpaque = turned(referenceOpaque, GetParam().reference[i]);
  }
  ASSERT_TRUE(writePng(dir.file("ref.png"), reference));
  writeFile(dir.file("ref.bmp"), bmp24(referenceOpaque));

  const std::vector<std::vector<std::string>> runs = {
      {"-a"},
      {"-a", "-f", "raw565le"},
      {"-d", "accurate", "-f", "lvglbin"},
      {"-a", "-s", "9x5", "--fit", "contain"},
      {"-a", "-s", "3x6", "--fit", "cover", "-f", "c"},
      {"-s", "5x5", "--fit", "fill", "--background", "#336699"},
      {"-s", "6x9", "--fit", "none"},
      {"-a", "-s", "9x8", "--fit", "scale-down"},
      {"-s", "6x", "--fit", "inside"},
  };
  for (const std::vector<std::string>& run : runs) {
    std::vector<std::string> options = run;
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    std::string label;
    for (const std::string& o : run) label += o + " ";
    EXPECT_EQ(convert(dir, options, dir.file("in.png")), convert(dir, run, dir.file("ref.png"))) << label;
    EXPECT_EQ(convert(dir, options, dir.file("in.bmp")), convert(dir, run, dir.file("ref.bmp"))) << label << "(BMP)";
  }
}

INSTANTIATE_TEST_SUITE_P(Options, Turn, testing::ValuesIn(kTurns),
                         [](const testing::TestParamInfo<TurnCase>& info) { return info.param.name; });

// A batch turns each file by what that file states, then the rotation, on
// several workers.
TEST(TurnInBatch, EachFileAsItStates) {
  TempDirectory dir;
  const Pixels picture = asymmetric(6, 3, 4);
  ASSERT_TRUE(writePng(dir.file("plain.png"), picture));
  writeFile(dir.file("stated.png"), pngWithOrientation(readFile(dir.file("plain.png")), 8));
  ASSERT_TRUE(writePng(dir.file("ref-plain.png"), turned(picture, 3)));
  ASSERT_TRUE(writePng(dir.file("ref-stated.png"), turned(turned(picture, 8), 3)));
  const RunResult r = runKorvanel({"-a", "--orient", "auto", "--rotate", "180", "-j", "2", "-o", dir.file("out"),
                                   dir.file("plain.png"), dir.file("stated.png")},
                                  inDirectory(dir));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(dir.file("out/plain.png")), convert(dir, {"-a"}, dir.file("ref-plain.png")));
  EXPECT_EQ(readFile(dir.file("out/stated.png")), convert(dir, {"-a"}, dir.file("ref-stated.png")));
}

// A streamed PNG above the pixel limit, fitted: every turn still passes row
// by row, summed where the turn takes each row, so none holds the source
// and each is admitted as the upright run is; the same picture decoded whole
// is refused.
TEST(TurnWithinLimits, AFittedTurnHoldsNoSource) {
  TempDirectory dir;
  ASSERT_TRUE(writePng(dir.file("in.png"), asymmetric(120, 100, 3)));
  for (const std::vector<std::string>& turn : std::vector<std::vector<std::string>>{
           {}, {"--flip", "h"}, {"--rotate", "90"}, {"--rotate", "180"}, {"--rotate", "270", "--flip", "v"}}) {
    std::vector<std::string> args = {"--max-pixels", "2000", "-s", "5x5"};
    args.insert(args.end(), turn.begin(), turn.end());
    args.insert(args.end(), {dir.file("in.png"), dir.file("out.png")});
    const RunResult r = runKorvanel(args, inDirectory(dir));
    EXPECT_EQ(r.status, 0) << testing::PrintToString(turn) << r.out << r.err;
  }
  const RunResult r =
      runKorvanel({"--max-pixels", "2000", "--rotate", "90", dir.file("in.png"), dir.file("turned.png")},
                  inDirectory(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: Out of memory.\n");
  EXPECT_FALSE(exists(dir.file("turned.png")));
}

}  // namespace
}  // namespace korvanel::clitest
