// The resampler: an area-averaging pre-shrink in linear light, fed one source
// row at a time, then a Catmull-Rom cubic over what it kept.
//
// Why the two steps: a filter whose support spans the whole reduction of a
// 24-megapixel photograph to 320x240 would hold and weigh hundreds of source
// pixels per output pixel. Averaging whole blocks of kx * ky source pixels
// first (a box filter, exact in linear light) leaves the filter a reduction of
// 3 to 6 times, where it does what a box cannot: a sharp, alias-free result,
// and a ratio that need not be whole. (Leaving it 2 to 4 times, as libvips
// does, measured 0.7 dB further from a full Lanczos-3 resize: the box's own
// blur shows.) The blocks are summed as the
// rows arrive, so only one row of sums and the averaged picture are held; a
// turned picture's rows are summed where the turn takes them.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "fit/Fit.h"
#include "fit/Resample.h"

namespace korvanel::fit {

namespace {

// sRGB code value -> linear light in 0-65535, rounded.
struct DecodeTable {
  std::uint16_t value[256];
  DecodeTable() {
    for (int c = 0; c < 256; ++c) {
      const double v = c / 255.0;
      const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      value[c] = static_cast<std::uint16_t>(std::lround(linear * 65535.0));
    }
  }
};

// Linear light in 0-65535 -> the nearest sRGB code value. Built from the
// 255 midpoints between neighbouring codes, so each entry is the code whose
// value is nearest in sRGB, as rounding the exact encoding would give.
struct EncodeTable {
  std::uint8_t value[65536];
  EncodeTable() {
    int code = 0;
    double next = threshold(0);
    for (int v = 0; v < 65536; ++v) {
      while (code < 255 && v >= next) next = threshold(++code);
      value[v] = static_cast<std::uint8_t>(code);
    }
  }
  // The linear value (0-65535) halfway in sRGB between code and code + 1.
  static double threshold(int code) {
    const double s = (code + 0.5) / 255.0;
    const double linear = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    return linear * 65535.0;
  }
};

const DecodeTable& decodeTable() {
  static const DecodeTable table;
  return table;
}

const EncodeTable& encodeTable() {
  static const EncodeTable table;
  return table;
}

// The averaging factor for one axis: whole blocks that leave the filter a
// reduction of at least three (a box is only a good filter well below the
// output's pixel size), or 1 when enlarging or reducing by less than six.
unsigned blockFactor(double sourceSpan, unsigned outputSpan) {
  const double ratio = sourceSpan / outputSpan;
  return static_cast<unsigned>(std::max(1.0, std::floor(ratio / 3)));
}

}  // namespace

struct PictureFitter::State {
  Placement placement;
  unsigned sourceWidth = 0;   // of the picture fitted: the source turned
  unsigned sourceHeight = 0;
  unsigned channels = 3;  // 3 (blue, green, red) or 4 (and alpha, premultiplied once averaged)
  Colour background;

  // The source window that is averaged: the shown part and the margin the
  // filter reads around it, in source pixels, [x0, x1) x [y0, y1).
  unsigned x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  unsigned kx = 1, ky = 1;              // block size
  unsigned averagedWidth = 0;           // blocks per row
  unsigned averagedHeight = 0;          // block rows
  std::vector<std::uint16_t> averaged;  // linear light, premultiplied, averagedWidth * averagedHeight * channels
  unsigned nextRow = 0;                 // the next stored row to arrive

  // A stored row lands on one line of the fitted picture: a row, or a column
  // when the turn swaps the sides. Along that line (the run) its pixels fall
  // into the blocks of one line of blocks, whose sums are held until its
  // last stored row is in; the stored rows of a block arrive one after the
  // other, whichever way the turn runs.
  reduce::TurnAxes axes{false, false, false};
  unsigned runFrom = 0, runTo = 0, runBlock = 1, runLength = 0;      // the window across a stored row
  bool runReversed = false;
  unsigned lineFrom = 0, lineTo = 0, lineBlock = 1, lineLength = 0;  // and from one stored row to the next
  bool lineReversed = false;
  unsigned runBlocks = 0;             // blocks along a line
  std::vector<std::uint64_t> sums;    // one line of blocks' sums, runBlocks * channels
  unsigned rowsInLine = 0;            // stored rows summed into them

  // Placed at its own size (none, and scale-down within the size): the shown
  // pixels are copied onto the canvas as they arrive, exactly as stored, and
  // nothing is averaged or resampled.
  bool direct = false;
  FittedPicture canvas;
  bool flatten = false;  // rows with alpha, laid onto the background once fitted

  void addRow(const std::uint8_t* row);
  void copyRow(unsigned y, const std::uint8_t* row);
  void flushLine(unsigned line, unsigned rowsInBlock);
  void makeCanvas();
  void markPad(FittedPicture& out) const;
  unsigned storedRows() const { return axes.swap ? sourceWidth : sourceHeight; }
};

PictureFitter::PictureFitter(const FitRequest& request, unsigned sourceWidth, unsigned sourceHeight, bool withAlpha,
                             bool preShrink, reduce::Turn turn, bool drawnAtSize)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.placement = placePicture(request, sourceWidth, sourceHeight);
  s.sourceWidth = sourceWidth;
  s.sourceHeight = sourceHeight;
  s.channels = withAlpha ? 4 : 3;
  s.background = request.background;
  s.flatten = withAlpha && request.flatten;
  s.axes = reduce::axesOf(turn);
  const Placement& p = s.placement;
  if ((drawnAtSize || request.mode == FitMode::None || request.mode == FitMode::ScaleDown) && p.width == p.cropWidth &&
      p.height == p.cropHeight) {
    s.direct = true;
    return;
  }
  if (preShrink) {
    s.kx = blockFactor(p.cropWidth, p.width);
    s.ky = blockFactor(p.cropHeight, p.height);
  }
  // The filter reads up to two of its input pixels beyond the shown part's
  // edge for each output pixel (a cubic's support is 2), scaled by the
  // reduction left to it; two blocks more cover the rounding.
  const auto window = [](double start, double span, unsigned output, unsigned k, unsigned side, unsigned& from,
                         unsigned& to) {
    const double margin = (2.0 * std::max(1.0, span / k / output) + 2.0) * k;
    from = static_cast<unsigned>(std::max(0.0, std::floor(start - margin)));
    to = static_cast<unsigned>(std::min(static_cast<double>(side), std::ceil(start + span + margin)));
  };
  window(p.cropLeft, p.cropWidth, p.width, s.kx, sourceWidth, s.x0, s.x1);
  window(p.cropTop, p.cropHeight, p.height, s.ky, sourceHeight, s.y0, s.y1);
  s.averagedWidth = (s.x1 - s.x0 + s.kx - 1) / s.kx;
  s.averagedHeight = (s.y1 - s.y0 + s.ky - 1) / s.ky;
  if (s.axes.swap) {
    s.runFrom = s.y0, s.runTo = s.y1, s.runBlock = s.ky, s.runLength = sourceHeight, s.runReversed = s.axes.reverseY;
    s.lineFrom = s.x0, s.lineTo = s.x1, s.lineBlock = s.kx, s.lineLength = sourceWidth;
    s.lineReversed = s.axes.reverseX;
    s.runBlocks = s.averagedHeight;
  } else {
    s.runFrom = s.x0, s.runTo = s.x1, s.runBlock = s.kx, s.runLength = sourceWidth, s.runReversed = s.axes.reverseX;
    s.lineFrom = s.y0, s.lineTo = s.y1, s.lineBlock = s.ky, s.lineLength = sourceHeight;
    s.lineReversed = s.axes.reverseY;
    s.runBlocks = s.averagedWidth;
  }
}

PictureFitter::~PictureFitter() = default;

const Placement& PictureFitter::placement() const { return state_->placement; }

std::uint64_t PictureFitter::heldPixels() const {
  const State& s = *state_;
  return std::max(std::uint64_t{s.averagedWidth} * s.averagedHeight,
                  std::uint64_t{s.placement.canvasWidth} * s.placement.canvasHeight);
}

std::uint64_t PictureFitter::heldBytes() const {
  const State& s = *state_;
  // The canvas and alpha with the reduction's own buffers.
  if (s.direct) return std::uint64_t{s.placement.canvasWidth} * s.placement.canvasHeight * 12;
  const std::uint64_t averaged = std::uint64_t{s.averagedWidth} * s.averagedHeight;
  const std::uint64_t resampled = std::uint64_t{s.placement.width} * s.placement.height;
  const std::uint64_t canvas = std::uint64_t{s.placement.canvasWidth} * s.placement.canvasHeight;
  // The sums, the averaged picture, the library's work, the resampled
  // picture, then the canvas and alpha with the reduction's own buffers.
  return std::uint64_t{s.runBlocks} * s.channels * sizeof(std::uint64_t) +
         averaged * s.channels * sizeof(std::uint16_t) +
         resampleWorkingBytes(s.averagedWidth, s.averagedHeight, s.placement.width, s.placement.height, s.channels) +
         resampled * s.channels * sizeof(std::uint16_t) + canvas * 12;
}

void PictureFitter::addRow(const std::uint8_t* row) { state_->addRow(row); }

void PictureFitter::State::addRow(const std::uint8_t* row) {
  const unsigned stored = nextRow++;
  if (stored >= storedRows()) throw std::logic_error("More rows than the picture has.");
  if (direct) {
    copyRow(stored, row);
    return;
  }
  if (stored == 0) {
    // Allocated with the first row, once the caller had the chance to weigh heldBytes().
    sums.assign(std::size_t{runBlocks} * channels, 0);
    averaged.resize(std::size_t{averagedWidth} * averagedHeight * channels);
  }
  // The line of the fitted picture this row lands on.
  const unsigned line = lineReversed ? lineLength - 1 - stored : stored;
  if (line < lineFrom || line >= lineTo) return;
  const std::uint16_t* linear = decodeTable().value;
  std::uint64_t* sum = sums.data();
  for (unsigned v = runFrom; v < runTo; v += runBlock, sum += channels) {
    const unsigned end = std::min(v + runBlock, runTo);
    // The block's pixels in the stored row: the same span, counted from the
    // other end when the turn runs against the row.
    const unsigned first = runReversed ? runLength - end : v;
    const unsigned count = end - v;
    const std::uint8_t* p = row + std::size_t{first} * channels;
    if (channels == 3) {
      std::uint64_t b = 0, g = 0, r = 0;
      for (unsigned i = 0; i < count; ++i, p += 3) {
        b += linear[p[0]];
        g += linear[p[1]];
        r += linear[p[2]];
      }
      sum[0] += b;
      sum[1] += g;
      sum[2] += r;
    } else {
      // Premultiplied: each colour weighs as much as its pixel covers.
      std::uint64_t b = 0, g = 0, r = 0, a = 0;
      for (unsigned i = 0; i < count; ++i, p += 4) {
        const unsigned alpha = p[3];
        b += std::uint64_t{linear[p[0]]} * alpha;
        g += std::uint64_t{linear[p[1]]} * alpha;
        r += std::uint64_t{linear[p[2]]} * alpha;
        a += alpha;
      }
      sum[0] += b;
      sum[1] += g;
      sum[2] += r;
      sum[3] += a;
    }
  }
  const unsigned block = (line - lineFrom) / lineBlock;
  const unsigned rowsInBlock = std::min(lineBlock, lineTo - (lineFrom + block * lineBlock));
  if (++rowsInLine == rowsInBlock) {
    flushLine(block, rowsInBlock);
    rowsInLine = 0;
  }
}

// Turns one line of blocks' sums into averages: colours (premultiplied) and
// alpha in 0-65535, each rounded to the nearest. The line is a row of the
// averaged picture, or a column when the turn swaps the sides.
void PictureFitter::State::flushLine(unsigned line, unsigned rowsInBlock) {
  const std::size_t step = axes.swap ? std::size_t{averagedWidth} * channels : channels;
  std::uint16_t* out = averaged.data() + (axes.swap ? std::size_t{line} * channels
                                                    : std::size_t{line} * averagedWidth * channels);
  std::uint64_t* sum = sums.data();
  for (unsigned b = 0; b < runBlocks; ++b, sum += channels, out += step) {
    const unsigned columns = std::min(runBlock, runTo - (runFrom + b * runBlock));
    const std::uint64_t n = std::uint64_t{columns} * rowsInBlock;
    if (channels == 3) {
      for (unsigned c = 0; c < 3; ++c) out[c] = static_cast<std::uint16_t>((sum[c] + n / 2) / n);
    } else {
      // Colours were summed as linear * alpha (0-255), alpha as 0-255.
      const std::uint64_t d = n * 255;
      for (unsigned c = 0; c < 3; ++c) out[c] = static_cast<std::uint16_t>((sum[c] + d / 2) / d);
      out[3] = static_cast<std::uint16_t>((sum[3] * 257 + n / 2) / n);
    }
    std::fill(sum, sum + channels, 0);
  }
}

// The output canvas, all pad: the background colour; with alpha, the same
// colour, transparent.
void PictureFitter::State::makeCanvas() {
  canvas.colour = reduce::Image24(static_cast<int>(placement.canvasWidth), static_cast<int>(placement.canvasHeight));
  const std::size_t canvasPixels = std::size_t{placement.canvasWidth} * placement.canvasHeight;
  unsigned char* q = canvas.colour.pixels.get();
  for (std::size_t i = 0; i < canvasPixels; ++i) {
    q[3 * i] = background.red;
    q[3 * i + 1] = background.green;
    q[3 * i + 2] = background.blue;
  }
  if (channels == 4) canvas.alpha.assign(canvasPixels, 0);
}

void PictureFitter::State::copyRow(unsigned stored, const std::uint8_t* row) {
  // Made with the first row, once the caller had the chance to weigh heldBytes().
  if (stored == 0) makeCanvas();
  const Placement& p = placement;
  const auto left = static_cast<unsigned>(p.cropLeft);
  const auto top = static_cast<unsigned>(p.cropTop);
  // The stored row is a row of the fitted picture, or a column, run either way.
  const unsigned runs = axes.swap ? sourceHeight : sourceWidth;
  const unsigned lines = axes.swap ? sourceWidth : sourceHeight;
  const unsigned line = (axes.swap ? axes.reverseX : axes.reverseY) ? lines - 1 - stored : stored;
  const bool reversed = axes.swap ? axes.reverseY : axes.reverseX;
  // The shown span along the line and across it, in the fitted picture.
  const unsigned lineShownFrom = axes.swap ? left : top, lineShown = axes.swap ? p.width : p.height;
  const unsigned runShownFrom = axes.swap ? top : left, runShown = axes.swap ? p.height : p.width;
  if (line < lineShownFrom || line >= lineShownFrom + lineShown) return;
  const std::size_t lineStep = axes.swap ? 1 : p.canvasWidth;
  const std::size_t runStep = axes.swap ? p.canvasWidth : 1;
  const std::size_t origin = std::size_t{p.top} * p.canvasWidth + p.left;
  std::size_t at = origin + (line - lineShownFrom) * lineStep;
  for (unsigned v = runShownFrom; v < runShownFrom + runShown; ++v, at += runStep) {
    const std::uint8_t* in = row + std::size_t{reversed ? runs - 1 - v : v} * channels;
    unsigned char* q = canvas.colour.pixels.get() + at * 3;
    // Blue, green, red in; red, green, blue out.
    q[0] = in[2];
    q[1] = in[1];
    q[2] = in[0];
    if (channels == 4) canvas.alpha[at] = in[3];
  }
}

FittedPicture PictureFitter::finish() {
  State& s = *state_;
  if (s.nextRow != s.storedRows()) throw std::logic_error("The picture's rows are incomplete.");
  if (s.direct) {
    FittedPicture out = std::move(s.canvas);
    s.markPad(out);
    return out;
  }
  const Placement& p = s.placement;
  const unsigned channels = s.channels;

  // The shown part, in the averaged picture's coordinates (0-1 of its size).
  const double left = (p.cropLeft - s.x0) / s.kx / s.averagedWidth;
  const double top = (p.cropTop - s.y0) / s.ky / s.averagedHeight;
  const double right = (p.cropLeft + p.cropWidth - s.x0) / s.kx / s.averagedWidth;
  const double bottom = (p.cropTop + p.cropHeight - s.y0) / s.ky / s.averagedHeight;
  std::vector<std::uint16_t> resampled(std::size_t{p.width} * p.height * channels);
  resampleLinear(s.averaged.data(), s.averagedWidth, s.averagedHeight, resampled.data(), p.width, p.height,
                 channels, left, top, right, bottom);
  // The averaged picture is not needed any more.
  std::vector<std::uint16_t>().swap(s.averaged);

  s.makeCanvas();
  FittedPicture out = std::move(s.canvas);
  unsigned char* canvas = out.colour.pixels.get();

  const std::uint8_t* encode = encodeTable().value;
  const std::uint16_t* in = resampled.data();
  for (unsigned y = 0; y < p.height; ++y) {
    const std::size_t rowStart = std::size_t{p.top + y} * p.canvasWidth + p.left;
    unsigned char* q = canvas + rowStart * 3;
    for (unsigned x = 0; x < p.width; ++x, in += channels, q += 3) {
      if (channels == 3) {
        // Blue, green, red in; red, green, blue out.
        q[0] = encode[in[2]];
        q[1] = encode[in[1]];
        q[2] = encode[in[0]];
        continue;
      }
      const std::uint32_t a = in[3];
      std::uint8_t rgb[3] = {0, 0, 0};
      if (a != 0) {
        // Un-premultiplied; a filter's overshoot may leave a colour above its alpha.
        for (unsigned c = 0; c < 3; ++c) {
          const std::uint32_t straight = std::min<std::uint32_t>(65535, (in[2 - c] * 65535u + a / 2) / a);
          rgb[c] = encode[straight];
        }
      }
      q[0] = rgb[0];
      q[1] = rgb[1];
      q[2] = rgb[2];
      out.alpha[rowStart + x] = static_cast<std::uint8_t>((a * 255 + 32767) / 65535);
    }
  }
  s.markPad(out);
  return out;
}

// Lays a flattened picture onto the background, and marks the pad of an
// opaque one: the fully transparent pixels, or the canvas around the picture.
void PictureFitter::State::markPad(FittedPicture& out) const {
  const Placement& p = placement;
  const std::size_t pixels = std::size_t{p.canvasWidth} * p.canvasHeight;
  if (flatten) {
    unsigned char* q = out.colour.pixels.get();
    out.pad.assign(pixels, 0);
    for (std::size_t i = 0; i < pixels; ++i, q += 3) {
      const unsigned a = out.alpha[i];
      q[0] = layOnColour(q[0], a, background.red);
      q[1] = layOnColour(q[1], a, background.green);
      q[2] = layOnColour(q[2], a, background.blue);
      out.pad[i] = a == 0;
    }
    std::vector<std::uint8_t>().swap(out.alpha);
    return;
  }
  if (channels == 4 || (p.width == p.canvasWidth && p.height == p.canvasHeight)) return;
  out.pad.assign(pixels, 1);
  for (unsigned y = 0; y < p.height; ++y) {
    std::fill_n(out.pad.begin() + static_cast<std::ptrdiff_t>(std::size_t{p.top + y} * p.canvasWidth + p.left),
                p.width, 0);
  }
}

}  // namespace korvanel::fit
