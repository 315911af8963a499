#include "reduce/Turn.h"

#include <algorithm>
#include <cstring>

namespace korvanel::reduce {

namespace {

// The matrix (dest = m * source, about the centre) of each turn, in EXIF's order.
struct Matrix {
  int a, b, c, d;  // x' = a x + b y, y' = c x + d y
};

constexpr Matrix kMatrices[8] = {
    {1, 0, 0, 1},    // none
    {-1, 0, 0, 1},   // mirror
    {-1, 0, 0, -1},  // 180
    {1, 0, 0, -1},   // flip
    {0, 1, 1, 0},    // transpose
    {0, -1, 1, 0},   // 90 clockwise: the top-left corner goes to the top right
    {0, -1, -1, 0},  // transverse
    {0, 1, -1, 0},   // 270
};

Matrix matrixOf(Turn turn) { return kMatrices[static_cast<int>(turn) - 1]; }

// rows dest rows from `in` (the source of the first's first pixel), stepping
// by across along a row and by down from row to row: a column of the tile
// at a time, so a quarter turn reads the source's rows along, not across.
template <unsigned kBytes>
void copyTile(const std::uint8_t* in, std::ptrdiff_t across, std::ptrdiff_t down, long long width, unsigned rows,
              std::uint8_t* dest) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * kBytes;
  for (long long x = 0; x < width; ++x, in += across, dest += kBytes) {
    const std::uint8_t* p = in;
    for (unsigned r = 0; r < rows; ++r, p += down) std::memcpy(dest + r * rowBytes, p, kBytes);
  }
}

}  // namespace

Turn thenTurn(Turn first, Turn second) {
  const Matrix f = matrixOf(first);
  const Matrix s = matrixOf(second);
  const Matrix p{s.a * f.a + s.b * f.c, s.a * f.b + s.b * f.d, s.c * f.a + s.d * f.c, s.c * f.b + s.d * f.d};
  for (int i = 0; i < 8; ++i) {
    const Matrix& m = kMatrices[i];
    if (m.a == p.a && m.b == p.b && m.c == p.c && m.d == p.d) return static_cast<Turn>(i + 1);
  }
  return Turn::kNone;  // unreachable: the eight are closed under products
}

void turnedRows(const std::uint8_t* source, unsigned width, unsigned height, unsigned bytesPerPixel, Turn turn,
                unsigned y, unsigned rows, std::uint8_t* dest) {
  // The source position of dest (x, y) is the transpose (the inverse) of the
  // matrix applied to its doubled offset from the centre; along a dest row
  // it moves by the matrix's first column, from row to row by its second.
  const Matrix m = matrixOf(turn);
  const long long destWidth = swapsSides(turn) ? height : width;
  const long long destHeight = swapsSides(turn) ? width : height;
  const long long cx = -(destWidth - 1);
  const long long cy = 2 * static_cast<long long>(y) - (destHeight - 1);
  const long long sx = (m.a * cx + m.c * cy + (width - 1)) / 2;
  const long long sy = (m.b * cx + m.d * cy + (height - 1)) / 2;
  const auto bpp = static_cast<std::ptrdiff_t>(bytesPerPixel);
  const std::ptrdiff_t across = (m.a + static_cast<std::ptrdiff_t>(m.b) * width) * bpp;
  const std::ptrdiff_t down = (m.c + static_cast<std::ptrdiff_t>(m.d) * width) * bpp;
  const std::uint8_t* in = source + (static_cast<std::ptrdiff_t>(sy) * width + sx) * bpp;
  switch (bytesPerPixel) {
    case 1:
      copyTile<1>(in, across, down, destWidth, rows, dest);
      break;
    case 3:
      copyTile<3>(in, across, down, destWidth, rows, dest);
      break;
    default:
      copyTile<4>(in, across, down, destWidth, rows, dest);
      break;
  }
}

Image24 turnImage(const Image24& image, Turn turn, ArraySource source) {
  const bool swap = swapsSides(turn);
  Image24 result(swap ? image.height : image.width, swap ? image.width : image.height, source);
  const auto width = static_cast<unsigned>(image.width);
  const auto height = static_cast<unsigned>(image.height);
  const std::size_t rowBytes = static_cast<std::size_t>(result.width) * 3;
  for (int y = 0; y < result.height; y += kTileRows) {
    const auto rows = static_cast<unsigned>(std::min(kTileRows, result.height - y));
    turnedRows(image.pixels.get(), width, height, 3, turn, static_cast<unsigned>(y), rows,
               result.pixels.get() + static_cast<std::size_t>(y) * rowBytes);
  }
  return result;
}

std::vector<std::uint8_t> turnPlane(const std::vector<std::uint8_t>& plane, unsigned width, unsigned height,
                                    Turn turn) {
  if (plane.empty()) return {};
  std::vector<std::uint8_t> result(plane.size());
  const std::size_t rowBytes = swapsSides(turn) ? height : width;
  const std::size_t rows = swapsSides(turn) ? width : height;
  for (std::size_t y = 0; y < rows; y += kTileRows) {
    const auto count = static_cast<unsigned>(std::min<std::size_t>(kTileRows, rows - y));
    turnedRows(plane.data(), width, height, 1, turn, static_cast<unsigned>(y), count, result.data() + y * rowBytes);
  }
  return result;
}

}  // namespace korvanel::reduce
