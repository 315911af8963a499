// The input format, told from the file's first bytes alone.
#pragma once

#include "platform/Codec.h"

namespace korvanel::platform {

enum class Codec { kUnknown, kPng, kJpeg, kGif, kTiff, kWebp, kBmp, kIco };

// One table of formats both tells the format and picks its decoder; strong
// signatures are tested first and the weak ICO/CUR one last.
Codec sniffFormat(FileBytes file);

// Decodes with the codec the bytes name; kNotThisFormat when none does.
// releaseConsumed as for decodePng: the caller gives the bytes up.
CodecStatus decodeImage(FileBytes file, DecodedImage& image, bool releaseConsumed = false);

}  // namespace korvanel::platform
