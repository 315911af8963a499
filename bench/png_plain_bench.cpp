// Reading the PNG files a batch is made of: a 320 x 240 crop of the bundled
// photograph (the input of bench/batch.sh and bench/small_batch.sh) as
// libpng writes it (zlib level 6, rows filtered, image data in chunks of
// 8 KiB), in one IDAT, and as RGBA; each read whole by the plain path
// (ISA-L) and by libspng's row decoder, the path every other file takes.
// Items are pixels; the times are CPU times (the machines are shared).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/formats/Codec.h"
#include "platform/formats/Sniff.h"
#include "../tests/support/PngFixture.h"

namespace {

namespace p = korvanel::platform;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;

// The crop at (400, 300), as R, G, B[, A] bytes (alpha a gradient).
std::vector<std::uint8_t> crop(bool alpha) {
  std::ifstream in(KORVANEL_SAMPLES "/harvesters.jpg", std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  p::DecodedImage image;
  if (p::decodeImage(bytes, image) != p::CodecStatus::kOk || image.width < 720 || image.height < 540) std::abort();
  const unsigned bpp = p::bytesPerPixel(image.layout);
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = image.row(300 + y) + 400 * bpp;
    for (std::uint32_t x = 0; x < kWidth; ++x, row += bpp) {
      out.insert(out.end(), {row[2], row[1], row[0]});
      if (alpha) out.push_back(static_cast<std::uint8_t>(x * 255 / kWidth));
    }
  }
  return out;
}

// A PNG of the pixels: every row filtered Paeth, as libpng picks for most
// rows of a photograph, deflated by zlib at level 6.
std::vector<std::uint8_t> pngOf(const std::vector<std::uint8_t>& pixels, bool alpha, std::size_t idatSize) {
  const unsigned bpp = alpha ? 4 : 3;
  const std::size_t rowBytes = std::size_t{kWidth} * bpp;
  std::vector<std::uint8_t> filtered;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    filtered.push_back(4);
    const std::uint8_t* row = pixels.data() + y * rowBytes;
    for (std::size_t i = 0; i < rowBytes; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0;
      const int b = y > 0 ? row[i - rowBytes] : 0;
      const int c = i >= bpp && y > 0 ? row[i - rowBytes - bpp] : 0;
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      filtered.push_back(static_cast<std::uint8_t>(row[i] - predicted));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(filtered.size()));
  std::vector<std::uint8_t> stream(size);
  compress2(stream.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()), 6);
  stream.resize(size);

  return korvanel::pngfixture::plainPng(kWidth, kHeight, alpha, stream, idatSize);
}

const std::vector<std::uint8_t>& fileFor(bool alpha, bool oneIdat) {
  static const std::vector<std::uint8_t> files[4] = {
      pngOf(crop(false), false, 8192), pngOf(crop(false), false, std::size_t{1} << 30), pngOf(crop(true), true, 8192),
      pngOf(crop(true), true, std::size_t{1} << 30)};
  return files[(alpha ? 2 : 0) + (oneIdat ? 1 : 0)];
}

class Discard : public p::RowSink {
 public:
  p::CodecStatus begin(std::uint32_t, std::uint32_t, p::Layout, const p::FileFacts&) override {
    return p::CodecStatus::kOk;
  }
  p::CodecStatus row(const std::uint8_t* pixels) override {
    benchmark::DoNotOptimize(pixels[0]);
    return p::CodecStatus::kOk;
  }
};

// Arguments: alpha, one IDAT.
void BM_PlainPath(benchmark::State& state) {
  const std::vector<std::uint8_t>& file = fileFor(state.range(0) != 0, state.range(1) != 0);
  for (auto _ : state) {
    p::DecodedImage image;
    if (p::decodePng(file, image) != p::CodecStatus::kOk) state.SkipWithError("not read");
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_PlainPath)->ArgNames({"alpha", "oneIdat"})->ArgsProduct({{0, 1}, {0, 1}});

void BM_Libspng(benchmark::State& state) {
  const std::vector<std::uint8_t>& file = fileFor(state.range(0) != 0, state.range(1) != 0);
  for (auto _ : state) {
    Discard rows;
    if (p::decodePngRows(file, rows) != p::CodecStatus::kOk) state.SkipWithError("not read");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_Libspng)->ArgNames({"alpha", "oneIdat"})->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
