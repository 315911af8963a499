/*
 * Tests decodeTga and the TGA side of sniffFormat. Fixture files are decoded and compared with
 * independent readings, while rules that need exact bytes are tested on small files built in
 * memory: a test fills a TgaSpec, buildTga turns it into header, colour map, pixels and optional
 * footer, and the result goes to the decoder. The failure cases start from a few valid specs and
 * change one or two things in each, so the expected status can be traced to that change. The
 * sniffing test also runs over a corpus of other formats, because TGA has to be guessed from its
 * header.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "FixtureReference.h"
#include "platform/formats/Codec.h"
#include "platform/formats/Sniff.h"

namespace korvanel::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::FailCase;
using testing::ReferenceCase;

// ---------------------------------------------------------------------------
// Every variant against Pillow's reading, or Netpbm's where Pillow reads no
// such file; a file whose run-length packets run on into the next row, which
// Pillow refuses, from right to left, which Netpbm ignores, against Pillow's
// reading of its uncompressed twin (tests/data/make-small-formats.py).

class TgaFixtureTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(TgaFixtureTest, PixelsEqualTheIndependentReading) { testing::expectMatchesReference(&decodeTga, GetParam()); }

// The layout a case expects: three bytes a pixel where the file declares no alpha, four where it
// does.
constexpr Layout kOpaque = Layout::kBgr24;
constexpr Layout kAlpha = Layout::kBgra32;

INSTANTIATE_TEST_SUITE_P(
    Variants, TgaFixtureTest,
    ::testing::Values(ReferenceCase{"Pillow_Rgba32", "tga/pil-rgba32.tga", kAlpha},
                      ReferenceCase{"Pillow_Rgba32TopDown", "tga/pil-rgba32-top.tga", kAlpha},
                      ReferenceCase{"Pillow_Rgba32Rle", "tga/pil-rgba32-rle.tga", kAlpha},
                      ReferenceCase{"Pillow_Rgba32RleTopDown", "tga/pil-rgba32-rle-top.tga", kAlpha},
                      ReferenceCase{"Pillow_Rgb24", "tga/pil-rgb24.tga", kOpaque},
                      ReferenceCase{"Pillow_Rgb24TopDown", "tga/pil-rgb24-top.tga", kOpaque},
                      ReferenceCase{"Pillow_Rgb24Rle", "tga/pil-rgb24-rle.tga", kOpaque},
                      ReferenceCase{"Pillow_Rgb24RleTopDown", "tga/pil-rgb24-rle-top.tga", kOpaque},
                      ReferenceCase{"Pillow_Grey16WithAlpha", "tga/pil-grey16.tga", kAlpha},
                      ReferenceCase{"Pillow_Grey16TopDown", "tga/pil-grey16-top.tga", kAlpha},
                      ReferenceCase{"Pillow_Grey16Rle", "tga/pil-grey16-rle.tga", kAlpha},
                      ReferenceCase{"Pillow_Grey16RleTopDown", "tga/pil-grey16-rle-top.tga", kAlpha},
                      ReferenceCase{"Pillow_Grey8", "tga/pil-grey8.tga", kOpaque},
                      ReferenceCase{"Pillow_Grey8TopDown", "tga/pil-grey8-top.tga", kOpaque},
                      ReferenceCase{"Pillow_Grey8Rle", "tga/pil-grey8-rle.tga", kOpaque},
                      ReferenceCase{"Pillow_Grey8RleTopDown", "tga/pil-grey8-rle-top.tga", kOpaque},
                      ReferenceCase{"Pillow_Mapped24", "tga/pil-mapped24.tga", kOpaque},
                      ReferenceCase{"Pillow_Mapped24TopDown", "tga/pil-mapped24-top.tga", kOpaque},
                      ReferenceCase{"Pillow_Mapped24Rle", "tga/pil-mapped24-rle.tga", kOpaque},
                      ReferenceCase{"Pillow_Mapped24RleTopDown", "tga/pil-mapped24-rle-top.tga", kOpaque},
                      ReferenceCase{"ImageMagick_Rgba32Rle", "tga/im-rgba32-rle.tga", kAlpha},
                      // Pillow takes no alpha from the attribute bit: TgaAlpha checks it.
                      ReferenceCase{"Rgb16WithAlphaBit", "tga/rgb16-a1.tga", kAlpha, true, true},
                      ReferenceCase{"Rgb16RleRightToLeftAcrossRows", "tga/rgb16-a1-rle-right.tga", kAlpha, true, true},
                      ReferenceCase{"Rgb15", "tga/rgb15.tga", kOpaque, true},
                      ReferenceCase{"Rgba32RightToLeftTopDown", "tga/rgba32-right-top.tga", kAlpha},
                      ReferenceCase{"Rgba32RleRightToLeftAcrossRows", "tga/rgba32-rle-right.tga", kAlpha},
                      // No attribute bits: the fourth byte is no alpha (Pillow's colours).
                      ReferenceCase{"Rgbx32WithoutAttributeBits", "tga/rgbx32-no-alpha-bits.tga", kOpaque},
                      // The extension area's attribute type overrides the descriptor.
                      ReferenceCase{"Rgba32ExtensionSaysNoAlpha", "tga/rgba32-ext-no-alpha.tga", kOpaque},
                      ReferenceCase{"Rgba32ExtensionSaysAlpha", "tga/rgba32-ext-alpha.tga", kAlpha},
                      ReferenceCase{"Mapped32RleAcrossRows", "tga/mapped32-rle.tga", kAlpha},
                      ReferenceCase{"Mapped16", "tga/mapped16.tga", kOpaque, true},
                      ReferenceCase{"Mapped15TopDown", "tga/mapped15-top.tga", kOpaque, true},
                      ReferenceCase{"Mapped24FirstEntry5", "tga/mapped24-first5.tga", kOpaque}),
    testing::referenceCaseName);

// ---------------------------------------------------------------------------
// Files built in code.

struct TgaSpec {
  // The values used below are 1 for colour-mapped, 2 for true colour, 3 for grey, 10 for
  // run-length true colour and 32 for a Huffman-coded type. The defaults make a 2x2 true-colour
  // image, which needs 2 * 2 * 3 = 12 bytes of data.
  unsigned imageType = 2;
  std::uint16_t width = 2, height = 2;
  unsigned depth = 24;
  // The low four bits count the alpha bits of a pixel, 0x20 stores the top row first and 0x40
  // marks interleaved rows. Zero means no alpha and the bottom row first.
  unsigned descriptor = 0;
  // The index that the first stored map entry stands for. With 1 and two entries, pixels may use
  // the indexes 1 and 2, and 0 lies below the map.
  std::uint16_t mapFirst = 0;
  // Zero writes a header that declares no colour map.
  unsigned mapBits = 0;
  Bytes map;  // entries, mapBits / 8 bytes each
  Bytes data;
  bool footer = false;
};

// The TGA 2.0 footer's last 18 bytes.
void appendSignature(Bytes& b) {
  // The text has 17 characters; the zero byte after it completes the 18.
  for (const char c : std::string("TRUEVISION-XFILE.")) b.push_back(static_cast<std::uint8_t>(c));
  b.push_back(0);
}

Bytes buildTga(const TgaSpec& s) {
  // Rounds up to whole bytes, so a 15-bit entry takes 2 bytes and a 24-bit entry 3.
  const unsigned entryBytes = (s.mapBits + 7) / 8;
  // The header wants the number of entries, not bytes: 6 bytes of 24-bit entries are 2. Without a
  // map the entry size is 0 and must not be divided by.
  const std::size_t mapLength = entryBytes != 0 ? s.map.size() / entryBytes : 0;
  // The fixed 18-byte header. Bytes not set below stay zero, among them the length of the ID
  // field, so the map or the pixels follow at once.
  Bytes b(18, 0);
  b[1] = s.mapBits != 0 ? 1 : 0;
  b[2] = static_cast<std::uint8_t>(s.imageType);
  // Two-byte header fields are stored low byte first.
  b[3] = static_cast<std::uint8_t>(s.mapFirst);
  b[4] = static_cast<std::uint8_t>(s.mapFirst >> 8);
  b[5] = static_cast<std::uint8_t>(mapLength);
  b[6] = static_cast<std::uint8_t>(mapLength >> 8);
  b[7] = static_cast<std::uint8_t>(s.mapBits);
  b[12] = static_cast<std::uint8_t>(s.width);
  b[13] = static_cast<std::uint8_t>(s.width >> 8);
  b[14] = static_cast<std::uint8_t>(s.height);
  b[15] = static_cast<std::uint8_t>(s.height >> 8);
  b[16] = static_cast<std::uint8_t>(s.depth);
  b[17] = static_cast<std::uint8_t>(s.descriptor);
  b.reserve(b.size() + s.map.size() + s.data.size() + 26);  // GCC 12 sees a false bound in insert without it
  b.insert(b.end(), s.map.begin(), s.map.end());
  b.insert(b.end(), s.data.begin(), s.data.end());
  if (s.footer) {
    // Two 4-byte offsets, both zero: the footer points to no extension area and no developer
    // directory. With the signature it makes 26 bytes.
    b.insert(b.end(), 8, 0);
    appendSignature(b);
  }
  return b;
}

TEST(TgaRle, PacketsRunOnIntoTheNextRow) {
  TgaSpec s;
  s.imageType = 10;
  s.width = 3;
  s.height = 2;
  // The top row comes first, so the decoded bytes stand in the order in which the packets give
  // them.
  s.descriptor = 0x20;
  // One run of 4 (crossing the first row's end), then a raw packet of 2.
  s.data = {0x83, 1, 2, 3, 0x01, 10, 20, 30, 40, 50, 60};
  DecodedImage image;
  ASSERT_EQ(decodeTga(buildTga(s), image), CodecStatus::kOk);
  // A packet's low seven bits hold its length less one, and the high bit marks a run: 0x83 is a
  // run of 4 and 0x01 two raw pixels. The run fills the first row of 3 and the first pixel of the
  // second. The six pixels are compared as 18 adjoining bytes.
  const Bytes want = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 10, 20, 30, 40, 50, 60};
  EXPECT_EQ(Bytes(image.pixels.data(), image.pixels.data() + want.size()), want);
}

TEST(TgaAlpha, SixteenBitPixelsTakeTheirAttributeBitOnlyWhenDeclared) {
  TgaSpec s;
  s.width = 2;
  s.height = 1;
  s.depth = 16;
  // Stored low byte first, these are 0x7FFF and 0x8000: five bits for each colour and the
  // attribute bit on top.
  s.data = {0xFF, 0x7F, 0x00, 0x80};  // white with the bit clear, black with it set
  // The same pixels are decoded twice, with 0 and then 1 alpha bit declared in the descriptor, so
  // a difference in the result comes from the declaration alone.
  for (const unsigned bits : {0u, 1u}) {
    s.descriptor = bits;
    DecodedImage image;
    ASSERT_EQ(decodeTga(buildTga(s), image), CodecStatus::kOk);
    if (bits == 0) {
      ASSERT_EQ(image.layout, Layout::kBgr24);
      EXPECT_EQ(Bytes(image.pixels.data(), image.pixels.data() + 6), (Bytes{255, 255, 255, 0, 0, 0}));
    } else {
      ASSERT_EQ(image.layout, Layout::kBgra32);
      // The bit becomes alpha 0 or 255. The first pixel is fully transparent yet stays white: its
      // colour isn't cleared.
      EXPECT_EQ(Bytes(image.pixels.data(), image.pixels.data() + 8), (Bytes{255, 255, 255, 0, 0, 0, 0, 255}));
    }
  }
}

TEST(TgaAlpha, PremultipliedColoursAreDividedByTheirAlpha) {
  TgaSpec s;
  s.width = 2;
  s.height = 1;
  s.depth = 32;
  s.descriptor = 8;
  s.data = {50, 100, 128, 128, 9, 9, 9, 0};  // BGRA
  // Built without a footer, because the extension area must come before it and the footer has to
  // carry the area's offset.
  Bytes file = buildTga(s);
  // An extension area of attribute type 4 right after the pixels.
  const std::size_t area = file.size();
  // The area is 495 bytes long and states that size in its first two bytes, 0xEF and 0x01. Its
  // last byte, at 494, is the attribute type, where 4 stands for premultiplied alpha.
  file.resize(area + 495);
  file[area] = 495 & 0xFF;
  file[area + 1] = 495 >> 8;
  file[area + 494] = 4;
  // The area starts at 18 + 8 = 26, so the extension offset is 26, 0, 0, 0. The four zeros after
  // it mean no developer directory.
  const Bytes footer = {static_cast<std::uint8_t>(area), static_cast<std::uint8_t>(area >> 8), 0, 0, 0, 0, 0, 0};
  file.insert(file.end(), footer.begin(), footer.end());
  appendSignature(file);
  DecodedImage image;
  ASSERT_EQ(decodeTga(file, image), CodecStatus::kOk);
  ASSERT_EQ(image.layout, Layout::kBgra32);
  // (50 * 255 + 64) / 128 = 100, (100 * 255 + 64) / 128 = 199, 128 -> 255.
  EXPECT_EQ(Bytes(image.pixels.data(), image.pixels.data() + 8), (Bytes{100, 199, 255, 128, 0, 0, 0, 0}));
}

// TGA has no signature and is tested last: every fixture is taken for one,
// and no file of the conformance corpus changes its format for it (nor for
// PNM or QOI).
TEST(TgaSniff, OnlyTgaFilesLookLikeTga) {
  for (const char* tga : {"tga/pil-rgb24.tga", "tga/rgb15.tga", "tga/mapped16.tga", "tga/pil-grey8-rle.tga"}) {
    EXPECT_EQ(sniffFormat(testing::readFixture(tga)), Codec::kTga) << tga;
  }
  TgaSpec bare;  // no footer: the header alone
  bare.data = Bytes(12, 7);
  EXPECT_EQ(sniffFormat(buildTga(bare)), Codec::kTga);

  std::ifstream index(std::string(KORVANEL_CORPUS) + "/index.csv");
  std::string line;
  // Skips the line of column names.
  std::getline(index, line);
  int files = 0;
  while (std::getline(index, line)) {
    // A line starts with suite and path, which together make the file's place in the corpus:
    // "a,b/c.x,..." gives "a/b/c.x". If no second comma follows, the path runs to the end of the
    // line.
    const std::size_t suite = line.find(','), path = line.find(',', suite + 1);
    const std::string name = line.substr(0, suite) + "/" + line.substr(suite + 1, path - suite - 1);
    std::ifstream in(std::string(KORVANEL_CORPUS) + "/" + name, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const Codec codec = sniffFormat(file);
    EXPECT_TRUE(codec != Codec::kTga && codec != Codec::kPnm && codec != Codec::kQoi) << name;
    ++files;
  }
  // With an index that can't be read, the loop would not run once and the test would pass having
  // checked nothing.
  EXPECT_GT(files, 800);
}

// Takes its own copy, so one valid file can serve for several cases.
Bytes truncatedTo(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}
Bytes withByte(Bytes b, std::size_t at, std::uint8_t v) {
  b[at] = v;
  return b;
}

std::vector<FailCase> failCases() {
  TgaSpec plain;
  plain.data = Bytes(12, 0x40);
  // The footer's signature marks the file as TGA whatever the header says. A nonsensical header
  // then gives kCorrupt or kUnsupported, where without the footer it could end as kNotThisFormat;
  // compare ZeroWidthIsNoTga with ZeroHeightWithFooter.
  TgaSpec footed = plain;
  footed.footer = true;
  TgaSpec mapped;
  mapped.imageType = 1;
  mapped.depth = 8;
  mapped.mapBits = 24;
  mapped.map = Bytes(6, 0x80);  // two entries
  mapped.data = {0, 1, 1, 0};
  TgaSpec outside = mapped;
  // The map's two entries have the indexes 0 and 1, so 2 is the first one past it.
  outside.data = {0, 1, 2, 0};
  TgaSpec below = mapped;
  below.mapFirst = 1;
  below.data = {1, 2, 0, 1};
  TgaSpec rle = plain;
  rle.imageType = 10;
  // 0x83 is a run of 4, exactly the 2x2 image, so this spec is valid. The next three vary its
  // length.
  rle.data = {0x83, 1, 2, 3};
  TgaSpec runPast = rle;
  // A run of 5, one pixel more than the image holds.
  runPast.data = {0x84, 1, 2, 3};
  TgaSpec rawPast = rle;
  // A raw packet of 5 pixels with its 15 bytes present, so the overrun is the reason and not
  // missing data.
  rawPast.data = {0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  TgaSpec rleCut = rle;
  // A run of 3: the data ends with one pixel still to come.
  rleCut.data = {0x82, 1, 2, 3};
  TgaSpec huge = plain;
  huge.width = huge.height = 65535;
  TgaSpec hugeRle = huge;
  hugeRle.imageType = 10;
  TgaSpec index16 = mapped;
  index16.depth = 16;
  TgaSpec huffman = footed;
  huffman.imageType = 32;
  TgaSpec grey24 = footed;
  grey24.imageType = 3;
  TgaSpec noMap = footed;
  noMap.imageType = 1;
  noMap.depth = 8;
  TgaSpec interleaved = plain;
  interleaved.descriptor = 0x40;
  // 18 + 12 = 30 bytes. Cutting to 17 leaves the header one byte short, and dropping the last byte
  // cuts into the last pixel. The mapped file is cut to 22, inside its map at bytes 18 to 23.
  const Bytes valid = buildTga(plain);
  return {
      {"EmptyFile", {}, CodecStatus::kNotThisFormat},
      {"HeaderCut", truncatedTo(valid, 17), CodecStatus::kNotThisFormat, "no signature: too short to tell"},
      {"PixelsCut", truncatedTo(valid, valid.size() - 1), CodecStatus::kTruncated},
      {"ZeroWidthIsNoTga", withByte(valid, 12, 0), CodecStatus::kNotThisFormat},
      {"ZeroHeightWithFooter", withByte(buildTga(footed), 14, 0), CodecStatus::kCorrupt},
      {"HugeDeclaredSize", buildTga(huge), CodecStatus::kTooLarge, "65535 x 65535 in 30 bytes"},
      {"HugeDeclaredSizeRle", buildTga(hugeRle), CodecStatus::kTooLarge},
      {"ColourMapPastTheEnd", truncatedTo(buildTga(mapped), 22), CodecStatus::kTruncated},
      {"IndexPastTheColourMap", buildTga(outside), CodecStatus::kCorrupt},
      {"IndexBelowTheColourMap", buildTga(below), CodecStatus::kCorrupt, "the map starts at entry 1"},
      {"RunPastTheImage", buildTga(runPast), CodecStatus::kCorrupt},
      {"RawPacketPastTheImage", buildTga(rawPast), CodecStatus::kCorrupt},
      {"RleCut", buildTga(rleCut), CodecStatus::kTruncated},
      {"SixteenBitIndexes", buildTga(index16), CodecStatus::kUnsupported},
      {"HuffmanCoded", buildTga(huffman), CodecStatus::kUnsupported},
      {"Grey24WithFooter", buildTga(grey24), CodecStatus::kCorrupt},
      {"MappedWithoutMap", buildTga(noMap), CodecStatus::kCorrupt},
      {"InterleavedRows", buildTga(interleaved), CodecStatus::kUnsupported},
  };
}

class TgaMustFailTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(TgaMustFailTest, FailsWithItsReason) {
  DecodedImage image;
  EXPECT_EQ(decodeTga(GetParam().file, image), GetParam().expected);
  // Some cases, such as RleCut, fail after pixels have been decoded; even then no partial image
  // may be left.
  EXPECT_TRUE(image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Corrupt, TgaMustFailTest, ::testing::ValuesIn(failCases()), testing::failCaseName);

}  // namespace
}  // namespace korvanel::platform
