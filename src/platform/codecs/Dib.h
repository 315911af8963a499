// The device-independent bitmap that BMP files and icons share: an info
// header, optional colour masks, a palette and the pixel rows. BmpCodec.cpp
// reads it for both; IcoCodec.cpp hands it the DIB entries of an icon, and
// BmpEncoder.cpp writes it. Multi-byte fields are little-endian at fixed
// offsets and are read and written one by one with these helpers.
#pragma once

#include <cstdint>

#include "platform/formats/Codec.h"

namespace korvanel::platform {

inline std::uint16_t readU16le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t readU32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t readI32le(const std::uint8_t* p) { return static_cast<std::int32_t>(readU32le(p)); }

inline void writeU16le(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void writeU32le(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Where a DIB comes from, which decides where its rows start and what its
// height means.
enum class DibContainer {
  kBmpFile,  // rows at the file header's offset; the result is opaque unless the masks carry alpha
  kIcon,     // rows right after the palette; the height counts the image and its AND mask,
             // and the result is always kBgra32
};

// dib runs from the info header to the end of the available bytes. For a BMP
// file, pixelOffset is the rows' offset within dib; icons ignore it.
CodecStatus decodeDib(FileBytes dib, std::uint64_t pixelOffset, DibContainer container, DecodedImage& out,
                      const Budget& budget);

}  // namespace korvanel::platform
