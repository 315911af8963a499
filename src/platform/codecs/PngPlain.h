// The common PNG read without libspng: 8-bit RGB or RGBA, not interlaced, at
// most 65,535 pixels wide, with nothing before its image data that the
// decoder would have to act on.
// Its zlib stream is inflated by ISA-L, more than twice as fast as zlib on the
// icons and screens that batches are made of, and its rows are unfiltered
// here. The caller keeps the file's bytes until this returns (a large file
// whose pages are given back as they are read stays with libspng).
//
// Anything else, and any damage met on the way (a CRC, the zlib stream, a
// prefix code that zlib refuses and ISA-L would take, a filter type, a
// length), is left to the libspng decoder, which then gives the status,
// cause and pixels it always gives: this path only ever returns the pixels
// libspng would return.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/formats/Codec.h"

namespace korvanel::platform {

// Chunks the decoder acts on: the critical ones (an unknown critical chunk
// must still stop it) and tRNS, the only ancillary chunk that changes pixels.
// Every other chunk is passed over unread.
bool pngChunkNeeded(const std::uint8_t* type);

// Decodes a plain PNG (see above) into out as kBgr24 or kBgra32: kOk, or the
// status of an image the budget cannot hold (allocateImage's, with its
// cause). nullopt, with out empty, when the file is not plain or turns out
// damaged: the caller then decodes it as before.
std::optional<CodecStatus> decodePlainPng(FileBytes file, DecodedImage& out, const Budget& budget = Budget::current());

}  // namespace korvanel::platform
