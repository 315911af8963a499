// What a run may cost: tiny files that declare huge images are refused by the
// pixel limit at once, and without it by the memory budget, never by the
// kernel; the rows a fitting run holds; sizes an output format cannot
// describe; inputs from standard input, FIFOs and character devices.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/LosslessWebpWriter.h"
#include "CliSupport.h"

namespace korvanel::clitest {
namespace {

#define SKIP_UNDER_SANITIZER() \
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitized build cannot start under RLIMIT_AS"

std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le24(std::uint32_t v) { return le16(v & 0xFFFF) + std::string(1, static_cast<char>(v >> 16)); }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string be16(unsigned v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

std::string pngChunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

std::string riff(const std::string& chunks) {
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WEBP" + chunks;
}

// A lossless bitstream header: signature, 14-bit width - 1 and height - 1.
std::string vp8l(std::uint32_t width, std::uint32_t height, std::size_t dataBytes) {
  std::string data(1, '\x2F');
  data.append(le32((width - 1) | ((height - 1) << 14)));
  data.append(dataBytes, '\0');
  std::string chunk("VP8L");
  chunk.append(le32(static_cast<std::uint32_t>(data.size())));
  chunk.append(data);
  return chunk;
}

// 1 x 1 frame on a 30000 x 30000 logical screen.
std::string gifBomb() {
  return "GIF89a" + le16(30000) + le16(30000) + std::string("\0\0\0", 3) +  // screen, no global palette
         "," + le16(0) + le16(0) + le16(1) + le16(1) + "\x80" +              // frame with a local palette
         std::string("\0\0\0\xFF\xFF\xFF", 6) + std::string("\x02\x02\x44\x01\x00;", 7);
}

// An animation whose first frame is 1 x 1 on a 20000 x 20000 canvas.
std::string animatedWebpBomb() {
  const std::string vp8x = "VP8X" + le32(10) + std::string("\x02\0\0\0", 4) + le24(19999) + le24(19999);
  const std::string anim = "ANIM" + le32(6) + std::string(6, '\0');
  const std::string frame = le24(0) + le24(0) + le24(0) + le24(0) + le24(100) + std::string(1, '\0') + vp8l(1, 1, 4);
  return riff(vp8x + anim + "ANMF" + le32(static_cast<std::uint32_t>(frame.size())) + frame);
}

std::string losslessWebpBomb() { return riff(vp8l(16383, 16383, 8)); }

// Arithmetic-coded greyscale, 20000 x 20000.
std::string arithmeticJpegBomb() {
  const std::string dqt = "\xFF\xDB" + be16(67) + std::string(1, '\0') + std::string(64, '\x01');
  const std::string sof = "\xFF\xC9" + be16(11) + "\x08" + be16(20000) + be16(20000) + "\x01" + "\x01\x11" +
                          std::string(1, '\0');
  const std::string sos = "\xFF\xDA" + be16(8) + "\x01" + "\x01" + std::string("\0\0\x3F\0", 4);
  return "\xFF\xD8" + dqt + sof + sos + std::string(16, '\0') + "\xFF\xD9";
}

// A 1-bit greyscale 30000 x 30000 header and the start of its zero rows.
std::string pngBomb() {
  const std::string ihdr = be32(30000) + be32(30000) + std::string("\x01\0\0\0\0", 5);
  // zlib stream of one stored block of zeros.
  const std::string zeros(64, '\0');
  const std::string idat = std::string("\x78\x01", 2) + "\x00" + le16(64) + le16(0xFFBF) + zeros;
  return "\x89PNG\r\n\x1A\n" + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) + pngChunk("IEND", "");
}

// RLE8 BMP with a 2-entry palette.
std::string rleBmp(std::int32_t width, std::int32_t height, const std::string& data) {
  const std::string palette = std::string("\0\0\0\0\xFF\xFF\xFF\0", 8);
  return "BM" + le32(0) + le32(0) + le32(14 + 40 + 8) + le32(40) + le32(static_cast<std::uint32_t>(width)) +
         le32(static_cast<std::uint32_t>(height)) + le16(1) + le16(8) + le32(1) + le32(0) + le32(2835) + le32(2835) +
         le32(2) + le32(0) + palette + data;
}

struct Bomb {
  const char* name;
  std::string (*make)();
  const char* declared;
};

void PrintTo(const Bomb& bomb, std::ostream* os) { *os << bomb.name; }

const Bomb kBombs[] = {
    {"GifScreen", &gifBomb, "30000x30000"},
    {"AnimatedWebpCanvas", &animatedWebpBomb, "20000x20000"},
    {"LosslessWebp", &losslessWebpBomb, "16383x16383"},
    {"ArithmeticJpeg", &arithmeticJpegBomb, "20000x20000"},
    {"OneBitPng", &pngBomb, "30000x30000"},
    // A mangled width: 6.9 million x 64, a few runs of data.
    {"RleBmpWidth", [] { return rleBmp(6900000, 64, std::string("\x02\x01\x02\x01\x00\x01", 6)); }, "6900000x64"},
};

class BombTest : public testing::TestWithParam<Bomb> {
 protected:
  void SetUp() override { writeFile(dir_.file("bomb"), GetParam().make()); }
  TempDirectory dir_;
};

TEST_P(BombTest, IsRefusedByThePixelLimitBeforeAnyPixelIsAllocated) {
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "alpha" : "plain");
    std::vector<std::string> arguments{"bomb", "out.png"};
    if (alpha) arguments.push_back("-a");
    const RunResult r = runKorvanel(arguments, inDirectory(dir_));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Out of memory.\n");
    EXPECT_EQ(r.err, std::string("Korvanel: bomb: image of ") + GetParam().declared +
                         " pixels is above the limit of 134217728 pixels (--max-pixels raises it)\n");
    EXPECT_FALSE(exists(dir_.file("out.png")));
  }
}

// Without the pixel limit, the budget refuses what the process could not
// hold: here an address space of 1 GB, as `prlimit --as` sets it.
TEST_P(BombTest, WithoutThePixelLimitTheBudgetRefusesWhatTheAddressSpaceCannotHold) {
  SKIP_UNDER_SANITIZER();
  RunOptions options = inDirectory(dir_);
  options.addressSpaceLimit = std::uint64_t{1} << 30;
  const RunResult r = runKorvanel({"--max-pixels", "0", "bomb", "out.png"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: Out of memory.\n");
  EXPECT_TRUE(isCauseLine(r.err, "bomb")) << r.err;
  EXPECT_NE(r.err.find(std::string("image of ") + GetParam().declared + " pixels needs about "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("this process may use (RLIMIT_AS)"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Bombs, BombTest, testing::ValuesIn(kBombs),
                         [](const testing::TestParamInfo<Bomb>& info) { return std::string(info.param.name); });

class LimitsTest : public testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    RunOptions options = inDirectory(dir_);
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return runKorvanel(arguments, options);
  }
  TempDirectory dir_;
};

// A cut RLE file within the limit fails as truncated; its canvas is never
// cleared by hand, so the run costs what the file held (see bench/memory.sh).
TEST_F(LimitsTest, ACutRleBmpWithinTheLimitFailsAsTruncated) {
  writeFile(dir_.file("cut.bmp"), rleBmp(8000, 8000, std::string("\x05\x01\x00\x00", 4)));
  const RunResult r = run({"cut.bmp", "out.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "GDI+ returned an error.\n");
  EXPECT_TRUE(isCauseLine(r.err, "cut.bmp")) << r.err;
}

TEST_F(LimitsTest, MaxPixelsSetsTheLimit) {
  Pixels image{40, 30, 3, std::vector<std::uint8_t>(40 * 30 * 3, 100)};
  ASSERT_TRUE(writePng(dir_.file("in.png"), image));
  EXPECT_EQ(run({"--max-pixels", "1200", "in.png", "a.png"}).status, 0) << "exactly at the limit";
  const RunResult over = run({"in.png", "b.png", "--max-pixels=1199"});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.out, "Error: Out of memory.\n");
  EXPECT_EQ(over.err,
            "Korvanel: in.png: image of 40x30 pixels is above the limit of 1199 pixels (--max-pixels raises it)\n");
  EXPECT_EQ(run({"--max-pixels", "0", "in.png", "c.png"}).status, 0);
  // In the many-file form too, for every file.
  const RunResult batch = run({"--max-pixels", "1199", "-o", "out", "in.png", "a.png"});
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(std::count(batch.err.begin(), batch.err.end(), '\n'), 2) << batch.err;
  // The limit is an option, never the environment.
  EXPECT_EQ(run({"in.png", "d.png"}, {"KORVANEL_MAX_PIXELS=1"}).status, 0);
}

// A value that is no whole number is refused before any work: it never
// lifts the limit.
TEST_F(LimitsTest, AMistypedMaxPixelsIsACommandLineError) {
  writeFile(dir_.file("bomb.gif"), gifBomb());
  for (const std::string value : {"1e10", "-1", "", "100M", " 5"}) {
    SCOPED_TRACE(value);
    // An empty value as an argument of its own: "--max-pixels=" is the parser's error.
    const RunResult r = value.empty() ? run({"bomb.gif", "out.png", "--max-pixels", ""})
                                      : run({"bomb.gif", "out.png", "--max-pixels=" + value});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Invalid value \"" + value + "\" for --max-pixels: a whole number is needed\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(dir_.file("out.png")));
  }
}

// A 48 MiB container (a child cgroup with that memory limit, cgroup v2 or
// v1): a small image converts, and a bomb is refused with the message, not
// ended by the kernel.
TEST_F(LimitsTest, UnderACgroupMemoryLimitTheBudgetRefusesInsteadOfAKill) {
  const MemoryCgroup group(std::uint64_t{48} << 20);
  if (group.path().empty()) GTEST_SKIP() << group.why();

  Pixels small{64, 48, 3, std::vector<std::uint8_t>(64 * 48 * 3, 0x5A)};
  ASSERT_TRUE(writePng(dir_.file("small.png"), small));
  writeFile(dir_.file("bomb.png"), pngBomb());
  RunOptions options = inDirectory(dir_);
  options.cgroup = group.path();
  const RunResult converted = runKorvanel({"small.png", "small-out.png"}, options);
  if (converted.status == 125) GTEST_SKIP() << "cannot join " << group.path();
  EXPECT_EQ(converted.status, 0) << converted.out << converted.err;
  EXPECT_EQ(readPng(dir_.file("small-out.png")).width, 64u);

  const RunResult r = runKorvanel({"--max-pixels", "0", "bomb.png", "out.png"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: Out of memory.\n");
  EXPECT_NE(r.err.find("this process may use (the cgroup's memory limit)"), std::string::npos) << r.err;
}

// A 1024x1024 lossless WebP of 580 KB whose entropy image names 65,536
// prefix-code groups: libwebp would allocate about 800 MB of tables for it.
// In a 256 MB cgroup the run is refused, never killed; a file of few groups
// converts there.
TEST_F(LimitsTest, ALosslessWebpsTablesBeyondACgroupLimitAreRefusedInsteadOfAKill) {
  const MemoryCgroup group(std::uint64_t{256} << 20);
  if (group.path().empty()) GTEST_SKIP() << group.why();
  writeFile(dir_.file("groups.webp"), webpfixture::manyGroupWebp(1024, 1024, 65536));
  writeFile(dir_.file("few.webp"), webpfixture::manyGroupWebp(1024, 1024, 16));
  RunOptions options = inDirectory(dir_);
  options.cgroup = group.path();
  const RunResult r = runKorvanel({"groups.webp", "out.png"}, options);
  if (r.status == 125) GTEST_SKIP() << "cannot join " << group.path();
  EXPECT_EQ(r.status, 1) << "a kill shows as -1";
  EXPECT_EQ(r.out, "Error: Out of memory.\n");
  EXPECT_TRUE(isCauseLine(r.err, "groups.webp")) << r.err;
  EXPECT_NE(r.err.find("image of 1024x1024 pixels needs about "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("this process may use (the cgroup's memory limit)"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir_.file("out.png")));
  EXPECT_EQ(runKorvanel({"few.webp", "few.png"}, options).status, 0);
}

// ---- Rows held while fitting ----

// The zlib stream of count zero bytes, deflated as well as deflate can: a
// literal, then matches of 258 bytes at distance 1 (13 bits each in the fixed
// codes), so a picture of 600 MB of zeros takes half a megabyte, made at once.
std::string zeroZlib(std::uint64_t count) {
  std::string out("\x78\x01", 2);
  std::uint32_t bits = 0;
  unsigned used = 0;
  const auto put = [&](std::uint32_t value, unsigned n) {  // n bits, least significant first
    bits |= value << used;
    for (used += n; used >= 8; used -= 8, bits >>= 8) out.push_back(static_cast<char>(bits & 0xFF));
  };
  // A Huffman code goes most significant bit first.
  const auto code = [&](std::uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) put((value >> i) & 1, 1);
  };
  put(1, 1);      // the last block
  put(1, 2);      // of fixed codes
  code(0x30, 8);  // literal 0
  std::uint64_t left = count - 1;
  for (; left >= 258; left -= 258) {
    code(0xC5, 8);  // length 258 (code 285)
    code(0, 5);     // distance 1
  }
  for (; left > 0; --left) code(0x30, 8);
  code(0, 7);  // end of block
  if (used > 0) put(0, 8 - used);
  // Adler-32 of zeros: the sum stays 1, the sum of sums counts the bytes.
  return out + be32(static_cast<std::uint32_t>((count % 65521) << 16 | 1));
}

// A black PNG, 8-bit RGB, or transparent, 16-bit RGBA, in one IDAT.
std::string zeroPng(std::uint32_t width, std::uint32_t height, bool rgba16) {
  const std::string ihdr =
      be32(width) + be32(height) + std::string(rgba16 ? "\x10\x06" : "\x08\x02", 2) + std::string(3, '\0');
  const std::uint64_t rowBytes = std::uint64_t{width} * (rgba16 ? 8 : 3) + 1;
  return "\x89PNG\r\n\x1A\n" + pngChunk("IHDR", ihdr) + pngChunk("IDAT", zeroZlib(rowBytes * height)) +
         pngChunk("IEND", "");
}

// With -s, rows go to the fitting as they are decoded, so a picture above the
// pixel limit can still be fitted; the rows held at once count against it. A
// 117 KB file of 20,000,000 x 2 pixels holds 40 million of them in its rows.
TEST_F(LimitsTest, RowsHeldWhileFittingCountAgainstThePixelLimit) {
  writeFile(dir_.file("wide.png"), zeroPng(20000000, 2, false));
  const RunResult r = run({"--max-pixels", "1000000", "-s", "64x1", "wide.png", "out.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: Out of memory.\n");
  EXPECT_EQ(r.err,
            "Korvanel: wide.png: image of 20000000x2 pixels: fitted as it is decoded, 2 of its rows are held at "
            "once, 40000000 pixels, above the limit of 1000000 pixels (--max-pixels raises it)\n");
  EXPECT_FALSE(exists(dir_.file("out.png")));

  // Twice the limit, refused whole, fitted row by row.
  writeFile(dir_.file("large.png"), zeroPng(2000, 1000, false));
  EXPECT_EQ(run({"--max-pixels", "1000000", "large.png", "whole.png"}).status, 1);
  const RunResult fitted = run({"--max-pixels", "1000000", "-s", "64x32", "large.png", "fitted.png"});
  EXPECT_EQ(fitted.status, 0) << fitted.out << fitted.err;
  EXPECT_EQ(readPng(dir_.file("fitted.png")).width, 64u);
}

struct WideRowsCase {
  const char* name;
  std::uint32_t width;
  bool rgba16;
};
void PrintTo(const WideRowsCase& c, std::ostream* os) { *os << c.name; }

class WideRowsTest : public testing::TestWithParam<WideRowsCase> {
 protected:
  TempDirectory dir_;
};

// Rows the process cannot hold, under no pixel limit: refused at once with
// what they need, in both modes, instead of failing midway under an address
// space limit or being killed in a cgroup (100,000,000 x 2 pixels of 8-bit RGB
// in 583 KB take 900 MB of rows: the file's row and the one above, and the
// decoded row; a 16-bit file adds a scratch row of 8 bytes a pixel).
TEST_P(WideRowsTest, AreWeighedAgainstTheMemoryTheProcessMayUse) {
  SKIP_UNDER_SANITIZER();
  const WideRowsCase& c = GetParam();
  writeFile(dir_.file("wide.png"), zeroPng(c.width, 2, c.rgba16));
  const MemoryCgroup group(std::uint64_t{256} << 20);
  RunOptions addressSpace = inDirectory(dir_);
  addressSpace.addressSpaceLimit = std::uint64_t{512} << 20;
  RunOptions cgroup = inDirectory(dir_);
  cgroup.cgroup = group.path();
  for (const auto& [options, limit] :
       {std::pair{addressSpace, "RLIMIT_AS"}, std::pair{cgroup, "the cgroup's memory limit"}}) {
    if (options.cgroup.empty() && options.addressSpaceLimit == std::nullopt) continue;  // no cgroup here
    for (const bool alpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << limit << (alpha ? ", alpha" : ""));
      std::vector<std::string> arguments{"--max-pixels", "0", "-s", "64x1", "wide.png", "out.png"};
      if (alpha) arguments.push_back("-a");
      const RunResult r = runKorvanel(arguments, options);
      if (r.status == 125 && !options.cgroup.empty()) break;  // the cgroup cannot be joined
      EXPECT_EQ(r.status, 1) << "a kill shows as -1";
      EXPECT_EQ(r.out, "Error: Out of memory.\n");
      EXPECT_TRUE(isCauseLine(r.err, "wide.png")) << r.err;
      EXPECT_NE(r.err.find("image of " + std::to_string(c.width) + "x2 pixels, fitted as it is decoded, needs about "),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find(std::string("this process may use (") + limit + ")"), std::string::npos) << r.err;
      EXPECT_FALSE(exists(dir_.file("out.png")));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, WideRowsTest,
                         testing::Values(WideRowsCase{"Rgb8", 100000000, false},
                                         WideRowsCase{"Rgba16", 30000000, true}),
                         [](const testing::TestParamInfo<WideRowsCase>& info) { return std::string(info.param.name); });

// ---- Sizes beyond the output format ----

// Headers that declare a size and data that ends at once: decoding the pixels
// would fail on the cut, so a refusal that names the size came first.
std::string pngDeclaring(std::uint32_t width, std::uint32_t height) {
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\0\0\0", 5);
  return "\x89PNG\r\n\x1A\n" + pngChunk("IHDR", ihdr) + pngChunk("IDAT", "\x78\x01") + pngChunk("IEND", "");
}

std::string gifDeclaring(unsigned width, unsigned height) {
  return "GIF89a" + le16(width) + le16(height) + std::string("\0\0\0", 3) + "," + le16(0) + le16(0) + le16(1) +
         le16(1) + std::string(1, '\0') + "\x02";  // the image's data is cut after its code size
}

// Arithmetic-coded greyscale, cut after its scan header.
std::string jpegDeclaring(unsigned width, unsigned height) {
  const std::string dqt = "\xFF\xDB" + be16(67) + std::string(1, '\0') + std::string(64, '\x01');
  const std::string sof =
      "\xFF\xC9" + be16(11) + "\x08" + be16(height) + be16(width) + "\x01" + "\x01\x11" + std::string(1, '\0');
  const std::string sos = "\xFF\xDA" + be16(8) + "\x01" + "\x01" + std::string("\0\0\x3F\0", 4);
  return "\xFF\xD8" + dqt + sof + sos;
}

std::string bmpDeclaring(std::uint32_t width, std::uint32_t height) {
  return "BM" + le32(0) + le32(0) + le32(14 + 40) + le32(40) + le32(width) + le32(height) + le16(1) + le16(24) +
         le32(0) + le32(0) + le32(2835) + le32(2835) + le32(0) + le32(0);
}

struct BeyondFormatCase {
  const char* name;
  std::string (*make)();
  const char* declared;
  bool piped;  // read from standard input through a pipe, whose header is checked as it arrives
};
void PrintTo(const BeyondFormatCase& c, std::ostream* os) { *os << c.name; }

const BeyondFormatCase kBeyondFormat[] = {
    {"PngWide", [] { return pngDeclaring(40000, 1); }, "40000x1", false},
    {"PngTall", [] { return pngDeclaring(1, 70000); }, "1x70000", false},
    {"PngWidePiped", [] { return pngDeclaring(32768, 1); }, "32768x1", true},
    {"GifWide", [] { return gifDeclaring(40000, 1); }, "40000x1", false},
    {"JpegWide", [] { return jpegDeclaring(40000, 1); }, "40000x1", false},
    {"BmpTall", [] { return bmpDeclaring(1, 70000); }, "1x70000", false},
};

class BeyondFormatTest : public testing::TestWithParam<BeyondFormatCase> {
 protected:
  TempDirectory dir_;
};

// An LVGL 9 header holds at most 32767 pixels wide and 65535 high: a larger
// input is refused as soon as its header gives its size, not after its
// decoding and reduction; a format without such a limit decodes it (and
// meets the cut).
TEST_P(BeyondFormatTest, IsRefusedOnceTheHeaderGivesTheSize) {
  const BeyondFormatCase& c = GetParam();
  writeFile(dir_.file("in"), c.make());
  const std::string input = c.piped ? "-" : "in";
  RunOptions options = inDirectory(dir_);
  if (c.piped) options.inputBytes = c.make();
  for (const std::string format : {"lvgl", "lvglbin"}) {
    SCOPED_TRACE(format);
    const RunResult r = runKorvanel({"-f", format, input, "out"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "GDI+ returned an error.\n");
    EXPECT_EQ(r.err, "Korvanel: " + input + ": image of " + c.declared + " pixels is too large for the output: -f " +
                         format + " holds at most 32767 pixels wide and 65535 high\n");
    EXPECT_FALSE(exists(dir_.file("out")));
  }
  const RunResult raw = runKorvanel({"-f", "raw565le", input, "out"}, options);
  EXPECT_EQ(raw.status, 1);
  EXPECT_TRUE(isCauseLine(raw.err, input)) << raw.err;
  EXPECT_EQ(raw.err.find("-f raw565le"), std::string::npos) << raw.err;
}

INSTANTIATE_TEST_SUITE_P(Headers, BeyondFormatTest, testing::ValuesIn(kBeyondFormat),
                         [](const testing::TestParamInfo<BeyondFormatCase>& info) {
                           return std::string(info.param.name);
                         });

// At the limits themselves the image converts, header and words.
TEST_F(LimitsTest, AnLvglImageAtTheLargestSidesConverts) {
  for (const auto& [width, height] : {std::pair{32767u, 1u}, std::pair{1u, 65535u}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    writeFile(dir_.file("edge.png"), zeroPng(width, height, false));
    const RunResult r = run({"-f", "lvglbin", "edge.png", "edge.bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(dir_.file("edge.bin")).size(), 12 + std::size_t{width} * height * 2);
  }
}

class StreamTest : public testing::Test {
 protected:
  void SetUp() override {
    Pixels image{31, 17, 4, {}};
    for (unsigned i = 0; i < 31 * 17; ++i) {
      image.bytes.insert(image.bytes.end(), {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 3),
                                             static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 11)});
    }
    ASSERT_TRUE(writePng(dir_.file("in.png"), image));
    source_ = readFile(dir_.file("in.png"));
  }
  // The output of a run on the named file, to compare the others with.
  std::string expected(const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"in.png", "expected.out"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    EXPECT_EQ(runKorvanel(arguments, inDirectory(dir_)).status, 0);
    return readFile(dir_.file("expected.out"));
  }
  TempDirectory dir_;
  std::string source_;
};

TEST_F(StreamTest, StandardInputFromAPipeOrAFileEqualsTheNamedFile) {
  for (const std::vector<std::string>& modes : {std::vector<std::string>{}, {"-a"}, {"-f", "bmp"}, {"-a", "-f", "bmp"}}) {
    SCOPED_TRACE(testing::PrintToString(modes));
    const std::string want = expected(modes);
    std::vector<std::string> arguments{"-", "out"};
    arguments.insert(arguments.end(), modes.begin(), modes.end());

    RunOptions piped = inDirectory(dir_);
    piped.inputBytes = source_;
    const RunResult r = runKorvanel(arguments, piped);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(dir_.file("out")), want);

    RunOptions redirected = inDirectory(dir_);
    redirected.inputFile = dir_.file("in.png");
    EXPECT_EQ(runKorvanel(arguments, redirected).status, 0);
    EXPECT_EQ(readFile(dir_.file("out")), want);
  }
}

TEST_F(StreamTest, AFifoIsReadToItsEndOnceItsWriterComes) {
  const std::string want = expected({"-a"});
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  // The writer opens the FIFO on its own time, in small pieces.
  std::thread writer([&] {
    const int fd = open(dir_.file("fifo").c_str(), O_WRONLY | O_CLOEXEC);
    for (std::size_t at = 0; fd >= 0 && at < source_.size(); at += 100) {
      if (write(fd, source_.data() + at, std::min<std::size_t>(100, source_.size() - at)) < 0) break;
    }
    if (fd >= 0) close(fd);
  });
  const RunResult r = runKorvanel({"-a", "fifo", "out.png"}, inDirectory(dir_));
  writer.join();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readFile(dir_.file("out.png")), want);
}

// A device of endless zeros, and a stream of text: refused from their first
// bytes, without reading on.
TEST_F(StreamTest, EndlessOrTextStreamsAreRefusedFromTheirFirstBytes) {
  const std::string zero = dir_.file("zero");
  if (mknod(zero.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) GTEST_SKIP() << "cannot make a device node here";
  for (const bool alpha : {false, true}) {
    std::vector<std::string> arguments{"zero", "out.png"};
    if (alpha) arguments.push_back("-a");
    const RunResult r = runKorvanel(arguments, inDirectory(dir_));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "GDI+ returned an error.\n");
    EXPECT_EQ(r.err, "Korvanel: zero: not an image format Korvanel reads\n");
  }
  RunOptions text = inDirectory(dir_);
  std::string lines;
  while (lines.size() < (std::size_t{16} << 20)) lines += "not an image, only text\n";
  text.inputBytes = lines;
  const RunResult r = runKorvanel({"-", "out.png"}, text);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "GDI+ returned an error.\n");
  EXPECT_EQ(r.err, "Korvanel: -: not an image format Korvanel reads\n");
  EXPECT_FALSE(exists(dir_.file("out.png")));
}

// A PNG's signature and IHDR chunk declaring width x height RGBA pixels (the
// CRC is not checked before the pixel data).
std::string pngHead(std::uint32_t width, std::uint32_t height) {
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
         std::string("\x08\x06\x00\x00\x00", 5) + be32(0);
}

// A stream is read only as far as the budget goes: here 64 MiB of what
// starts like a large PNG, into an address space of 48 MiB.
TEST_F(StreamTest, AStreamBeyondTheBudgetIsRefusedWithoutAKill) {
  SKIP_UNDER_SANITIZER();
  RunOptions options = inDirectory(dir_);
  std::string stream = pngHead(2000, 2000);
  stream.resize(std::size_t{64} << 20, '\0');
  options.inputBytes = stream;
  options.addressSpaceLimit = std::uint64_t{48} << 20;
  const RunResult r = runKorvanel({"-", "out.png"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: Out of memory.\n");
  EXPECT_TRUE(isCauseLine(r.err, "-")) << r.err;
}

// A header, then the same bytes for as long as anyone reads them (as
// `(printf HEADER; yes) | Korvanel - out.png`).
struct EndlessCase {
  const char* name;
  std::string head;
  std::string repeated;
  const char* cause;
  std::size_t mostRead;  // the stream is given up before this many bytes
};
void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }

class EndlessStream : public testing::TestWithParam<EndlessCase> {
 protected:
  TempDirectory dir_;
};

TEST_P(EndlessStream, IsGivenUpWhereItsHeaderTellsNoImageCanNeedMore) {
  const EndlessCase& c = GetParam();
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  std::size_t written = 0;
  std::thread writer([&] {
    // A write after the reader left fails with EPIPE, its signal blocked here.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const int fd = open(dir_.file("fifo").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string chunk;
    while (chunk.size() < 65536) chunk += c.repeated;
    bool ok = write(fd, c.head.data(), c.head.size()) == static_cast<ssize_t>(c.head.size());
    // Enough that a reader taking it all would be seen to.
    while (ok && written < (std::size_t{256} << 20)) {
      const ssize_t n = write(fd, chunk.data(), chunk.size());
      ok = n > 0;
      if (ok) written += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  const RunResult r = runKorvanel({"fifo", "out.png"}, inDirectory(dir_));
  writer.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("Korvanel: fifo: ") + c.cause + "\n");
  EXPECT_LT(written, c.mostRead);
  EXPECT_FALSE(exists(dir_.file("out.png")));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, EndlessStream,
    testing::Values(EndlessCase{"PngSignatureThenText", std::string("\x89PNG\r\n\x1a\n", 8), "y\n",
                                "PNG: the signature is not followed by an IHDR chunk", std::size_t{1} << 20},
                    EndlessCase{"JpegMarkersThenText",
                                std::string("\xff\xd8\xff\xe0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20), "y\n",
                                "JPEG: no marker where one must be", std::size_t{1} << 20},
                    EndlessCase{"JpegUnknownMarker", std::string("\xff\xd8\xff", 3), "y\n",
                                "JPEG: a marker that cannot come before the frame header", std::size_t{1} << 20},
                    EndlessCase{"GifScreenThenText", "GIF89a", "y\n",
                                "GIF: the screen descriptor is not followed by a block", std::size_t{1} << 20},
                    // A 31 x 17 image, then pixel data without end: what such a file can
                    // need, with room for metadata, and no more.
                    EndlessCase{"SmallPngThenEndlessData", pngHead(31, 17), std::string(1, '\0'),
                                "the stream goes on past the 16781466 bytes a file of the image it declares can need",
                                std::size_t{32} << 20}),
    [](const testing::TestParamInfo<EndlessCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korvanel::clitest
