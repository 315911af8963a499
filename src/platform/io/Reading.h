// The one reading of an input per job (contract in Flat.h, at
// GdipCreateBitmapFromFile): the decoded picture of the last name opened on
// this thread, shared by every bitmap opened from it.
#pragma once

#include <memory>
#include <string>

#include "platform/formats/Codec.h"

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

}  // namespace korvanel::platform
