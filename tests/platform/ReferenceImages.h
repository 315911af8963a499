// Fixture access and reference renderings for the decoder tests: files from
// tests/data, PNG references decoded by libpng, raw RGB dumps, and decoded
// images flattened to R, G, B, A for comparison.
#pragma once

#include <png.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "platform/formats/Codec.h"

namespace korvanel::platform::testing {

inline std::vector<std::uint8_t> readFixture(const std::string& relative) {
  std::ifstream in(std::string(KORVANEL_TEST_DATA) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An image as R, G, B, A bytes per pixel, rows top-down.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// A reference PNG through libpng's simplified API (8-bit RGBA).
inline Rgba loadPng(const std::string& relative) {
  const std::vector<std::uint8_t> bytes = readFixture(relative);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Rgba result;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return result;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return result;
  result.width = image.width;
  result.height = image.height;
  result.pixels = std::move(pixels);
  return result;
}

// A raw dump of 8-bit R, G, B (opaque).
inline Rgba loadRawRgb(const std::string& relative, std::uint32_t width, std::uint32_t height) {
  const std::vector<std::uint8_t> bytes = readFixture(relative);
  Rgba result;
  if (bytes.size() != std::size_t{width} * height * 3) return result;
  result.width = width;
  result.height = height;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    result.pixels.insert(result.pixels.end(), {bytes[i], bytes[i + 1], bytes[i + 2], 255});
  }
  return result;
}

inline Rgba toRgba(const DecodedImage& image) {
  Rgba result;
  result.width = image.width;
  result.height = image.height;
  const unsigned bpp = bytesPerPixel(image.layout);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* p = image.row(y);
    for (std::uint32_t x = 0; x < image.width; ++x, p += bpp) {
      result.pixels.insert(result.pixels.end(), {p[2], p[1], p[0], bpp == 4 ? p[3] : std::uint8_t{255}});
    }
  }
  return result;
}

// Pixels that differ by more than `tolerance` in any channel. Pixels that are
// fully transparent in both images match whatever their colour; with
// `colourOnly` alpha is not compared at all.
inline std::size_t differingPixels(const Rgba& a, const Rgba& b, int tolerance = 0, bool colourOnly = false) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return SIZE_MAX;
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
    if (!colourOnly && a.pixels[i + 3] == 0 && b.pixels[i + 3] == 0) continue;
    for (std::size_t c = 0; c < (colourOnly ? 3u : 4u); ++c) {
      const int d = a.pixels[i + c] - b.pixels[i + c];
      if (d > tolerance || d < -tolerance) {
        ++count;
        break;
      }
    }
  }
  return count;
}

}  // namespace korvanel::platform::testing
