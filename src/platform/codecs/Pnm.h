// The header of a Netpbm file (PBM, PGM, PPM in their plain and raw forms,
// P1 to P6, and PAM, P7): PnmCodec.cpp decodes with it, and the stream probe
// reads the size a stream declares from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/formats/Codec.h"

namespace korvanel::platform {

struct PnmHeader {
  unsigned kind = 0;  // the digit after 'P'
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned depth = 0;           // samples per pixel: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  std::uint32_t maxval = 0;     // 1 for PBM
  std::size_t rasterStart = 0;  // the first byte after the header

  bool plain() const { return kind <= 3; }
  bool bits() const { return kind == 1 || kind == 4; }  // PBM: 1 is black
};

// Reads the header at the start of file: kNotThisFormat without "P1".."P7"
// and a white space; kTruncated when the bytes end inside the header;
// kCorrupt for a header that contradicts the format (a zero size or maxval, a
// maxval above 65535, a missing PAM field); kUnsupported for a PAM tuple type
// other than the grey, RGB and black-and-white ones, with or without alpha.
CodecStatus readPnmHeader(FileBytes file, PnmHeader& header);

}  // namespace korvanel::platform
