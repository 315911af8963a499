// The orientation an Exif block states, read from its own TIFF structure
// (JPEG APP1, PNG eXIf, WebP EXIF). Every offset is checked against the
// block: a block that is cut, points outside itself or holds no valid value
// states nothing, which reads as Orientation::kIdentity.
#pragma once

#include <cstdint>
#include <span>

#include "platform/formats/Codec.h"

namespace korvanel::platform {

// The block from its byte-order mark ("II" or "MM") on; a leading
// "Exif\0\0", as JPEG's APP1 carries and some WebP and PNG writers copy, is
// passed over.
Orientation exifOrientation(std::span<const std::uint8_t> exif);

}  // namespace korvanel::platform
