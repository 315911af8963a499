// decodeImageRows: a file's rows handed to a sink, streamed for JPEG and
// decoded whole for the rest, the same pixels either way as a bitmap's view.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Flat.h"
#include "text/ArgumentText.h"

namespace korvanel::platform {
namespace {

std::wstring fixture(const std::string& name) {
  return text::widenArgument(std::string(KORVANEL_TEST_DATA) + "/" + name);
}

// Keeps every row it is given; fails on request after some rows.
struct CollectingSink {
  unsigned width = 0, height = 0, bytesPerPixel = 3;
  std::vector<std::uint8_t> pixels;
  unsigned begins = 0;
  int failAfterRows = -1;

  std::uint64_t held = 0;  // what begin says it holds

  static Status begin(void* context, unsigned width, unsigned height, std::uint64_t* heldBytes) {
    auto& self = *static_cast<CollectingSink*>(context);
    *heldBytes = self.held;
    ++self.begins;
    self.width = width;
    self.height = height;
    return Status::Ok;
  }
  static Status row(void* context, const std::uint8_t* pixels) {
    auto& self = *static_cast<CollectingSink*>(context);
    if (self.failAfterRows >= 0 && self.pixels.size() / (std::size_t{self.width} * self.bytesPerPixel) ==
                                      static_cast<std::size_t>(self.failAfterRows)) {
      return Status::AccessDenied;
    }
    self.pixels.insert(self.pixels.end(), pixels, pixels + std::size_t{self.width} * self.bytesPerPixel);
    return Status::Ok;
  }
  ImageRowSink flat() { return {this, &begin, &row}; }
};

// The same file's pixels through GdipCreateBitmapFromFile and a lock view.
std::vector<std::uint8_t> viaBitmap(const std::wstring& path, PixelFormat format) {
  GpBitmap* bitmap = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromFile(path.c_str(), &bitmap), Status::Ok);
  BitmapData data{};
  EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, format, &data), Status::Ok);
  const std::size_t rowBytes = std::size_t{data.Width} * (format == PixelFormat32bppARGB ? 4 : 3);
  std::vector<std::uint8_t> out;
  for (unsigned y = 0; y < data.Height; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
    out.insert(out.end(), row, row + rowBytes);
  }
  GdipBitmapUnlockBits(bitmap, &data);
  GdipDisposeImage(bitmap);
  return out;
}

class DecodeRows : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Status::Ok);
  }
  void TearDown() override { GdiplusShutdown(token_); }
  std::uintptr_t token_ = 0;
};

TEST_P(DecodeRows, SamePixelsAsTheBitmapInBothFormats) {
  for (const PixelFormat format : {PixelFormat24bppRGB, PixelFormat32bppARGB}) {
    CollectingSink sink;
    sink.bytesPerPixel = format == PixelFormat32bppARGB ? 4 : 3;
    const ImageRowSink flat = sink.flat();
    ASSERT_EQ(decodeImageRows(fixture(GetParam()).c_str(), format, &flat), Status::Ok);
    EXPECT_EQ(sink.begins, 1u);
    ASSERT_EQ(sink.pixels.size(), std::size_t{sink.width} * sink.height * sink.bytesPerPixel);
    // A fresh start: the bitmap must not show a reading the rows left behind.
    GdiplusShutdown(token_);
    GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Status::Ok);
    EXPECT_TRUE(sink.pixels == viaBitmap(fixture(GetParam()), format)) << format;
  }
}

// Streamed (JPEG: baseline, progressive, grey, CMYK, arithmetic; PNG not
// interlaced, 8- and 16-bit, with and without alpha) and whole (the rest).
INSTANTIATE_TEST_SUITE_P(Files, DecodeRows,
                         testing::Values("jpeg/blocks-420.jpg", "jpeg/blocks-progressive.jpg", "jpeg/blocks-gray.jpg",
                                         "jpeg/blocks-cmyk-adobe.jpg", "jpeg/blocks-ycck-adobe.jpg",
                                         "jpeg/blocks-arithmetic.jpg", "png/basn6a08.png", "png/basn6a16.png", "png/basn0g01.png",
                                         "png/basn3p04.png", "png/basi2c16.png",
                                         "gif/sample_1_trans.gif"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(DecodeRowsFailures, SinkStatusAndFileStatusesComeBack) {
  GdiplusStartupInput input;
  std::uintptr_t token = 0;
  ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Status::Ok);
  // The sink's own failure stops the decode and is what comes back.
  for (const char* file : {"jpeg/blocks-420.jpg", "png/basn2c08.png"}) {
    CollectingSink failing;
    failing.failAfterRows = 3;
    const ImageRowSink failingFlat = failing.flat();
    EXPECT_EQ(decodeImageRows(fixture(file).c_str(), PixelFormat24bppRGB, &failingFlat), Status::AccessDenied);
    EXPECT_EQ(failing.pixels.size(), std::size_t{failing.width} * 3 * 3) << file;
  }
  CollectingSink sink;
  const ImageRowSink flat = sink.flat();
  // A sink that would hold more than the process may have is refused before any row.
  CollectingSink greedy;
  greedy.held = std::uint64_t{1} << 62;
  const ImageRowSink greedyFlat = greedy.flat();
  for (const char* file : {"jpeg/blocks-420.jpg", "png/basn2c08.png"}) {
    EXPECT_EQ(decodeImageRows(fixture(file).c_str(), PixelFormat24bppRGB, &greedyFlat), Status::OutOfMemory);
  }
  EXPECT_TRUE(greedy.pixels.empty());
  EXPECT_NE(std::string(lastFailureCause()), "");
  EXPECT_EQ(decodeImageRows(fixture("no-such-file.jpg").c_str(), PixelFormat24bppRGB, &flat), Status::FileNotFound);
  // A baseline JPEG cut in its data: some rows went to the sink, then the cut is reported.
  {
    std::ifstream in(std::string(KORVANEL_TEST_DATA) + "/jpeg/video-001.q50.420.jpeg", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cut = testing::TempDir() + "/decode-rows-cut.jpg";
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    CollectingSink partial;
    const ImageRowSink partialFlat = partial.flat();
    EXPECT_EQ(decodeImageRows(text::widenArgument(cut).c_str(), PixelFormat24bppRGB, &partialFlat),
              Status::TruncatedData);
    std::remove(cut.c_str());
  }
  EXPECT_EQ(decodeImageRows(fixture("jpeg/blocks-420.jpg").c_str(), PixelFormat16bppRGB565, &flat),
            Status::InvalidParameter);
  GdiplusShutdown(token);
  EXPECT_EQ(decodeImageRows(fixture("jpeg/blocks-420.jpg").c_str(), PixelFormat24bppRGB, &flat), Status::WrongState);
}

}  // namespace
}  // namespace korvanel::platform
