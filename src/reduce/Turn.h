// Turning a picture: the eight ways a rectangle maps onto itself, numbered as
// EXIF's orientation tag numbers them (1 as stored, 6 a quarter clockwise...),
// so a file's stated orientation is a Turn as it is.
//
// A turn is held as the signed permutation matrix it applies to a pixel's
// position about the picture's centre (x right, y down): composing two is a
// product, and every pixel of the result is read from exactly one source
// pixel, so turning never changes a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reduce/Image.h"

namespace korvanel::reduce {

enum class Turn : std::uint8_t {
  kNone = 1,
  kMirror = 2,  // left and right exchanged
  kRotate180 = 3,
  kFlip = 4,        // top and bottom exchanged
  kTranspose = 5,   // about the top-left to bottom-right diagonal
  kRotate90 = 6,    // a quarter clockwise
  kTransverse = 7,  // about the other diagonal
  kRotate270 = 8,   // a quarter anticlockwise
};

// first, then second.
Turn thenTurn(Turn first, Turn second);

// True when the result's width is the source's height.
constexpr bool swapsSides(Turn turn) { return static_cast<int>(turn) >= 5; }

// Where a turn takes a pixel of the source, coordinate by coordinate: the
// result's x comes from the source's y when the sides swap (else from its
// x), the result's y from the other; each runs against the coordinate it
// comes from when reversed (x' = width' - 1 - ...). So a source row lands
// on one row of the result, or on one column when the sides swap.
struct TurnAxes {
  bool swap;
  bool reverseX;  // the result's x runs against its source coordinate
  bool reverseY;  // the result's y does
};
constexpr TurnAxes axesOf(Turn turn) {
  constexpr TurnAxes kAxes[8] = {
      {false, false, false},  // none
      {false, true, false},   // mirror
      {false, true, true},    // 180
      {false, false, true},   // flip
      {true, false, false},   // transpose
      {true, true, false},    // 90 clockwise: a source row becomes a column, the top row the rightmost
      {true, true, true},     // transverse
      {true, false, true},    // 270
  };
  return kAxes[static_cast<int>(turn) - 1];
}

// Writes rows consecutive rows of `source` turned, from row y of the
// result: `source` is width x height pixels of bytesPerPixel (1, 3 or 4)
// bytes, rows packed; `dest` holds the rows, packed.
void turnedRows(const std::uint8_t* source, unsigned width, unsigned height, unsigned bytesPerPixel, Turn turn,
                unsigned y, unsigned rows, std::uint8_t* dest);

// The rows of the result a turn is best made in at a time: a quarter turn
// then reads each source row for this many pixels along.
inline constexpr int kTileRows = 16;

// The picture turned, in a new array from `source`.
Image24 turnImage(const Image24& image, Turn turn, ArraySource source = newArray);

// A plane of one byte per pixel (alpha, a pad mask) of width x height turned;
// an empty plane stays empty.
std::vector<std::uint8_t> turnPlane(const std::vector<std::uint8_t>& plane, unsigned width, unsigned height, Turn turn);

}  // namespace korvanel::reduce
