#include "reduce/Image.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>


namespace korvanel::reduce {
namespace {

// Byte counts are computed in 64-bit; one that does not fit the address space
// is refused before anything is allocated, never wrapped into a smaller array.
std::size_t checkedBytes(int width, int height, std::uint64_t bytesPerUnit) {
  if (width < 0 || height < 0) throw std::bad_alloc();
  const std::uint64_t units = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (bytesPerUnit != 0 && units > std::numeric_limits<std::uint64_t>::max() / bytesPerUnit) throw std::bad_alloc();
  const std::uint64_t bytes = units * bytesPerUnit;
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) throw std::bad_alloc();
  return static_cast<std::size_t>(bytes);
}

int clampInt(int v, int lo, int hi) { return std::min(hi, std::max(lo, v)); }

}  // namespace

boost::shared_array<unsigned char> newArray(std::size_t bytes) {
  return boost::shared_array<unsigned char>(new unsigned char[bytes]);
}

int strideFor(int width) {
  // A negative width has no byte count; refuse it like any other size that
  // cannot be allocated (new[] of a negative length fails the same way).
  if (width < 0) throw std::bad_alloc();
  const long long s = static_cast<long long>(width) * 2;
  const long long padded = (s % 4 != 0) ? s - s % 4 + 4 : s;
  if (padded > std::numeric_limits<int>::max()) throw std::bad_alloc();
  return static_cast<int>(padded);
}

Image24::Image24(int w, int h, ArraySource source) : width(w), height(h) {
  pixels = source(checkedBytes(w, h, 3));
}

void Image24::getPixel(int x, int y, int& r, int& g, int& b) const {
  x = clampInt(x, 0, width - 1);
  y = clampInt(y, 0, height - 1);
  const unsigned char* p = &pixels[(static_cast<std::ptrdiff_t>(y) * width + x) * 3];
  r = p[0];
  g = p[1];
  b = p[2];
}

void Image24::setPixel(int x, int y, int r, int g, int b) {
  x = clampInt(x, 0, width - 1);
  y = clampInt(y, 0, height - 1);
  unsigned char* p = &pixels[(static_cast<std::ptrdiff_t>(y) * width + x) * 3];
  p[0] = static_cast<unsigned char>(clampInt(r, 0, 255));
  p[1] = static_cast<unsigned char>(clampInt(g, 0, 255));
  p[2] = static_cast<unsigned char>(clampInt(b, 0, 255));
}

Image16::Image16(int w, int h, ArraySource source) : width(w), height(h), stride(strideFor(w)) {
  const boost::shared_array<unsigned char> bytes = source(checkedBytes(stride, h, 1));
  // The words share the byte array's ownership.
  pixels = boost::shared_array<unsigned short>(bytes, reinterpret_cast<unsigned short*>(bytes.get()));
}

void Image16::getPixel(int x, int y, int& r, int& g, int& b) const {
  x = clampInt(x, 0, width - 1);
  y = clampInt(y, 0, height - 1);
  expandR5G6B5(pixels[static_cast<std::ptrdiff_t>(y) * (stride / 2) + x], r, g, b);
}

void Image16::setPixel(int x, int y, int r, int g, int b) {
  x = clampInt(x, 0, width - 1);
  y = clampInt(y, 0, height - 1);
  pixels[static_cast<std::ptrdiff_t>(y) * (stride / 2) + x] =
      packR5G6B5(clampInt(r, 0, 255), clampInt(g, 0, 255), clampInt(b, 0, 255));
}

}  // namespace korvanel::reduce
