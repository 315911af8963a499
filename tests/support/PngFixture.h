// PNG files put together chunk by chunk around a zlib stream made elsewhere,
// for the tests, the benchmarks and the fuzz targets that need exact files.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvanel::pngfixture {

inline void putBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// One chunk: length, type, data and its CRC (or a wrong one).
inline void appendChunk(std::vector<std::uint8_t>& file, const char* type, const std::uint8_t* data, std::size_t size,
                        bool goodCrc = true) {
  putBe32(file, static_cast<std::uint32_t>(size));
  const std::size_t start = file.size();
  file.insert(file.end(), type, type + 4);
  if (size > 0) file.insert(file.end(), data, data + size);
  const auto crc = static_cast<std::uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(size + 4)));
  putBe32(file, goodCrc ? crc : crc ^ 1);
}

inline void appendChunk(std::vector<std::uint8_t>& file, const char* type, const std::vector<std::uint8_t>& data,
                        bool goodCrc = true) {
  appendChunk(file, type, data.data(), data.size(), goodCrc);
}

// An 8-bit RGB or RGBA file, not interlaced: signature, IHDR, the stream in
// IDAT chunks of idatSize bytes, IEND.
inline std::vector<std::uint8_t> plainPng(std::uint32_t width, std::uint32_t height, bool alpha,
                                          const std::vector<std::uint8_t>& stream, std::size_t idatSize) {
  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  putBe32(ihdr, width);
  putBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(alpha ? 6 : 2), 0, 0, 0});
  appendChunk(file, "IHDR", ihdr);
  for (std::size_t at = 0; at < stream.size(); at += idatSize) {
    appendChunk(file, "IDAT", stream.data() + at, std::min(idatSize, stream.size() - at));
  }
  appendChunk(file, "IEND", nullptr, 0);
  return file;
}

}  // namespace korvanel::pngfixture
