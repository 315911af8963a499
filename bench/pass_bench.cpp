// The reduction passes on a 6000 x 4000 photograph-like image: the classic
// fast pass against the plain accessor formulation, and the accurate
// (linear-light), ordered, blue-noise and nearest passes beside them; the accurate pass also on
// its own output, which it takes as the words it stores.
//
// The image is synthesised (smooth gradients, soft blobs and a little noise,
// fixed seed), so the benchmark runs from a clone. With KORVANEL_BENCH_IMAGE
// naming an image file it is made from that file instead: decoded with our
// codecs and scaled bilinearly to 6000 x 4000, with the same noise added.
//
// Each iteration restores the working image from a pristine copy with the
// timer paused, so only the pass is timed. Items are pixels: items_per_second
// is pixels per second of CPU time (the machines are shared, so wall time
// carries other processes' load).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "platform/formats/Codec.h"
#include "platform/formats/Sniff.h"
#include "reduce/Dither.h"

namespace {

using korvanel::reduce::Image16;
using korvanel::reduce::Image24;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A source picture as red, green, blue bytes.
struct Source {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

bool decodeFile(const char* path, Source& source) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  namespace p = korvanel::platform;
  {
    p::DecodedImage image;
    if (p::decodeImage(bytes, image) != p::CodecStatus::kOk) return false;
    const unsigned bpp = p::bytesPerPixel(image.layout);
    if (bpp < 3) return false;
    source.width = static_cast<int>(image.width);
    source.height = static_cast<int>(image.height);
    source.rgb.resize(static_cast<std::size_t>(source.width) * source.height * 3);
    std::uint8_t* out = source.rgb.data();
    for (std::uint32_t y = 0; y < image.height; ++y) {
      const std::uint8_t* in = image.row(y);
      for (std::uint32_t x = 0; x < image.width; ++x, in += bpp, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    }
    return true;
  }
}

// Gradients across the frame plus a few soft blobs of colour: large smooth
// areas with slow changes, as in a photograph.
Source synthesise() {
  Source source;
  source.width = 300;
  source.height = 200;
  source.rgb.resize(static_cast<std::size_t>(source.width) * source.height * 3);
  std::mt19937 rng(12345);
  struct Blob {
    double x, y, radius, r, g, b;
  };
  std::vector<Blob> blobs;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 24; ++i) {
    blobs.push_back({unit(rng) * source.width, unit(rng) * source.height, 10 + unit(rng) * 60, unit(rng) * 160 - 80,
                     unit(rng) * 160 - 80, unit(rng) * 160 - 80});
  }
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) {
      double r = 40 + 150.0 * x / source.width;
      double g = 60 + 120.0 * y / source.height;
      double b = 200 - 120.0 * (x + y) / (source.width + source.height);
      for (const Blob& blob : blobs) {
        const double dx = x - blob.x;
        const double dy = y - blob.y;
        const double w = std::exp(-(dx * dx + dy * dy) / (blob.radius * blob.radius));
        r += w * blob.r;
        g += w * blob.g;
        b += w * blob.b;
      }
      std::uint8_t* p = &source.rgb[(static_cast<std::size_t>(y) * source.width + x) * 3];
      p[0] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
    }
  }
  return source;
}

// Scales the source bilinearly to the benchmark size and adds noise of +-3,
// the grain of a photograph.
Image24 makeWorkingImage() {
  Source source;
  const char* path = std::getenv("KORVANEL_BENCH_IMAGE");
  if (path == nullptr || !decodeFile(path, source)) source = synthesise();
  Image24 image(kWidth, kHeight);
  std::mt19937 rng(777);
  std::uint8_t* out = image.pixels.get();
  for (int y = 0; y < kHeight; ++y) {
    const double sy = std::max(0.0, (y + 0.5) * source.height / kHeight - 0.5);
    const int y0 = std::min(static_cast<int>(sy), source.height - 1);
    const int y1 = std::min(y0 + 1, source.height - 1);
    const double fy = sy - y0;
    for (int x = 0; x < kWidth; ++x) {
      const double sx = std::max(0.0, (x + 0.5) * source.width / kWidth - 0.5);
      const int x0 = std::min(static_cast<int>(sx), source.width - 1);
      const int x1 = std::min(x0 + 1, source.width - 1);
      const double fx = sx - x0;
      for (int c = 0; c < 3; ++c, ++out) {
        auto at = [&](int px, int py) { return source.rgb[(static_cast<std::size_t>(py) * source.width + px) * 3 + c]; };
        const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
        const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
        const int noise = static_cast<int>(rng() % 7) - 3;
        *out = static_cast<std::uint8_t>(std::clamp(static_cast<int>(top + (bottom - top) * fy) + noise, 0, 255));
      }
    }
  }
  return image;
}

const Image24& pristine() {
  static const Image24 image = makeWorkingImage();
  return image;
}

// The accurate pass's own output: every value a stored level, which the pass
// takes as its words. With lastChanged, the last pixel's red is moved off its
// level, so the pass finds that out only at the end and then diffuses it all:
// its slowest case.
Image24 storedLevels(bool lastChanged) {
  Image24 image(kWidth, kHeight);
  std::memcpy(image.pixels.get(), pristine().pixels.get(), static_cast<std::size_t>(kWidth) * kHeight * 3);
  Image16 out(kWidth, kHeight);
  korvanel::reduce::ditherToR5G6B5Accurate(image, out);
  if (lastChanged) {
    std::uint8_t& red = image.pixels[static_cast<std::size_t>(kWidth) * kHeight * 3 - 3];
    red = static_cast<std::uint8_t>(red == 255 ? 254 : red + 1);
  }
  return image;
}

const Image24& storedLevelsPicture() {
  static const Image24 image = storedLevels(false);
  return image;
}

const Image24& storedLevelsButLastPicture() {
  static const Image24 image = storedLevels(true);
  return image;
}

template <void (*Pass)(Image24&, Image16&), const Image24& (*Picture)() = pristine>
void runPass(benchmark::State& state) {
  const Image24& source = Picture();
  const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 3;
  Image24 working(kWidth, kHeight);
  Image16 out(kWidth, kHeight);
  // Touch the output once so that first-touch page faults are not timed.
  std::memset(out.pixels.get(), 0, static_cast<std::size_t>(out.stride) * kHeight);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(working.pixels.get(), source.pixels.get(), bytes);
    state.ResumeTiming();
    Pass(working, out);
    benchmark::DoNotOptimize(working.pixels.get());
    benchmark::DoNotOptimize(out.pixels.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kWidth) * kHeight);
}

void BM_FastPass(benchmark::State& state) { runPass<korvanel::reduce::ditherToR5G6B5>(state); }

// As in a run of the tool: the output is freshly allocated, so the pass also
// pays the page faults of first touching its 48 MB.
void BM_FastPassFreshOutput(benchmark::State& state) {
  const Image24& source = pristine();
  const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 3;
  Image24 working(kWidth, kHeight);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(working.pixels.get(), source.pixels.get(), bytes);
    Image16 out(kWidth, kHeight);
    state.ResumeTiming();
    korvanel::reduce::ditherToR5G6B5(working, out);
    benchmark::DoNotOptimize(out.pixels.get());
    benchmark::ClobberMemory();
    state.PauseTiming();
    out = Image16();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kWidth) * kHeight);
}
void BM_PlainPass(benchmark::State& state) { runPass<korvanel::reduce::ditherToR5G6B5Plain>(state); }
void BM_AccuratePass(benchmark::State& state) { runPass<korvanel::reduce::ditherToR5G6B5Accurate>(state); }
void BM_AccuratePassOnStoredLevels(benchmark::State& state) {
  runPass<korvanel::reduce::ditherToR5G6B5Accurate, storedLevelsPicture>(state);
}
void BM_AccuratePassOnStoredLevelsButLast(benchmark::State& state) {
  runPass<korvanel::reduce::ditherToR5G6B5Accurate, storedLevelsButLastPicture>(state);
}
void BM_NearestPass(benchmark::State& state) { runPass<korvanel::reduce::reduceToR5G6B5Nearest>(state); }
void BM_OrderedPass(benchmark::State& state) { runPass<korvanel::reduce::ditherToR5G6B5Ordered>(state); }
void BM_BlueNoisePass(benchmark::State& state) { runPass<korvanel::reduce::ditherToR5G6B5BlueNoise>(state); }

BENCHMARK(BM_FastPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastPassFreshOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccuratePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccuratePassOnStoredLevels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccuratePassOnStoredLevelsButLast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearestPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderedPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlueNoisePass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
