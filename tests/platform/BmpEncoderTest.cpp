/*
 * Tests encodeBmp by encoding patterned images into a VectorSink and examining the bytes that
 * arrive. holdImage builds the source, with a pitch and row direction of the test's choosing, and
 * the encoder sees it through an ImageView. The parameterized tests check each file twice: by
 * fixed offsets through parseHeader, which does not rely on the decoder, and then through
 * decodeBmp. The plain tests after them cover the size of single writes, a sink that refuses,
 * independence from stride and garbage, and a stride too short for its row.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "DibTestSupport.h"
#include "platform/formats/Codec.h"

namespace korvanel::platform {
namespace {

using testing::Bytes;
using testing::u16At;
using testing::u32At;

using testing::VectorSink;

// Pixels held in a buffer of the given row pitch, filled from a pattern, with
// every padding byte set to garbage. A negative pitch stores the rows
// bottom-up, as a view over such storage would.
struct HeldImage {
  Bytes storage;
  // Points into storage, so it is valid only while that buffer lives. Copying a HeldImage would
  // leave the copy's view on the original's pixels.
  ImageView view;
};

// The stride must cover width * bpp bytes and the height must be at least 1, or the fill leaves
// its row or the buffer. Byte i of row y is 7y + 13i + 1 modulo 256, whatever the pitch, so two
// strides give equal pixels.
HeldImage holdImage(std::uint32_t width, std::uint32_t height, Layout layout, std::ptrdiff_t stride) {
  HeldImage held;
  const std::size_t pitch = static_cast<std::size_t>(stride < 0 ? -stride : stride);
  held.storage.assign(pitch * height, 0xEE);
  const unsigned bpp = bytesPerPixel(layout);
  // With a negative stride the top row is the last one in storage. For 3 rows at stride -8 the
  // buffer has 24 bytes, row 0 starts at 16 and row 2 at 0.
  std::uint8_t* top = held.storage.data() + (stride < 0 ? pitch * (height - 1) : 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = top + static_cast<std::ptrdiff_t>(y) * stride;
    for (std::uint32_t i = 0; i < width * bpp; ++i) row[i] = static_cast<std::uint8_t>(7 * y + 13 * i + 1);
  }
  held.view = ImageView{width, height, layout, stride, top};
  return held;
}

// The encoder's header, read back by byte offsets.
struct WrittenHeader {
  std::uint32_t fileSize, pixelOffset, infoSize;
  std::int32_t width, height;
  std::uint16_t planes, bitCount;
  std::uint32_t compression, imageSize, xPpm, yPpm, colorsUsed;
  std::uint32_t masks[4];
};

// Needs at least 70 bytes, since the last mask is read from 66 to 69. The 2x2 BGR24 case is
// exactly that long: 54 + 2 * 8. Where the layout has no such mask, these words hold pixel bytes,
// so callers compare only the masks their layout defines.
WrittenHeader parseHeader(const Bytes& b) {
  WrittenHeader h{};
  EXPECT_EQ(b.at(0), 'B');
  EXPECT_EQ(b.at(1), 'M');
  h.fileSize = u32At(b, 2);
  EXPECT_EQ(u32At(b, 6), 0u);  // reserved
  h.pixelOffset = u32At(b, 10);
  h.infoSize = u32At(b, 14);
  h.width = static_cast<std::int32_t>(u32At(b, 18));
  // Signed, because a negative height marks a top-down file; read as unsigned it would look like a
  // huge image.
  h.height = static_cast<std::int32_t>(u32At(b, 22));
  h.planes = u16At(b, 26);
  h.bitCount = u16At(b, 28);
  h.compression = u32At(b, 30);
  h.imageSize = u32At(b, 34);
  h.xPpm = u32At(b, 38);
  h.yPpm = u32At(b, 42);
  h.colorsUsed = u32At(b, 46);
  // Masks follow a 40-byte header, or sit inside a V4/V5 one at the same place.
  for (int i = 0; i < 4; ++i) h.masks[i] = u32At(b, 54 + 4 * i);
  return h;
}

// ---------------------------------------------------------------------------

struct RoundTripCase {
  const char* name;
  Layout layout;
  std::uint32_t width, height;
  std::ptrdiff_t stride;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class BmpEncoderTest : public ::testing::TestWithParam<RoundTripCase> {};

// Read straight from the written bytes: header fields, padding, every pixel.
TEST_P(BmpEncoderTest, HeaderAndRowsReadByOffsets) {
  const RoundTripCase& c = GetParam();
  const HeldImage held = holdImage(c.width, c.height, c.layout, c.stride);
  VectorSink sink;
  ASSERT_EQ(encodeBmp(held.view, sink), CodecStatus::kOk);
  const Bytes& b = sink.bytes;
  const WrittenHeader h = parseHeader(b);

  const unsigned bpp = bytesPerPixel(c.layout);
  const std::size_t rowBytes = std::size_t{c.width} * bpp;
  // File rows are rounded up to a multiple of 4 bytes: 5 pixels of RGB565 take 10 and become 12,
  // while 4 pixels take 8 and stay 8.
  const std::size_t padded = (rowBytes + 3) / 4 * 4;
  EXPECT_EQ(h.fileSize, b.size());
  EXPECT_EQ(h.width, static_cast<std::int32_t>(c.width));
  EXPECT_EQ(h.height, static_cast<std::int32_t>(c.height));  // positive: bottom-up
  EXPECT_EQ(h.planes, 1);
  EXPECT_EQ(h.bitCount, bpp * 8);
  EXPECT_EQ(h.imageSize, padded * c.height);
  EXPECT_EQ(h.xPpm, 2835u);
  EXPECT_EQ(h.yPpm, 2835u);
  EXPECT_EQ(h.colorsUsed, 0u);
  // The rows must end the file, with nothing after them.
  EXPECT_EQ(h.pixelOffset + padded * c.height, b.size());
  switch (c.layout) {
    case Layout::kRgb565:
      EXPECT_EQ(h.infoSize, 40u);
      EXPECT_EQ(h.compression, 3u);  // BI_BITFIELDS
      EXPECT_EQ(h.pixelOffset, 14u + 40u + 12u);
      EXPECT_EQ(h.masks[0], 0xF800u);
      EXPECT_EQ(h.masks[1], 0x07E0u);
      EXPECT_EQ(h.masks[2], 0x001Fu);
      break;
    case Layout::kBgra32:
      // Either header version passes here, but the large image test below expects exactly 108
      // bytes.
      EXPECT_TRUE(h.infoSize == 108u || h.infoSize == 124u) << h.infoSize;
      EXPECT_EQ(h.compression, 3u);
      EXPECT_EQ(h.pixelOffset, 14u + h.infoSize);
      EXPECT_EQ(h.masks[0], 0x00FF0000u);
      EXPECT_EQ(h.masks[1], 0x0000FF00u);
      EXPECT_EQ(h.masks[2], 0x000000FFu);
      EXPECT_EQ(h.masks[3], 0xFF000000u);
      EXPECT_EQ(u32At(b, 70), 0x73524742u);  // bV4CSType 'sRGB'
      break;
    case Layout::kBgr24:
      EXPECT_EQ(h.infoSize, 40u);
      EXPECT_EQ(h.compression, 0u);  // BI_RGB
      EXPECT_EQ(h.pixelOffset, 54u);
      break;
  }
  for (std::uint32_t y = 0; y < c.height; ++y) {
    // File row 0 is the bottom row.
    const std::size_t at = h.pixelOffset + std::size_t{c.height - 1 - y} * padded;
    ASSERT_EQ(0, std::memcmp(&b[at], held.view.row(y), rowBytes)) << "row " << y;
    // The source padding is 0xEE, so an encoder that copied whole source rows, padding included,
    // would fail here.
    for (std::size_t i = rowBytes; i < padded; ++i) EXPECT_EQ(b[at + i], 0) << "padding of row " << y;
  }
}

// And back through our own decoder.
TEST_P(BmpEncoderTest, RoundTripsThroughDecoder) {
  const RoundTripCase& c = GetParam();
  const HeldImage held = holdImage(c.width, c.height, c.layout, c.stride);
  VectorSink sink;
  ASSERT_EQ(encodeBmp(held.view, sink), CodecStatus::kOk);
  DecodedImage image;
  ASSERT_EQ(decodeBmp(sink.bytes, image), CodecStatus::kOk);
  ASSERT_EQ(image.width, c.width);
  ASSERT_EQ(image.height, c.height);
  for (std::uint32_t y = 0; y < c.height; ++y) {
    const std::uint8_t* src = held.view.row(y);
    for (std::uint32_t x = 0; x < c.width; ++x) {
      std::uint8_t got[4];
      testing::pixelAt(image, x, y, got);
      if (c.layout == Layout::kRgb565) {
        ASSERT_EQ(image.layout, Layout::kBgr24);
        // Pixels are stored low byte first, so the second byte holds red and the upper bits of
        // green.
        const unsigned word = src[2 * x] | (src[2 * x + 1] << 8);
        const unsigned r = word >> 11, g = (word >> 5) & 63, b = word & 31;
        // Adding 30 before dividing by 31 rounds up: r = 1 gives 285 / 31 = 9, and r = 31 gives
        // 255. Green does the same with 62 and 63.
        ASSERT_EQ(got[2], (r * 255 + 30) / 31) << x << "," << y;
        ASSERT_EQ(got[1], (g * 255 + 62) / 63) << x << "," << y;
        ASSERT_EQ(got[0], (b * 255 + 30) / 31) << x << "," << y;
      } else if (c.layout == Layout::kBgra32) {
        // The pattern has alpha values other than zero, so the alpha survives.
        ASSERT_EQ(image.layout, Layout::kBgra32);
        ASSERT_EQ(0, std::memcmp(got, src + 4 * x, 4)) << x << "," << y;
      } else {
        ASSERT_EQ(image.layout, Layout::kBgr24);
        ASSERT_EQ(0, std::memcmp(got, src + 3 * x, 3)) << x << "," << y;
      }
    }
  }
}

// Strides are in bytes and cover equal to, wider than and opposite to the row. Bgr24OddWidth has
// 9-byte rows without source padding, so the encoder must add 3 bytes itself. The names become
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BmpEncoderTest,
    ::testing::Values(RoundTripCase{"Rgb565OddWidthPaddedStride", Layout::kRgb565, 5, 3, 12},
                      RoundTripCase{"Rgb565EvenWidthNoPadding", Layout::kRgb565, 4, 2, 8},
                      RoundTripCase{"Rgb565WideStride", Layout::kRgb565, 3, 4, 22},
                      RoundTripCase{"Rgb565NegativeStride", Layout::kRgb565, 3, 3, -8},
                      RoundTripCase{"Bgra32", Layout::kBgra32, 3, 2, 12},
                      RoundTripCase{"Bgra32NegativeStride", Layout::kBgra32, 2, 3, -8},
                      RoundTripCase{"Bgr24OddWidth", Layout::kBgr24, 3, 2, 9},
                      RoundTripCase{"Bgr24NegativePaddedStride", Layout::kBgr24, 2, 2, -8}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

TEST(BmpEncoder, LargeImageIsWrittenWholeWithoutBufferingIt) {
  // 512 x 512 x 4 = 1 MiB of rows: every row lands bottom-up at its place,
  // and no more than 256 KiB is held back and handed over at once.
  const HeldImage held = holdImage(512, 512, Layout::kBgra32, 2048);
  VectorSink sink;
  ASSERT_EQ(encodeBmp(held.view, sink), CodecStatus::kOk);
  const Bytes& b = sink.bytes;
  ASSERT_EQ(b.size(), 14u + 108u + 512u * 512u * 4u);
  ASSERT_EQ(u32At(b, 10), 14u + 108u);
  for (std::uint32_t y = 0; y < 512; ++y) {
    ASSERT_EQ(0, std::memcmp(&b[14 + 108 + std::size_t{511 - y} * 2048], held.view.row(y), 2048)) << "row " << y;
  }
  // The sink records the largest single write it accepted, so gathering the whole 1 MiB for one
  // write would fail.
  EXPECT_LE(sink.largestWrite, std::size_t{256} << 10);
}

TEST(BmpEncoder, RefusingSinkIsWriteFailed) {
  const HeldImage held = holdImage(600, 300, Layout::kBgr24, 1800);
  // The whole file would be 54 + 300 * 1800 = 540054 bytes. The limits stop it at the first byte,
  // just past the header's 54 bytes, and partway through the rows.
  for (std::size_t limit : {std::size_t{0}, std::size_t{100}, std::size_t{300000}}) {
    VectorSink sink(limit);
    EXPECT_EQ(encodeBmp(held.view, sink), CodecStatus::kWriteFailed) << "limit " << limit;
    EXPECT_EQ(sink.offeredAfterRefusal, 0u) << "limit " << limit;
  }
}

TEST(BmpEncoder, BytesDependOnPixelsAlone) {
  // The same pixels under a different stride and garbage give the same file.
  const HeldImage a = holdImage(3, 3, Layout::kRgb565, 8);
  // Rows are 6 bytes here, with 2 bytes of garbage after each in the first image and 34 in this
  // one, which is also stored bottom-up.
  const HeldImage b = holdImage(3, 3, Layout::kRgb565, -40);
  VectorSink sa, sb;
  ASSERT_EQ(encodeBmp(a.view, sa), CodecStatus::kOk);
  ASSERT_EQ(encodeBmp(b.view, sb), CodecStatus::kOk);
  EXPECT_EQ(sa.bytes, sb.bytes);
}

TEST(BmpEncoder, StrideShorterThanRowIsRefused) {
  const HeldImage held = holdImage(4, 2, Layout::kRgb565, 8);
  ImageView view = held.view;
  // Changed only after the buffer is filled at a valid stride. Four RGB565 pixels need 8 bytes, so
  // 6 would make rows overlap.
  view.stride = 6;
  VectorSink sink;
  EXPECT_EQ(encodeBmp(view, sink), CodecStatus::kCorrupt);
  // This sink has no practical limit, so an empty result means the refusal came before any byte
  // was handed over.
  EXPECT_TRUE(sink.bytes.empty());
}

}  // namespace
}  // namespace korvanel::platform
