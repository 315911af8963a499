// The APNG frame source through the codec seam, on files put together chunk
// by chunk: "over" with straight alpha as the APNG rules define it (worked
// out by hand below), offsets, delays, and areas outside the image refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "../support/PngFixture.h"
#include "platform/formats/Codec.h"

namespace korvanel::platform {
namespace {

using pngfixture::appendChunk;
using pngfixture::putBe32;

// Builds small APNG files in memory and checks what openPngFrames makes of them. Each ApngFrame
// holds one frame's control fields and raw RGBA bytes; zlibStream turns the pixels into a
// compressed stream, and apng wraps control data and streams in chunks. One test steps through a
// good file with next(), comparing canvas and delay after each frame, so the second result depends
// on the first. The parameterized test takes its files from a table and expects the open itself to
// fail.
struct ApngFrame {
  std::uint32_t width, height, x, y;
  std::uint16_t delayNumerator, delayDenominator;
  std::uint8_t dispose, blend;
  std::vector<std::uint8_t> rgba;  // width * height pixels
};

std::vector<std::uint8_t> zlibStream(const ApngFrame& f) {
  std::vector<std::uint8_t> rows;
  for (std::uint32_t y = 0; y < f.height; ++y) {
    rows.push_back(0);  // filter: none
    // Copies row y as it stands, so rgba must hold width * height * 4 bytes or the range runs past
    // its end: a 3 x 1 frame needs 12.
    rows.insert(rows.end(), f.rgba.begin() + y * f.width * 4, f.rgba.begin() + (y + 1) * f.width * 4);
  }
  // The bound is the worst case for the buffer; compress then overwrites size with the length it
  // really used, and the resize below drops the unused tail.
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<std::uint8_t> stream(size);
  EXPECT_EQ(compress(stream.data(), &size, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
  stream.resize(size);
  return stream;
}

// An 8-bit RGBA APNG whose first frame is the image data.
std::vector<std::uint8_t> apng(std::uint32_t width, std::uint32_t height, const std::vector<ApngFrame>& frames) {
  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  putBe32(ihdr, width);
  putBe32(ihdr, height);
  // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace methods, all 0.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  appendChunk(file, "IHDR", ihdr);
  std::vector<std::uint8_t> actl;
  putBe32(actl, static_cast<std::uint32_t>(frames.size()));
  // A play count of 0 means the animation loops without end.
  putBe32(actl, 0);
  appendChunk(file, "acTL", actl);
  // fcTL and fdAT chunks draw on this one counter, while IDAT carries no number. Two frames give
  // fcTL 0, fcTL 1, fdAT 2.
  std::uint32_t sequence = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const ApngFrame& f = frames[i];
    std::vector<std::uint8_t> fctl;
    putBe32(fctl, sequence++);
    // Size and offset go in unchecked, which lets the failing cases describe frames that don't fit
    // the image.
    for (const std::uint32_t v : {f.width, f.height, f.x, f.y}) putBe32(fctl, v);
    fctl.insert(fctl.end(),
                {static_cast<std::uint8_t>(f.delayNumerator >> 8), static_cast<std::uint8_t>(f.delayNumerator),
                 static_cast<std::uint8_t>(f.delayDenominator >> 8), static_cast<std::uint8_t>(f.delayDenominator),
                 f.dispose, f.blend});
    appendChunk(file, "fcTL", fctl);
    const std::vector<std::uint8_t> stream = zlibStream(f);
    if (i == 0) {
      appendChunk(file, "IDAT", stream);
    } else {
      std::vector<std::uint8_t> fdat;
      // An fdAT chunk is the same zlib stream as an IDAT, with a four-byte sequence number in
      // front.
      putBe32(fdat, sequence++);
      fdat.insert(fdat.end(), stream.begin(), stream.end());
      appendChunk(file, "fdAT", fdat);
    }
  }
  appendChunk(file, "IEND", nullptr, 0);
  return file;
}

TEST(ApngFrames, OverBlendsStraightAlphaAsTheRulesSay) {
  // Frame 0: two pixels, one half transparent; frame 1: a half-transparent
  // blue pixel over the first of them, "over".
  const std::vector<std::uint8_t> file = apng(
      2, 1,
      {{2, 1, 0, 0, 1, 100, 0, 0, {200, 100, 50, 128, 10, 20, 30, 255}}, {1, 1, 0, 0, 25, 0, 0, 1, {0, 0, 255, 128}}});
  std::unique_ptr<FrameSource> source;
  ASSERT_EQ(openPngFrames(FileBytes(file.data(), file.size()), source), CodecStatus::kOk);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->frameCount(), 2u);
  DecodedImage canvas;
  std::uint32_t delay = 0;
  ASSERT_EQ(source->next(canvas, delay), CodecStatus::kOk);
  EXPECT_EQ(delay, 100u) << "1/100 s: 10 ms, shown as 100";
  ASSERT_EQ(canvas.layout, Layout::kBgra32);
  // The canvas is B, G, R, A, so 200, 100, 50 reads back as 50, 100, 200. The colours are not
  // scaled by the alpha of 128.
  EXPECT_EQ(std::vector<std::uint8_t>(canvas.pixels.data(), canvas.pixels.data() + 8),
            (std::vector<std::uint8_t>{50, 100, 200, 128, 30, 20, 10, 255}));
  ASSERT_EQ(source->next(canvas, delay), CodecStatus::kOk);
  EXPECT_EQ(delay, 250u) << "25 in hundredths (a denominator of 0)";
  // Alpha: 128 + 128 * 127 / 255 = 191.75; red: 200 * 128 * 127 / (191.75 * 255)
  // = 66.5 of a 192 alpha, so (200 * 128 * 127) / (192 * 255) = 66.4; green 33.2;
  // blue (255 * 128 * 255 + 50 * 128 * 127) / (192 * 255) = 186.6. The second
  // pixel is not under the frame.
  EXPECT_EQ(std::vector<std::uint8_t>(canvas.pixels.data(), canvas.pixels.data() + 8),
            (std::vector<std::uint8_t>{187, 33, 66, 192, 30, 20, 10, 255}));
}

struct BadFrames {
  const char* name;
  std::vector<ApngFrame> frames;
};
// Lets a failure report show the case's name.
void PrintTo(const BadFrames& c, std::ostream* os) { *os << c.name; }

class ApngFramesMustFail : public testing::TestWithParam<BadFrames> {};

TEST_P(ApngFramesMustFail, AFrameOutsideTheImageIsRefused) {
  const std::vector<std::uint8_t> file = apng(2, 2, GetParam().frames);
  std::unique_ptr<FrameSource> source;
  // The faulty frame is the second one, yet the refusal must come at opening, before any call to
  // next().
  EXPECT_EQ(openPngFrames(FileBytes(file.data(), file.size()), source), CodecStatus::kCorrupt);
  EXPECT_EQ(source, nullptr);
}

const std::vector<std::uint8_t> kPixel = {1, 2, 3, 255};
// In every case the first frame fills the 2 x 2 image properly and only the second is bad.
// PastTheRightEdge has x 2 + width 1 = 3, beyond 2; OffsetThatWraps sums to 0 in 32 bits, which a
// plain x + width comparison would accept. UnknownDisposal fits the image and fails on its dispose
// value of 3, as APNG defines only 0 to 2.
INSTANTIATE_TEST_SUITE_P(Table, ApngFramesMustFail,
                         testing::Values(BadFrames{"PastTheRightEdge",
                                                   {{2, 2, 0, 0, 1, 10, 0, 0, std::vector<std::uint8_t>(16, 9)},
                                                    {1, 1, 2, 0, 1, 10, 0, 0, kPixel}}},
                                         BadFrames{"WiderThanTheImage",
                                                   {{2, 2, 0, 0, 1, 10, 0, 0, std::vector<std::uint8_t>(16, 9)},
                                                    {3, 1, 0, 0, 1, 10, 0, 0, std::vector<std::uint8_t>(12, 9)}}},
                                         // x + width wraps around 32 bits.
                                         BadFrames{"OffsetThatWraps",
                                                   {{2, 2, 0, 0, 1, 10, 0, 0, std::vector<std::uint8_t>(16, 9)},
                                                    {1, 1, 0xFFFFFFFF, 0, 1, 10, 0, 0, kPixel}}},
                                         BadFrames{"UnknownDisposal",
                                                   {{2, 2, 0, 0, 1, 10, 0, 0, std::vector<std::uint8_t>(16, 9)},
                                                    {1, 1, 0, 0, 1, 10, 3, 0, kPixel}}}),
                         [](const testing::TestParamInfo<BadFrames>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvanel::platform
