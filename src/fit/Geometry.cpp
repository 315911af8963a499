#include <algorithm>
#include <cmath>

#include "fit/Fit.h"

namespace korvanel::fit {

namespace {

// A side scaled and rounded to the nearest pixel, never below one.
double roundedSide(double side, double scale) { return std::max(1.0, std::floor(side * scale + 0.5)); }

// The same, nor above the side it must fit in.
unsigned scaledSide(double side, double scale, unsigned limit) {
  return static_cast<unsigned>(std::min(roundedSide(side, scale), static_cast<double>(limit)));
}

}  // namespace

std::uint64_t followingSide(const FitRequest& request, unsigned sourceWidth, unsigned sourceHeight) {
  if (request.width != 0 && request.height != 0) return 0;
  // At most 2^32 * 65535: no overflow in 64 bits.
  const double side = request.width != 0 ? roundedSide(sourceHeight, request.width / static_cast<double>(sourceWidth))
                                         : roundedSide(sourceWidth, request.height / static_cast<double>(sourceHeight));
  return static_cast<std::uint64_t>(side);
}

Placement placePicture(const FitRequest& request, unsigned sourceWidth, unsigned sourceHeight) {
  Placement p;
  const double w = sourceWidth;
  const double h = sourceHeight;
  p.cropWidth = w;
  p.cropHeight = h;

  if (request.width == 0 || request.height == 0) {
    // One side given: the other follows the aspect, so nothing is padded or cropped.
    const auto following =
        static_cast<unsigned>(std::min<std::uint64_t>(followingSide(request, sourceWidth, sourceHeight), kMaxSide));
    p.width = request.width != 0 ? request.width : following;
    p.height = request.height != 0 ? request.height : following;
    p.canvasWidth = p.width;
    p.canvasHeight = p.height;
    return p;
  }

  const unsigned W = request.width;
  const unsigned H = request.height;
  p.canvasWidth = W;
  p.canvasHeight = H;
  // Compared in exact integers: W / w against H / h.
  const bool widthBinds = std::uint64_t{W} * sourceHeight <= std::uint64_t{H} * sourceWidth;
  // Scale-down places a picture within the size at its own size, and shrinks
  // a larger one as contain does.
  FitMode mode = request.mode;
  if (mode == FitMode::ScaleDown) mode = sourceWidth <= W && sourceHeight <= H ? FitMode::None : FitMode::Contain;
  switch (mode) {
    case FitMode::None:
    case FitMode::ScaleDown:
      // Whole source pixels, never resampled: centred on the canvas where the
      // picture is smaller, the centre shown where it is larger.
      p.width = std::min(sourceWidth, W);
      p.height = std::min(sourceHeight, H);
      p.left = (W - p.width) / 2;
      p.top = (H - p.height) / 2;
      p.cropLeft = (sourceWidth - p.width) / 2;
      p.cropTop = (sourceHeight - p.height) / 2;
      p.cropWidth = p.width;
      p.cropHeight = p.height;
      break;
    case FitMode::Fill:
      p.width = W;
      p.height = H;
      break;
    case FitMode::Contain:
    case FitMode::Inside:
      if (widthBinds) {
        p.width = W;
        p.height = scaledSide(h, W / w, H);
      } else {
        p.height = H;
        p.width = scaledSide(w, H / h, W);
      }
      if (mode == FitMode::Inside) {
        p.canvasWidth = p.width;
        p.canvasHeight = p.height;
      } else {
        p.left = (W - p.width) / 2;
        p.top = (H - p.height) / 2;
      }
      break;
    case FitMode::Cover:
      p.width = W;
      p.height = H;
      // The side that binds for contain is the one cropped for cover.
      if (widthBinds) {
        p.cropWidth = h * W / H;
        p.cropLeft = (w - p.cropWidth) / 2;
      } else {
        p.cropHeight = w * H / W;
        p.cropTop = (h - p.cropHeight) / 2;
      }
      break;
  }
  return p;
}

bool drawingFor(const FitRequest& request, unsigned sourceWidth, unsigned sourceHeight, DrawnPlacement& drawing) {
  if (followingSide(request, sourceWidth, sourceHeight) > kMaxSide) return false;
  const bool bothSides = request.width != 0 && request.height != 0;
  if (bothSides &&
      (request.mode == FitMode::None ||
       (request.mode == FitMode::ScaleDown && sourceWidth <= request.width && sourceHeight <= request.height))) {
    return false;
  }
  const Placement p = placePicture(request, sourceWidth, sourceHeight);
  drawing.width = p.width;
  drawing.height = p.height;
  drawing.scaleX = p.width / p.cropWidth;
  drawing.scaleY = p.height / p.cropHeight;
  drawing.left = -p.cropLeft * drawing.scaleX;
  drawing.top = -p.cropTop * drawing.scaleY;
  return true;
}

}  // namespace korvanel::fit
