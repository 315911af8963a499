// How far a change in one part of a frame reaches in each reduction mode:
// the words that change between two frames that differ in one region only.
// In an animation, every changed word outside the region is a pixel of a
// still part that shimmers.
//
// The frames are 160 x 120: a smooth gradient, and the same with the grain of
// a photograph (+-3 of noise, fixed seed). The second frame differs in one
// pixel at the centre, or in a 16 x 16 block (a spinner's size) near it.
//
//   build/release/bench/flicker
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "reduce/Dither.h"

namespace {

using korvanel::reduce::DitherMode;
using korvanel::reduce::Image16;
using korvanel::reduce::Image24;

constexpr int kWidth = 160;
constexpr int kHeight = 120;

struct Region {
  int left, top, width, height;
  bool contains(int x, int y) const { return x >= left && x < left + width && y >= top && y < top + height; }
};

std::vector<std::uint8_t> frame(bool grain) {
  std::vector<std::uint8_t> rgb;
  std::mt19937 rng(4242);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int values[3] = {x * 255 / (kWidth - 1), y * 255 / (kHeight - 1), (x + y) * 255 / (kWidth + kHeight - 2)};
      for (const int v : values) {
        const int noise = grain ? static_cast<int>(rng() % 7) - 3 : 0;
        rgb.push_back(static_cast<std::uint8_t>(std::clamp(v + noise, 0, 255)));
      }
    }
  }
  return rgb;
}

std::vector<std::uint16_t> reduce(DitherMode mode, const std::vector<std::uint8_t>& rgb) {
  Image24 working(kWidth, kHeight);
  std::copy(rgb.begin(), rgb.end(), working.pixels.get());
  Image16 out(kWidth, kHeight);
  korvanel::reduce::reduceToR5G6B5(mode, working, out);
  std::vector<std::uint16_t> words;
  for (int y = 0; y < kHeight; ++y) {
    const std::uint16_t* row =
        out.pixels.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.stride / 2);
    words.insert(words.end(), row, row + kWidth);
  }
  return words;
}

}  // namespace

int main() {
  struct Mode {
    const char* name;
    DitherMode mode;
  };
  const Mode modes[] = {{"classic", DitherMode::Classic},
                        {"accurate", DitherMode::Accurate},
                        {"ordered", DitherMode::Ordered},
                        {"blue-noise", DitherMode::BlueNoise},
                        {"none", DitherMode::None}};
  struct Change {
    const char* name;
    Region region;
  };
  const Change changes[] = {{"one pixel", {80, 60, 1, 1}}, {"a 16 x 16 block", {72, 52, 16, 16}}};

  std::printf("| frame | change | -d | changed words | of them outside the change |\n|---|---|---|---|---|\n");
  for (const bool grain : {false, true}) {
    const std::vector<std::uint8_t> first = frame(grain);
    for (const Change& change : changes) {
      // The region turns to its complement colour: a change every mode sees.
      std::vector<std::uint8_t> second = first;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          if (!change.region.contains(x, y)) continue;
          for (int c = 0; c < 3; ++c) {
            std::uint8_t& v = second[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 3 +
                                     static_cast<std::size_t>(c)];
            v = static_cast<std::uint8_t>(255 - v);
          }
        }
      }
      for (const Mode& mode : modes) {
        const std::vector<std::uint16_t> a = reduce(mode.mode, first);
        const std::vector<std::uint16_t> b = reduce(mode.mode, second);
        int changed = 0, outside = 0;
        for (int y = 0; y < kHeight; ++y) {
          for (int x = 0; x < kWidth; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x);
            if (a[i] == b[i]) continue;
            ++changed;
            if (!change.region.contains(x, y)) ++outside;
          }
        }
        std::printf("| %s | %s | %s | %d | %d (%.1f %% of the frame) |\n", grain ? "gradient with grain" : "gradient",
                    change.name, mode.name, changed, outside, 100.0 * outside / (kWidth * kHeight));
      }
    }
  }
  return 0;
}
