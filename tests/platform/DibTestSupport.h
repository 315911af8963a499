// Helpers shared by the BMP and icon tests: fixture and reference loading,
// little-endian fields, and a builder for small DIBs made in code.
#pragma once

#include <png.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/formats/Codec.h"

namespace korvanel::platform::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes readFixture(const std::string& relative) {
  std::ifstream in(std::string(KORVANEL_TEST_DATA) + "/" + relative, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A reference rendering decoded by libpng as B, G, R, A rows.
struct Reference {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes bgra;
  bool ok = false;
};

inline Reference readReferencePng(const std::string& relative) {
  Reference ref;
  const Bytes file = readFixture(relative);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (file.empty() || !png_image_begin_read_from_memory(&image, file.data(), file.size())) return ref;
  image.format = PNG_FORMAT_BGRA;
  ref.width = image.width;
  ref.height = image.height;
  ref.bgra.resize(PNG_IMAGE_SIZE(image));
  ref.ok = png_image_finish_read(&image, nullptr, ref.bgra.data(), 0, nullptr) != 0;
  return ref;
}

// The B, G, R, A of a decoded pixel; alpha 255 for kBgr24.
inline void pixelAt(const DecodedImage& image, std::uint32_t x, std::uint32_t y, std::uint8_t bgra[4]) {
  const unsigned bpp = bytesPerPixel(image.layout);
  const std::uint8_t* p = image.row(y) + std::size_t{bpp} * x;
  bgra[0] = p[0];
  bgra[1] = p[1];
  bgra[2] = p[2];
  bgra[3] = image.layout == Layout::kBgra32 ? p[3] : 255;
}

inline std::uint16_t u16At(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
inline std::uint32_t u32At(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at)) | (static_cast<std::uint32_t>(b.at(at + 1)) << 8) |
         (static_cast<std::uint32_t>(b.at(at + 2)) << 16) | (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}
inline void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A DIB made field by field: an info header of headerSize bytes, then the
// extra bytes (masks), the palette and the rows, each as given.
struct DibSpec {
  std::uint32_t headerSize = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t bitCount = 24;
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;
  std::uint32_t masks[4] = {};  // written into headers of 52 bytes or more
  Bytes afterHeader;            // e.g. the masks after a 40-byte header
  Bytes palette;
  Bytes rows;
};

inline Bytes buildDib(const DibSpec& s) {
  Bytes b(s.headerSize, 0);
  put32(b, 0, s.headerSize);
  if (s.headerSize == 12) {
    put16(b, 4, static_cast<std::uint32_t>(s.width));
    put16(b, 6, static_cast<std::uint32_t>(s.height));
    put16(b, 8, 1);
    put16(b, 10, s.bitCount);
  } else {
    put32(b, 4, static_cast<std::uint32_t>(s.width));
    put32(b, 8, static_cast<std::uint32_t>(s.height));
    put16(b, 12, 1);
    put16(b, 14, s.bitCount);
    if (s.headerSize >= 40) {
      put32(b, 16, s.compression);
      put32(b, 32, s.colorsUsed);
    }
    if (s.headerSize >= 52) {
      for (int i = 0; i < (s.headerSize >= 56 ? 4 : 3); ++i) put32(b, 40 + 4 * i, s.masks[i]);
    }
  }
  b.insert(b.end(), s.afterHeader.begin(), s.afterHeader.end());
  b.insert(b.end(), s.palette.begin(), s.palette.end());
  b.insert(b.end(), s.rows.begin(), s.rows.end());
  return b;
}

// A BMP file: the 14-byte file header in front of a DIB whose rows start
// right after its palette.
inline Bytes buildBmp(const DibSpec& s) {
  const Bytes dib = buildDib(s);
  Bytes b(14, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, static_cast<std::uint32_t>(14 + dib.size()));
  put32(b, 10, static_cast<std::uint32_t>(14 + dib.size() - s.rows.size()));
  b.insert(b.end(), dib.begin(), dib.end());
  return b;
}

inline Bytes masksBytes(std::initializer_list<std::uint32_t> masks) {
  Bytes b;
  for (std::uint32_t m : masks) put32(b, b.size(), m);
  return b;
}

}  // namespace korvanel::platform::testing
