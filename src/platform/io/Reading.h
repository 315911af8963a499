// The one reading of an input per job (contract in Flat.h, at
// GdipCreateBitmapFromFile): the decoded picture of the last name opened on
// this thread, shared by every bitmap opened from it.
#pragma once

#include <memory>
#include <string>

#include "platform/formats/Codec.h"
#include "platform/memory/PixelBuffer.h"

namespace korvanel::platform {

using SharedPicture = std::shared_ptr<DecodedImage>;

// The picture kept for name on this thread, or null; a reading of any other
// name ends here, so its memory is free before the new one is decoded.
SharedPicture keptPicture(const std::string& name);
void keepPicture(const std::string& name, SharedPicture picture);
// Ends this thread's reading: at a shutdown, or of one name when it is written.
void endReading();
void endReadingOf(const std::string& name);
// A bitmap about to change a picture that only the reading shares with it
// takes it over: the reading ends, and the picture is the bitmap's alone.
void releaseKeptPicture(const DecodedImage* picture);

// A reading of a file's frames, one after the other: the file's bytes, which
// the frame source reads as it draws, and the canvas that the reading's
// picture is. A still picture is its one frame.
struct FrameReading {
  PixelBuffer file;
  std::size_t fileSize = 0;
  std::unique_ptr<FrameSource> source;  // null for a still picture
  std::uint32_t count = 1;
  std::uint32_t shown = 0;  // frames selected so far
  SharedPicture canvas;
  // The canvas in the run's colours, when they are converted: a copy, as
  // the next frame is drawn over the canvas as the file stores it.
  SharedPicture converted;
  // The frame selected as it is read: the canvas, or its converted copy.
  const DecodedImage& frame() const { return converted ? *converted : *canvas; }
};
// The frames kept for name on this thread, or null; keepFrames makes them
// the reading, its picture their canvas.
FrameReading* keptFrames(const std::string& name);
void keepFrames(const std::string& name, std::unique_ptr<FrameReading> frames);
// The frames' reading shows this picture from now on (the frame selected).
void showFrame(SharedPicture picture);

}  // namespace korvanel::platform
