// The run's one reading of its input: the only state the platform keeps
// beyond its start-ups (contract in Flat.h, at GdipCreateBitmapFromFile).
//
// What is kept between openings is what the alpha-mode save needs and no
// more: an image with alpha whole (its bitmap hands its pixels back when
// disposed of unchanged), an opaque one as its size alone, since its alpha is
// known and the save replaces every colour. So a normal run holds nothing
// beyond its working buffers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Bitmap.h"
#include "platform/Codec.h"

namespace korvanel::platform {

// What the kept reading gives a new opening of a name.
enum class Reopened {
  kNotKept,   // no reading of that name: read it (any other reading has ended)
  kWhole,     // an image with alpha, its pixels now in the image
  kSizeOnly,  // an opaque image: its size and layout, no pixels
  kBusy,      // an image with alpha whose pixels a bitmap holds or changed
};
Reopened reopenReading(const std::string& name, DecodedImage& image);
// Keeps a fresh reading of name (its size and layout; pixels come back
// through keepDisposed). Returns its serial, never 0.
std::uint64_t startReading(const std::string& name, const DecodedImage& image);
// The serial of the kept reading; 0 for none.
std::uint64_t currentReadingSerial();
// Ends the reading: at the last shutdown, or of one name when it is written.
void endReading();
void endReadingOf(const std::string& name);
// A bitmap about to be deleted that shows the kept reading with alpha,
// unchanged and unlocked, hands its pixels back to it.
void keepDisposed(GpImage& image);

}  // namespace korvanel::platform
