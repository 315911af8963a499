/*
 * Tests decodeTiff against fixtures with PNG renderings, files built in code and files that must
 * be refused. Where libtiff can write the wanted file, a TiffSpec goes through packRows and
 * writeTiff, which makes a temporary file and returns its bytes; damaged or contradictory
 * directories are put together byte by byte instead. Successful decodes are turned into R, G, B, A
 * and compared with an expected list, exactly or within a tolerance. Refused files must give the
 * expected status and leave no pixels. The last test checks that the memory estimate covers the
 * row buffers of separate planes.
 */
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ReferenceImages.h"
#include "platform/memory/Budget.h"
#include "platform/memory/RunMemory.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/Flat.h"

namespace korvanel::platform {
namespace {

using testing::differingPixels;
using testing::loadPng;
using testing::readFixture;
using testing::Rgba;
using testing::statusName;
using testing::toRgba;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Fixtures against their reference renderings.

struct ReferenceCase {
  // The suffix of the test name. Several TIFFs share one PNG, because they hold the same picture
  // in different compressions.
  std::string name;
  std::string tiff;
  std::string png;
};

// Keeps failure messages to the case's name instead of a dump of the struct's bytes.
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class TiffReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(TiffReference, MatchesReferenceRendering) {
  const ReferenceCase& c = GetParam();
  DecodedImage image;
  ASSERT_EQ(decodeTiff(readFixture("tiff/" + c.tiff), image), CodecStatus::kOk);
  EXPECT_EQ(image.layout, Layout::kBgr24);
  const Rgba expected = loadPng("tiff/" + c.png);
  // loadPng returns an empty image when it can't read the file. This check names that reason,
  // which would otherwise appear as a mismatch of sizes.
  ASSERT_FALSE(expected.pixels.empty());
  EXPECT_EQ(differingPixels(toRgba(image), expected), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TiffReference,
    ::testing::Values(ReferenceCase{"BilevelUncompressed", "bw-uncompressed.tiff", "bw-gopher.png"},
                      ReferenceCase{"BilevelPackBits", "bw-packbits.tiff", "bw-gopher.png"},
                      ReferenceCase{"BilevelDeflate", "bw-deflate.tiff", "bw-gopher.png"},
                      ReferenceCase{"BilevelCcittGroup3", "bw-gopher_ccittGroup3.tiff", "bw-gopher.png"},
                      ReferenceCase{"BilevelCcittGroup4", "bw-gopher_ccittGroup4.tiff", "bw-gopher.png"},
                      // The 8-bit twin holds each 16-bit sample's nearest 8-bit value.
                      ReferenceCase{"Rgb16BitToNearest", "video-001-16bit.tiff", "video-001.png"}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// TIFFs written in code by libtiff.

struct TiffSpec {
  // The defaults describe a single 8-bit grey pixel in one uncompressed, little-endian strip, so a
  // case sets just what it is about.
  std::uint32_t width = 1, height = 1;
  std::uint16_t bits = 8, samples = 1;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  // One type for each sample beyond those the photometric needs: RGB with four samples has one.
  // Left empty, the tag isn't written.
  std::vector<std::uint16_t> extra;  // extra sample types
  bool bigEndian = false;
  std::uint32_t tileWidth = 0, tileHeight = 0;  // 0: strips
  std::uint32_t rowsPerStrip = 0;               // 0: one strip
  // Row by row with the samples of a pixel side by side, also for planar files; packRows picks the
  // plane out. There must be width * height * samples of them.
  std::vector<std::uint32_t> values;            // pixel-interleaved samples
  // Each of the three parts holds one entry for every possible sample value: 2 bits need 4 entries
  // and 12 numbers.
  std::vector<std::uint16_t> colormap;          // all red, then green, then blue
  bool jpegFromRgb = false;                     // YCbCr JPEG fed with RGB rows
  std::uint16_t subsampling = 0;                // YCbCr subsampling both ways; 0: the default (2)
};

// One plane's (or, contiguous, all samples') rows from `first` to `first + count`,
// packed most significant bit first; 16- and 32-bit samples in host order.
Bytes packRows(const TiffSpec& s, std::uint32_t first, std::uint32_t count, int plane, std::uint32_t rowWidth,
               std::uint32_t left, std::uint64_t rowBytes) {
  // A negative plane asks for all samples of a pixel side by side, and a plane number for that one
  // sample.
  const unsigned perPixel = plane < 0 ? s.samples : 1;
  // The zeros serve twice: they are the padding of tiles that reach past the image, and the bit
  // loop below only sets bits.
  Bytes out(rowBytes * count, 0);
  // Rows beyond the image stay zero, as do columns in the next loop. With 20x18 pixels in 16x16
  // tiles, the last tile gets 4 columns and 2 rows of real samples.
  for (std::uint32_t r = 0; r < count && first + r < s.height; ++r) {
    std::uint8_t* row = out.data() + r * rowBytes;
    for (std::uint32_t x = 0; x < rowWidth && left + x < s.width; ++x) {
      for (unsigned k = 0; k < perPixel; ++k) {
        const unsigned sample = plane < 0 ? k : static_cast<unsigned>(plane);
        // Pixel number times samples plus sample. With width 2 and 3 samples, the last sample of
        // pixel 1 in row 1 is (1 * 2 + 1) * 3 + 2 = 11.
        const std::uint32_t v = s.values[(std::size_t{first + r} * s.width + left + x) * s.samples + sample];
        const std::uint64_t index = std::uint64_t{x} * perPixel + k;
        if (s.bits == 16) {
          const auto v16 = static_cast<std::uint16_t>(v);
          // Host order is what libtiff expects. It swaps the bytes itself when the file's order
          // differs, and does so in the caller's buffer, which is why writeTiff's buffers aren't
          // const.
          std::memcpy(row + index * 2, &v16, 2);
        } else if (s.bits == 32) {
          std::memcpy(row + index * 4, &v, 4);
        } else {
          for (unsigned b = 0; b < s.bits; ++b) {
            if ((v >> (s.bits - 1 - b)) & 1) {
              // Samples may cross bytes. For 3-bit samples, number 2 takes the bits 6, 7 and 8:
              // the last two of the first byte and the top one of the second.
              const std::uint64_t bit = index * s.bits + b;
              row[bit >> 3] = static_cast<std::uint8_t>(row[bit >> 3] | (0x80 >> (bit & 7)));
            }
          }
        }
      }
    }
  }
  return out;
}

Bytes writeTiff(const TiffSpec& s) {
  // The process id keeps test programs running side by side apart, and the counter does the same
  // for files within one program.
  static int counter = 0;
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("korvanel-tiff-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".tif");
  // The letter after w fixes the byte order, big or little, so a spec gives the same order on
  // whichever host runs it.
  TIFF* tif = TIFFOpen(path.c_str(), s.bigEndian ? "wb" : "wl");
  // An empty result means that no file could be made; the tests check for it before they judge the
  // decoder.
  if (tif == nullptr) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.format);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
  if (s.subsampling != 0) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, s.subsampling, s.subsampling);
  // This setting belongs to the JPEG codec and isn't stored in the file. libtiff knows it only
  // once the compression has been set, so it must come after that tag.
  if (s.jpegFromRgb) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (!s.extra.empty()) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(s.extra.size()), s.extra.data());
  if (!s.colormap.empty()) {
    const std::size_t n = s.colormap.size() / 3;
    // libtiff takes three pointers, one for each colour, and reads 2^bits entries from each.
    TIFFSetField(tif, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n, s.colormap.data() + 2 * n);
  }
  const bool planar = s.planar == PLANARCONFIG_SEPARATE;
  const int planes = planar ? s.samples : 1;
  const unsigned perPixel = planar ? 1 : s.samples;
  bool ok = true;
  if (s.tileWidth != 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tileWidth);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tileHeight);
    // Rows are padded to whole bytes: 11 pixels of 1 bit take (11 + 7) / 8 = 2.
    const std::uint64_t rowBytes = (std::uint64_t{s.tileWidth} * perPixel * s.bits + 7) / 8;
    for (int p = 0; p < planes; ++p) {
      for (std::uint32_t y = 0; y < s.height; y += s.tileHeight) {
        for (std::uint32_t x = 0; x < s.width; x += s.tileWidth) {
          // A tile is written at full size even at the right and bottom edges, where packRows
          // leaves the rest zero.
          Bytes tile = packRows(s, y, s.tileHeight, planar ? p : -1, s.tileWidth, x, rowBytes);
          // The tile number depends on the plane as well as on x and y. After a failed write, ok
          // skips the later ones, yet the file is still closed and removed below.
          ok = ok && TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, static_cast<std::uint16_t>(p)), tile.data(),
                                          static_cast<tmsize_t>(tile.size())) >= 0;
        }
      }
    }
  } else {
    const std::uint32_t rows = s.rowsPerStrip == 0 ? s.height : s.rowsPerStrip;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    const std::uint64_t rowBytes = (std::uint64_t{s.width} * perPixel * s.bits + 7) / 8;
    // Rounds up: 7 rows in strips of 3 give 3 strips.
    const std::uint32_t strips = (s.height + rows - 1) / rows;
    for (int p = 0; p < planes; ++p) {
      for (std::uint32_t i = 0; i < strips; ++i) {
        // The last strip has just the rows that are left: with 7 rows in threes, strips of 3, 3
        // and 1.
        const std::uint32_t count = std::min(rows, s.height - i * rows);
        Bytes strip = packRows(s, i * rows, count, planar ? p : -1, s.width, 0, rowBytes);
        // In a planar file the strips of one plane follow those of the plane before. With 3 strips
        // a plane, strip 1 of plane 2 is number 7.
        ok = ok && TIFFWriteEncodedStrip(tif, static_cast<std::uint32_t>(p) * strips + i, strip.data(),
                                         static_cast<tmsize_t>(strip.size())) >= 0;
      }
    }
  }
  // Closing writes the directory to the file, so the bytes can't be read back earlier.
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(path);
  return ok ? bytes : Bytes{};
}

struct BuiltCase {
  std::string name;
  TiffSpec spec;
  Layout layout;
  // toRgba gives alpha 255 to images without alpha, so opaque cases list it too.
  std::vector<std::uint8_t> rgba;  // expected R, G, B, A per pixel
  int tolerance = 0;
};

void PrintTo(const BuiltCase& c, std::ostream* os) { *os << c.name; }

class TiffBuilt : public ::testing::TestWithParam<BuiltCase> {};

TEST_P(TiffBuilt, DecodesToExpectedPixels) {
  const BuiltCase& c = GetParam();
  // The codecs are chosen when libtiff is built. Without this check a missing one would look like
  // a failure of the decoder.
  if (c.spec.compression != COMPRESSION_NONE && !TIFFIsCODECConfigured(c.spec.compression)) {
    GTEST_SKIP() << "libtiff built without this compression";
  }
  const Bytes file = writeTiff(c.spec);
  ASSERT_FALSE(file.empty());
  DecodedImage image;
  ASSERT_EQ(decodeTiff(file, image), CodecStatus::kOk);
  ASSERT_EQ(image.width, c.spec.width);
  ASSERT_EQ(image.height, c.spec.height);
  ASSERT_EQ(image.layout, c.layout);
  Rgba expected{c.spec.width, c.spec.height, c.rgba};
  EXPECT_EQ(differingPixels(toRgba(image), expected, c.tolerance), 0u);
  // differingPixels passes over the colours of pixels that are transparent in both images;
  // comparing the bytes covers those too and shows the values when they differ.
  if (c.tolerance == 0) {
    EXPECT_EQ(toRgba(image).pixels, c.rgba);
  }
}

std::vector<std::uint8_t> greys(std::initializer_list<std::uint8_t> levels) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t v : levels) out.insert(out.end(), {v, v, v, 255});
  return out;
}

BuiltCase grey16(bool bigEndian) {
  TiffSpec s;
  s.width = 7;
  s.bits = 16;
  s.bigEndian = bigEndian;
  // 128/257 rounds down, 129/257 up; 32767 and 32768 straddle 127.5.
  s.values = {0, 128, 129, 32767, 32768, 0x8080, 65535};
  // 32767 / 257 = 127.498 goes to 127 and 32768 / 257 = 127.502 to 128. 0x8080 is 128 * 257, so it
  // gives 128 exactly.
  return {bigEndian ? "Grey16NearestBigEndian" : "Grey16NearestLittleEndian", s, Layout::kBgr24,
          greys({0, 0, 1, 127, 128, 128, 255})};
}

BuiltCase grey12() {
  TiffSpec s;
  s.width = 5;
  s.bits = 12;
  s.values = {0, 8, 9, 2048, 4095};  // 8 * 255 / 4095 = 0.498, 9 -> 0.560, 2048 -> 127.5
  return {"Grey12Nearest", s, Layout::kBgr24, greys({0, 0, 1, 128, 255})};
}

BuiltCase grey4() {
  TiffSpec s;
  s.width = 16;
  s.bits = 4;
  // 15 goes into 255 exactly 17 times, so each level is v * 17 and no rounding is involved.
  for (std::uint32_t v = 0; v < 16; ++v) s.values.push_back(v);
  return {"Grey4Exact", s, Layout::kBgr24,
          greys({0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255})};
}

BuiltCase grey3() {
  TiffSpec s;
  s.width = 8;
  // The odd values 1, 3 and 5 tell rounding up from rounding to nearest: 1 * 255 / 7 = 36.4 must
  // give 37, where the nearest would be 36.
  s.bits = 3;
  s.values = {0, 1, 2, 3, 4, 5, 6, 7};
  // ceil(k * 255 / 7)
  return {"Grey3RoundsUp", s, Layout::kBgr24, greys({0, 37, 73, 110, 146, 183, 219, 255})};
}

BuiltCase grey2White() {
  TiffSpec s;
  s.width = 4;
  s.height = 2;
  s.bits = 2;
  // Zero is white here, so a value v gives 255 - 85 * v. The second row mirrors the first, which
  // would show rows that are mixed up.
  s.photometric = PHOTOMETRIC_MINISWHITE;
  s.values = {0, 1, 2, 3, 3, 2, 1, 0};
  return {"Grey2MinIsWhite", s, Layout::kBgr24, greys({255, 170, 85, 0, 0, 85, 170, 255})};
}

BuiltCase bilevel(std::uint16_t photometric) {
  TiffSpec s;
  s.width = 11;  // a row ends inside its second byte
  s.height = 2;
  s.bits = 1;
  s.photometric = photometric;
  s.values = {1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1};
  std::vector<std::uint8_t> expected;
  for (std::uint32_t v : s.values) {
    // White when the bit is set and black is the minimum, or when the bit is clear and white is
    // the minimum: the pixel is white when both comparisons agree.
    const std::uint8_t level = (v == 1) == (photometric == PHOTOMETRIC_MINISBLACK) ? 255 : 0;
    expected.insert(expected.end(), {level, level, level, 255});
  }
  return {photometric == PHOTOMETRIC_MINISBLACK ? "BilevelMinIsBlack" : "BilevelMinIsWhite", s, Layout::kBgr24,
          expected};
}

BuiltCase palette16() {
  TiffSpec s;
  s.width = 3;
  s.bits = 2;
  s.photometric = PHOTOMETRIC_PALETTE;
  // Index 1 has red 0x8080, green 0x0080 and blue 0x0081. Divided by 257 these are 128, 0.498 and
  // 0.502, so the nearest values are 128, 0 and 1. Entry 3 isn't used, but a 2-bit map needs four.
  s.values = {0, 1, 2};
  s.colormap = {0xFFFF, 0x8080, 0, 0,  // red
                0, 0x0080, 0, 0,       // green
                0, 0x0081, 0xFFFF, 0};  // blue
  return {"PaletteSixteenBitEntries", s, Layout::kBgr24, {255, 0, 0, 255, 128, 0, 1, 255, 0, 0, 255, 255}};
}

BuiltCase palette8() {
  TiffSpec s;
  s.width = 2;
  s.bits = 1;
  s.photometric = PHOTOMETRIC_PALETTE;
  // Index 0 reads the first entry of each colour, 255, 128, 0, and index 1 the second, 10, 20, 30.
  // Taken as 16-bit values, 255 would shrink to 1.
  s.values = {0, 1};
  // Every entry below 256: an old writer's 8-bit values, taken as they are.
  s.colormap = {255, 10, 128, 20, 0, 30};
  return {"PaletteEightBitEntries", s, Layout::kBgr24, {255, 128, 0, 255, 10, 20, 30, 255}};
}

BuiltCase rgbAssociated() {
  TiffSpec s;
  s.width = 4;
  s.samples = 4;
  s.photometric = PHOTOMETRIC_RGB;
  s.extra = {EXTRASAMPLE_ASSOCALPHA};
  s.compression = COMPRESSION_LZW;
  // The last pixel has red 100 at alpha 50, which would give 510 and is held at 255. The second
  // has alpha 0 and comes out as zeros.
  s.values = {64, 32, 0, 128, 0, 0, 0, 0, 200, 100, 50, 255, 100, 0, 0, 50};
  // 64 * 255 / 128 = 127.5 -> 128; colour above its alpha saturates.
  return {"RgbAssociatedAlphaToStraight", s, Layout::kBgra32,
          {128, 64, 0, 128, 0, 0, 0, 0, 200, 100, 50, 255, 255, 0, 0, 50}};
}

BuiltCase rgbUnassociated16() {
  TiffSpec s;
  s.width = 2;
  s.bits = 16;
  s.samples = 4;
  s.bigEndian = true;
  s.photometric = PHOTOMETRIC_RGB;
  s.extra = {EXTRASAMPLE_UNASSALPHA};
  // Unassociated colours aren't divided by alpha. The second pixel keeps its colour at alpha 0:
  // 1000, 2000 and 3000 divided by 257 are 3.9, 7.8 and 11.7, so 4, 8 and 12.
  s.values = {0xFFFF, 0x8080, 0, 0x8080, 1000, 2000, 3000, 0};
  return {"Rgb16UnassociatedAlphaAsStored", s, Layout::kBgra32, {255, 128, 0, 128, 4, 8, 12, 0}};
}

BuiltCase rgbUnspecifiedExtra() {
  TiffSpec s;
  s.width = 1;
  s.samples = 4;
  s.photometric = PHOTOMETRIC_RGB;
  s.extra = {EXTRASAMPLE_UNSPECIFIED};
  // The fourth sample is 0 on purpose: taken for alpha it would make the pixel transparent, while
  // the expected one is opaque.
  s.values = {1, 2, 3, 0};
  return {"UnspecifiedExtraSampleIsNotAlpha", s, Layout::kBgr24, {1, 2, 3, 255}};
}

BuiltCase greyAlphaPlanar() {
  TiffSpec s;
  s.width = 3;
  s.samples = 2;
  s.planar = PLANARCONFIG_SEPARATE;
  s.compression = COMPRESSION_PACKBITS;
  s.extra = {EXTRASAMPLE_ASSOCALPHA};
  // Listed as grey and alpha pairs, though the file stores the greys 50, 0, 255 in one plane and
  // the alphas 100, 0, 255 in the other. 50 * 255 / 100 = 127.5 rounds to 128.
  s.values = {50, 100, 0, 0, 255, 255};
  return {"GreyAssociatedAlphaPlanar", s, Layout::kBgra32, {128, 128, 128, 100, 0, 0, 0, 0, 255, 255, 255, 255}};
}

BuiltCase cmyk() {
  TiffSpec s;
  s.width = 4;
  s.samples = 4;
  s.photometric = PHOTOMETRIC_SEPARATED;
  // No ink at all is white, full cyan removes red, and full black gives black. The fourth sample
  // is an ink, so the result has no alpha.
  s.values = {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 128, 0, 255, 128};
  // (255 - C) * (255 - K) / 255: 127 * 127 / 255 = 63.25, 255 * 127 / 255 = 127.
  return {"CmykInks", s, Layout::kBgr24, {255, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 255, 63, 127, 0, 255}};
}

// An 8-bit R, G, B pattern of the given size and its expected rendering.
void pattern(TiffSpec& s, std::vector<std::uint8_t>& rgba, bool sixteen) {
  // The caller sets width, height and bits first: the loops run over the size, and a 16-bit
  // pattern needs bits = 16. Samples and expected bytes are added together, in the same order.
  s.samples = 3;
  s.photometric = PHOTOMETRIC_RGB;
  for (std::uint32_t y = 0; y < s.height; ++y) {
    for (std::uint32_t x = 0; x < s.width; ++x) {
      for (std::uint32_t c = 0; c < 3; ++c) {
        // The steps of 11, 7 and 80 make neighbouring columns, rows and channels differ, so a
        // shifted tile or two swapped planes would show. The mask wraps the sum into 0 to 255.
        const std::uint32_t v8 = (x * 11 + y * 7 + c * 80) & 0xFF;
        // A 16-bit value whose nearest 8-bit value is v8 but whose high byte is not always.
        const std::uint32_t v16 = std::min<std::uint32_t>(65535, v8 * 257 + (v8 > 0 ? -120 : 0) + (v8 % 2 ? 0 : 120));
        // For v8 = 1 the 16-bit value is 257 - 120 = 137. Its high byte is 0, but 137 / 257 = 0.53
        // rounds to 1, so a decoder that just drops the low byte fails.
        s.values.push_back(sixteen ? v16 : v8);
        rgba.push_back(static_cast<std::uint8_t>(sixteen ? std::lround(v16 * 255.0 / 65535.0) : v8));
      }
      rgba.push_back(255);
    }
  }
}

BuiltCase tiledPlanar() {
  BuiltCase c{"TiledPlanarLzwWithEdgeTiles", {}, Layout::kBgr24, {}};
  c.spec.width = 20;
  c.spec.height = 18;
  // 20x18 needs two tiles across and two down in each plane, 12 in all, and those at the right and
  // bottom are partly padding.
  c.spec.tileWidth = 16;
  c.spec.tileHeight = 16;
  c.spec.planar = PLANARCONFIG_SEPARATE;
  c.spec.compression = COMPRESSION_LZW;
  pattern(c.spec, c.rgba, false);
  return c;
}

BuiltCase tiled16() {
  BuiltCase c{"Tiled16BitDeflateBigEndian", {}, Layout::kBgr24, {}};
  c.spec.width = 33;
  c.spec.height = 17;
  // 33x17 leaves a single column in the third tile across and a single row in the second tile
  // down.
  c.spec.tileWidth = 16;
  c.spec.tileHeight = 16;
  c.spec.bits = 16;
  c.spec.bigEndian = true;
  c.spec.compression = COMPRESSION_ADOBE_DEFLATE;
  pattern(c.spec, c.rgba, true);
  return c;
}

BuiltCase strips() {
  BuiltCase c{"StripsPackBitsBigEndian", {}, Layout::kBgr24, {}};
  c.spec.width = 10;
  c.spec.height = 7;
  c.spec.rowsPerStrip = 3;
  c.spec.bigEndian = true;
  c.spec.compression = COMPRESSION_PACKBITS;
  pattern(c.spec, c.rgba, false);
  return c;
}

BuiltCase planarStrips16() {
  BuiltCase c{"PlanarStrips16BitLzw", {}, Layout::kBgr24, {}};
  c.spec.width = 9;
  c.spec.height = 5;
  // Five rows give strips of 2, 2 and 1 in each of the three planes, so the short strip comes
  // before the next plane starts.
  c.spec.rowsPerStrip = 2;
  c.spec.bits = 16;
  c.spec.planar = PLANARCONFIG_SEPARATE;
  c.spec.compression = COMPRESSION_LZW;
  pattern(c.spec, c.rgba, true);
  return c;
}

BuiltCase ycbcr() {
  TiffSpec s;
  s.width = 2;
  s.samples = 3;
  s.photometric = PHOTOMETRIC_YCBCR;
  s.subsampling = 1;
  // No subsampling, so the pixels are plain Y, Cb, Cr; default reference black and white.
  s.values = {100, 128, 128, 76, 85, 255};
  // With chroma at 128 the first pixel is plain grey. In the second, red is 76 + 1.402 * (255 -
  // 128) = 254, while green and blue come out near 0. The tolerance leaves room for rounding in
  // the conversion.
  BuiltCase c{"YCbCrThroughLibtiffReader", s, Layout::kBgr24, {100, 100, 100, 255, 254, 0, 0, 255}, 2};
  return c;
}

BuiltCase jpeg() {
  TiffSpec s;
  s.width = 16;
  s.height = 16;
  s.samples = 3;
  s.photometric = PHOTOMETRIC_YCBCR;
  s.compression = COMPRESSION_JPEG;
  // libtiff is given RGB rows and converts them to YCbCr itself, so the samples below are plain
  // colours.
  s.jpegFromRgb = true;
  std::vector<std::uint8_t> rgba;
  // One flat colour over 16x16 pixels: halving the colour resolution loses nothing, and the
  // tolerance of 3 has to cover just the rounding of conversion and compression.
  for (int i = 0; i < 256; ++i) {
    s.values.insert(s.values.end(), {200, 100, 50});
    rgba.insert(rgba.end(), {200, 100, 50, 255});
  }
  return {"JpegYCbCr", s, Layout::kBgr24, rgba, 3};
}

INSTANTIATE_TEST_SUITE_P(Built, TiffBuilt,
                         ::testing::Values(grey16(false), grey16(true), grey12(), grey4(), grey3(), grey2White(),
                                           bilevel(PHOTOMETRIC_MINISBLACK), bilevel(PHOTOMETRIC_MINISWHITE),
                                           palette16(), palette8(), rgbAssociated(), rgbUnassociated16(),
                                           rgbUnspecifiedExtra(), greyAlphaPlanar(), cmyk(), tiledPlanar(), tiled16(),
                                           strips(), planarStrips16(), ycbcr(), jpeg()),
                         [](const ::testing::TestParamInfo<BuiltCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Files that must fail, each with the reason. Hand-made files put the
// directory right after the header and the pixel data after it.

struct Entry {
  // One directory entry with a single value, which handMade stores in the entry itself as a 32-bit
  // number.
  std::uint16_t tag;
  std::uint32_t value;
};

// dataBytes is the strip size that the directory declares and presentBytes what the file really
// holds. A smaller presentBytes makes a file whose pixel data is cut.
Bytes handMade(std::vector<Entry> entries, std::size_t dataBytes, std::size_t presentBytes) {
  Bytes out{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](std::uint32_t v) { out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}); };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  // The zero is a placeholder: the real offset depends on how many entries there are, and is put
  // in when this entry is written.
  entries.push_back({TIFFTAG_STRIPOFFSETS, 0});
  entries.push_back({TIFFTAG_STRIPBYTECOUNTS, static_cast<std::uint32_t>(dataBytes)});
  // TIFF wants the entries of a directory in ascending order of their tags.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  // The pixel data follows the directory.
  const std::uint32_t offset = static_cast<std::uint32_t>(8 + 2 + entries.size() * 12 + 4);
  // Each entry takes 12 bytes. The five of grey8x8 and the two added here end at 8 + 2 + 7 * 12 +
  // 4 = 98, where the data begins.
  put16(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(4);  // LONG
    put32(1);
    put32(e.tag == TIFFTAG_STRIPOFFSETS ? offset : e.value);
  }
  // A next-directory offset of zero ends the chain after this one image.
  put32(0);
  for (std::size_t i = 0; i < presentBytes; ++i) out.push_back(static_cast<std::uint8_t>(i * 37));
  return out;
}

// Without a compression tag TIFF means uncompressed, so the strip needs 8 * 8 = 64 bytes. The
// width can be changed to declare a size that the data doesn't match.
std::vector<Entry> grey8x8(std::uint32_t width = 8) {
  return {{TIFFTAG_IMAGEWIDTH, width}, {TIFFTAG_IMAGELENGTH, 8}, {TIFFTAG_BITSPERSAMPLE, 8},
          {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK}, {TIFFTAG_ROWSPERSTRIP, 8}};
}

// Replaces the entry with the same tag or adds a new one, so a tag doesn't appear twice. The place
// doesn't matter, since handMade sorts.
std::vector<Entry> with(std::vector<Entry> entries, Entry extra) {
  for (Entry& e : entries) {
    if (e.tag == extra.tag) {
      e = extra;
      return entries;
    }
  }
  entries.push_back(extra);
  return entries;
}

Bytes cutLzw() {
  TiffSpec s;
  s.width = 64;
  s.height = 64;
  s.compression = COMPRESSION_LZW;
  for (std::uint32_t i = 0; i < 64 * 64; ++i) s.values.push_back((i * 7919) & 0xFF);
  Bytes file = writeTiff(s);
  // The directory stands after the strip, so the half that is kept has the header and the start of
  // the data, while the header points past the end.
  file.resize(file.size() / 2);
  return file;
}

// libtiff writes the colour map after the directory; without its end the
// map is gone and the image must not come out as grey levels.
Bytes paletteMapCut() {
  TiffSpec s;
  s.width = 4;
  s.bits = 8;
  s.photometric = PHOTOMETRIC_PALETTE;
  s.values = {0, 1, 2, 3};
  for (int c = 0; c < 3; ++c) {
    // The map is a plain grey ramp: index 3 has the colour 3 * 257, which is level 3. An image
    // wrongly read as grey levels would look right, so the status is what shows the loss.
    for (int i = 0; i < 256; ++i) s.colormap.push_back(static_cast<std::uint16_t>(i * 257));
  }
  Bytes file = writeTiff(s);
  file.erase(file.end() - 16, file.end());  // the last 16 bytes of the colour map
  return file;
}

Bytes floatSamples() {
  TiffSpec s;
  s.width = 2;
  s.bits = 32;
  s.format = SAMPLEFORMAT_IEEEFP;
  // The numbers are the bit patterns of the floats; packRows copies 32-bit samples unchanged.
  s.values = {0, 0x3F800000};  // 0.0f, 1.0f
  return writeTiff(s);
}

// A BigTIFF of one LZW strip whose stored size is declared as `stripBytes`,
// with 64 bytes of data present.
Bytes bigTiffStrip(std::uint64_t stripBytes) {
  // A BigTIFF header: version 43, offsets of 8 bytes, a reserved zero and the directory at byte
  // 16.
  Bytes out{'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
  auto put = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  struct Field {
    // Of the field types used below, 3 is a 16-bit, 4 a 32-bit and 16 a 64-bit number.
    std::uint16_t tag, type;
    std::uint64_t value;
  };
  // Listed in ascending order of tags, as a directory must be; unlike handMade, nothing sorts them
  // here.
  const std::vector<Field> fields = {{TIFFTAG_IMAGEWIDTH, 4, 8},          {TIFFTAG_IMAGELENGTH, 4, 8},
                                     {TIFFTAG_BITSPERSAMPLE, 3, 8},       {TIFFTAG_COMPRESSION, 3, COMPRESSION_LZW},
                                     {TIFFTAG_PHOTOMETRIC, 3, 1},         {TIFFTAG_STRIPOFFSETS, 16, 0},
                                     {TIFFTAG_ROWSPERSTRIP, 4, 8},        {TIFFTAG_STRIPBYTECOUNTS, 16, stripBytes}};
  // Header 16, entry count 8, eight entries of 20 bytes and the next-directory offset 8: the data
  // starts at byte 192.
  const std::uint64_t dataOffset = 16 + 8 + fields.size() * 20 + 8;
  put(fields.size(), 8);
  for (const Field& f : fields) {
    put(f.tag, 2);
    put(f.type, 2);
    put(1, 8);
    put(f.tag == TIFFTAG_STRIPOFFSETS ? dataOffset : f.value, 8);
  }
  put(0, 8);
  for (int i = 0; i < 64; ++i) out.push_back(static_cast<std::uint8_t>(i * 37));
  return out;
}

// A grey image one pixel wide of `rows` strips of a row each, all starting at
// the same byte and each claiming `bytesEach` bytes from there.
Bytes stripsOverOneStream(std::uint32_t rows, std::uint32_t bytesEach) {
  Bytes out{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](std::uint32_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const std::vector<Entry> entries = {{TIFFTAG_IMAGEWIDTH, 1},
                                      {TIFFTAG_IMAGELENGTH, rows},
                                      {TIFFTAG_BITSPERSAMPLE, 8},
                                      {TIFFTAG_COMPRESSION, COMPRESSION_NONE},
                                      {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK},
                                      {TIFFTAG_STRIPOFFSETS, 0},
                                      {TIFFTAG_ROWSPERSTRIP, 1},
                                      {TIFFTAG_STRIPBYTECOUNTS, 0}};
  // Eight entries end at 8 + 2 + 96 + 4 = 110. The tables of strip offsets and sizes start there
  // when they are needed.
  const std::uint32_t arrays = static_cast<std::uint32_t>(8 + 2 + entries.size() * 12 + 4);
  // Each table takes 4 bytes a row, so with 64 rows the data starts at 110 + 512 = 622. With one
  // row there are no tables and the data follows the directory.
  const std::uint32_t data = rows > 1 ? arrays + 8 * rows : arrays;
  put16(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    const bool table = e.tag == TIFFTAG_STRIPOFFSETS || e.tag == TIFFTAG_STRIPBYTECOUNTS;
    put16(e.tag);
    put16(4);  // LONG
    put32(table ? rows : 1);
    if (!table) {
      put32(e.value);
    } else if (rows == 1) {
      // A single 32-bit value fits in the entry itself. Several don't, and then the entry holds
      // the offset of its table, as in the branch below.
      put32(e.tag == TIFFTAG_STRIPOFFSETS ? data : bytesEach);
    } else {
      put32(e.tag == TIFFTAG_STRIPOFFSETS ? arrays : arrays + 4 * rows);
    }
  }
  put32(0);
  if (rows > 1) {
    // Each strip is given the same offset, which is what makes them share their bytes.
    for (std::uint32_t i = 0; i < rows; ++i) put32(data);
    for (std::uint32_t i = 0; i < rows; ++i) put32(bytesEach);
  }
  // The claimed bytes are really there, so a refusal can't be put down to a file that is too
  // short.
  out.resize(out.size() + bytesEach, 0x80);
  return out;
}

// A JPEG-compressed TIFF whose strip has lost its EOI marker: libjpeg would
// only warn and pad; the strip's own bytes show it is cut.
Bytes jpegStripWithoutEoi() {
  // libtiff writes the strip (SOI at offset 8) before the directory and the
  // JPEG tables: the first EOI after it is the strip's own.
  Bytes file = writeTiff(jpeg().spec);
  // Checks that the strip starts where it is expected, with the JPEG marker FF D8. If not, the
  // empty result makes the test fail at its first check, as it also does when the file couldn't be
  // written.
  if (file.size() < 12 || file[8] != 0xFF || file[9] != 0xD8) return {};
  for (std::size_t i = 11; i < file.size(); ++i) {
    if (file[i - 1] == 0xFF && file[i] == 0xD9) {
      // The marker is overwritten in place and not removed, so the sizes and offsets in the
      // directory still hold.
      file[i - 1] = 0x00;
      file[i] = 0x00;
      return file;
    }
  }
  return {};
}

using testing::FailCase;

class TiffMustFail : public ::testing::TestWithParam<FailCase> {};

TEST_P(TiffMustFail, ReportsTheReason) {
  const FailCase& c = GetParam();
  // An empty file is a valid input where kNotThisFormat is expected. In the other cases it means
  // that a builder above failed, and the status would say nothing about the intended damage.
  ASSERT_FALSE(c.file.empty() && c.expected != CodecStatus::kNotThisFormat);
  DecodedImage image;
  const CodecStatus status = decodeTiff(c.file, image);
  EXPECT_EQ(status, c.expected) << statusName(status);
  EXPECT_EQ(image.pixels.data(), nullptr) << "no half-decoded image is handed out";
}

// Similar cases are separated by one number. The BigTIFF strip holds 64 bytes: declared as 4096 it
// reaches past the end and is truncated, declared as 64 it is complete but corrupt. The shared and
// the oversized strips have their bytes present, so there the declared layout itself is refused.
INSTANTIATE_TEST_SUITE_P(
    Files, TiffMustFail,
    ::testing::Values(
        FailCase{"Empty", {}, CodecStatus::kNotThisFormat},
        FailCase{"ShortSignature", {'I', 'I', 42}, CodecStatus::kNotThisFormat},
        FailCase{"MixedByteOrderMark", {'I', 'M', 42, 0, 8, 0, 0, 0}, CodecStatus::kNotThisFormat},
        FailCase{"DirectoryBeyondEnd", {'I', 'I', 42, 0, 0, 1, 0, 0}, CodecStatus::kTruncated},
        FailCase{"StripDataCut", handMade(grey8x8(), 64, 20), CodecStatus::kTruncated},
        FailCase{"LzwFileCutInHalf", cutLzw(), CodecStatus::kTruncated},
        FailCase{"PaletteColourMapCut", paletteMapCut(), CodecStatus::kTruncated},
        FailCase{"LzwDataGarbage", handMade(with(grey8x8(), {TIFFTAG_COMPRESSION, COMPRESSION_LZW}), 64, 64),
                 CodecStatus::kCorrupt},
        FailCase{"FaxLineOverrun", readFixture("tiff/testfax3_bug_513.tiff"), CodecStatus::kCorrupt},
        FailCase{"RgbWithOneSample", handMade(with(grey8x8(), {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB}), 64, 64),
                 CodecStatus::kCorrupt},
        FailCase{"WidthBeyondAnyBuffer", handMade(grey8x8(0x80000000u), 64, 64), CodecStatus::kTooLarge},
        FailCase{"UnknownCompression", handMade(with(grey8x8(), {TIFFTAG_COMPRESSION, 54321}), 64, 64),
                 CodecStatus::kUnsupported},
        FailCase{"FloatSamples", floatSamples(), CodecStatus::kUnsupported},
        // 2^62 bytes: beyond what any machine takes in one allocation.
        FailCase{"StripLargerThanAnyImageCanNeed", bigTiffStrip(std::uint64_t{1} << 62), CodecStatus::kCorrupt},
        // libtiff would read (and inflate) a strip's whole stored size for
        // its one row, and the same bytes again for every strip.
        FailCase{"StripsSharingOneStream", stripsOverOneStream(64, 1), CodecStatus::kCorrupt},
        FailCase{"StripFarBeyondItsRows", stripsOverOneStream(1, 8192), CodecStatus::kCorrupt},
        FailCase{"StripReachingPastTheEnd", bigTiffStrip(4096), CodecStatus::kTruncated},
        FailCase{"StripWithinTheFileButGarbage", bigTiffStrip(64), CodecStatus::kCorrupt},
        FailCase{"JpegStripWithoutItsEnd", jpegStripWithoutEoi(), CodecStatus::kTruncated}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return info.param.name; });

// A grey 16-bit picture of 1024x1024 with `planes` samples in separate
// planes (the first grey, the others unspecified extras), one strip each.
Bytes greyPlanes16(std::uint16_t planes) {
  TiffSpec s;
  s.width = s.height = 1024;
  s.bits = 16;
  s.samples = planes;
  s.planar = PLANARCONFIG_SEPARATE;
  // Grey needs one sample, so the other planes are declared as extras. With one plane the list is
  // empty and writeTiff leaves the tag out.
  s.extra.assign(planes - 1u, EXTRASAMPLE_UNSPECIFIED);
  s.values.assign(std::size_t{s.width} * s.height * planes, 0x8080);
  return writeTiff(s);
}

// The decoder holds a band of rows for every plane, 16-bit samples as read:
// 16 planes of whole-image strips are 32 bytes a pixel beside the image.
// Within a budget that leaves a megapixel run 35 MB, such a file is refused
// before its pixels are allocated (its estimate without the bands, 18.5 MB,
// would let it through), while one plane (2 bytes a pixel more) converts.
TEST(TiffBudget, TheBandBuffersOfEveryPlaneAreCounted) {
  const Bytes sixteen = greyPlanes16(16);
  const Bytes one = greyPlanes16(1);
  ASSERT_FALSE(sixteen.empty());
  ASSERT_FALSE(one.empty());
  DecodedImage image;
  // Decoding under the default budget first shows that the file is valid, so the later refusal is
  // due to the smaller budget.
  ASSERT_EQ(decodeTiff(sixteen, image), CodecStatus::kOk) << "within the run's budget";
  // The last pixel of the last row, to show that decoding reached the end: 0x8080 gives 0x80.
  EXPECT_EQ(image.row(1023)[1023 * 3], 0x80);
  // For 1024x1024 pixels the image takes 3 MiB and the bands of sixteen planes 32 MiB, which uses
  // up the 35 MiB before anything else is counted. With one plane the two come to 5 MiB.
  const Budget small(kDefaultMaxPixels, std::uint64_t{35} << 20, "RLIMIT_AS");
  DecodedImage limited;
  EXPECT_EQ(decodeTiff(one, limited, small), CodecStatus::kOk);
  // Drops the pixels of the decode that succeeded, so the emptiness checked below belongs to the
  // refused one.
  limited = DecodedImage{};
  clearFailureCause();
  EXPECT_EQ(decodeTiff(sixteen, limited, small), CodecStatus::kTooLarge);
  EXPECT_TRUE(limited.pixels.empty());
  // rfind from position 0 returns 0 only if the text starts with these words. The amount that
  // follows is left open, so the estimate may change without breaking the test.
  EXPECT_EQ(std::string(lastFailureCause()).rfind("image of 1024x1024 pixels needs about ", 0), 0u)
      << lastFailureCause();
  releaseRunMemory();
}

}  // namespace
}  // namespace korvanel::platform
