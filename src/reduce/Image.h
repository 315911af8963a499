// The two in-memory pixel buffers.
//
// Image24 is the working image: width * height pixels of three bytes, red,
// green, blue, rows top-down without padding. Image16 is the output: one
// R5G6B5 word per pixel (red in bits 15-11, green 10-5, blue 4-0, native
// little-endian), rows `stride` bytes apart, stride = width * 2 rounded up to a
// multiple of 4. Both share their pixel array when copied.
//
// getPixel and setPixel clamp coordinates into the image and channels into
// 0-255, so they never fail; they need width >= 1 and height >= 1.
// A pixel array whose byte count does not fit ends in std::bad_alloc.
//
// The pixel arrays come from an ArraySource: array new unless the caller
// passes another (a program with its own policy for large blocks of memory).
#pragma once

#include <cstddef>

#include <boost/shared_array.hpp>

namespace korvanel::reduce {

// An array of at least `bytes` bytes, aligned for any pixel type, released
// when the last copy of the handle goes; std::bad_alloc when none can be had.
using ArraySource = boost::shared_array<unsigned char> (*)(std::size_t bytes);
boost::shared_array<unsigned char> newArray(std::size_t bytes);

struct Image24 {
  int width = 0;
  int height = 0;
  boost::shared_array<unsigned char> pixels;

  Image24() = default;
  // Allocates width * height * 3 bytes, not cleared.
  Image24(int width, int height, ArraySource source = newArray);

  void getPixel(int x, int y, int& r, int& g, int& b) const;
  void setPixel(int x, int y, int r, int g, int b);
};

struct Image16 {
  int width = 0;
  int height = 0;
  boost::shared_array<unsigned short> pixels;
  int stride = 0;

  Image16() = default;
  // Allocates stride * height bytes, not cleared.
  Image16(int width, int height, ArraySource source = newArray);

  void getPixel(int x, int y, int& r, int& g, int& b) const;
  void setPixel(int x, int y, int r, int g, int b);
};

// Row pitch of an Image16 in bytes: width * 2 rounded up to a multiple of 4.
int strideFor(int width);

// R5G6B5 packing by truncation (v * 31 / 255 and v * 63 / 255) of channels
// already in 0-255, and the truncating expansion back (k * 255 / 31, k * 255 / 63).
constexpr unsigned short packR5G6B5(int r, int g, int b) {
  return static_cast<unsigned short>((r * 31 / 255) << 11 | (g * 63 / 255) << 5 | (b * 31 / 255));
}
constexpr void expandR5G6B5(unsigned short word, int& r, int& g, int& b) {
  r = (word >> 11) * 255 / 31;
  g = ((word >> 5) & 63) * 255 / 63;
  b = (word & 31) * 255 / 31;
}

}  // namespace korvanel::reduce
