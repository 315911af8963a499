// The image data of a PNG file: filtered rows compressed into one zlib stream
// with ISA-L's deflate (igzip) and written as IDAT chunks.
//
// Large images are split into bands of rows that worker threads compress at
// the same time, each as raw deflate ending on a byte boundary (a sync flush),
// joined in order into one valid stream with the combined Adler-32 checksum,
// as parallel gzip tools do. A band is written as soon as every band before it
// is, and a worker starts a band only while fewer than two bands a worker lie
// between it and the next one to be written, so at most that many compressed
// bands are held in memory however slow one band is. The bands follow the
// image's size and the settings alone: the threads decide only how many are
// compressed at once, so the bytes are the same on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/formats/Codec.h"
#include "platform/ThreadAllowance.h"

namespace korvanel::platform {

struct DeflateSettings {
  // ISA-L's deflate level, 0-3. At levels 1 and 2 each band's first call
  // is shaped so that ISA-L 2.30 hashes every byte from the data (see
  // compressBand): their bytes then follow the rows alone, like 0's and 3's.
  int level = 1;
  // The threads an image of several bands is compressed by; 0: one a
  // processor, up to kMaxEncoderThreads. Either way never more than the
  // allowance grants.
  unsigned maxThreads = 0;
  // What the run allows its conversions (null: all the machine has).
  const ThreadAllowance* allowance = nullptr;
  std::size_t minBandBytes = std::size_t{8} << 20;  // below this an image is one band
  std::size_t bandBytes = std::size_t{4} << 20;     // filtered bytes per band otherwise (four bands at least)
};

// Fills `row` (rowBytes long: the filter type byte, then the filtered bytes)
// for row y. Each thread makes its own source (so it may keep scratch rows)
// and asks it for the rows of its bands, each band's rows in order.
using FilteredRowSource = std::function<void(std::uint32_t y, std::uint8_t* row)>;
using FilteredRowSourceMaker = std::function<FilteredRowSource()>;

// Writes every IDAT chunk of the image.
CodecStatus writeImageData(std::uint32_t height, std::size_t rowBytes, const DeflateSettings& settings,
                           const FilteredRowSourceMaker& makeSource, ByteSink& out);

// Writes one PNG chunk: length, type, data and CRC.
bool writeChunk(ByteSink& out, const char type[4], const std::uint8_t* data, std::size_t size);

// Lays out one chunk at p: length, type, data (already in place at p + 8) and
// CRC. Returns the chunk's total size.
std::size_t finishChunk(std::uint8_t* p, const char type[4], std::size_t dataSize);

void putBigEndian32(std::uint8_t* p, std::uint32_t v);

// A chunk's length or CRC as the file holds it.
inline std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The eight bytes every PNG file begins with.
inline constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The CRC-32 of PNG chunks (the same as zlib's crc32), continuing from crc.
std::uint32_t chunkCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace korvanel::platform
