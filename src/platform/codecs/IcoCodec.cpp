// ICO and CUR decoding. A directory lists one or more images; we decode the
// largest, and of equally large ones the deepest (the first listed on a tie).
// Sizes and depths are read from each entry's own data, since the directory's
// fields are often wrong (256 stored as 0, cursors keep a hotspot where icons
// keep the bit count). Entries are DIBs (BmpCodec.cpp) or PNG streams. The
// result is always kBgra32.

#include <cstring>

#include "pixels/Swizzle.h"
#include "platform/formats/Codec.h"
#include "platform/codecs/Dib.h"

namespace korvanel::platform {
namespace {

constexpr std::size_t kDirectoryHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t readU32be(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

bool isPng(FileBytes data) {
  return data.size() >= sizeof kPngSignature && std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0;
}

// What an entry holds, as far as choosing between entries goes.
struct EntryShape {
  std::uint64_t pixels = 0;
  unsigned depth = 0;
};

// The size and bits per pixel an entry's data declares; false when the data
// is too short to tell.
bool readShape(FileBytes data, EntryShape& shape) {
  if (isPng(data)) {
    // IHDR is the first chunk: width, height (big-endian), bit depth, colour type.
    if (data.size() < 26) return false;
    const std::uint32_t width = readU32be(data.data() + 16);
    const std::uint32_t height = readU32be(data.data() + 20);
    const unsigned bitDepth = data[24];
    const unsigned colourType = data[25];
    const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    shape.pixels = std::uint64_t{width} * height;
    shape.depth = bitDepth * channels;
    return true;
  }
  if (data.size() < 16) return false;
  const std::uint32_t headerSize = readU32le(data.data());  // biSize
  if (headerSize == 12) {
    shape.pixels = std::uint64_t{readU16le(data.data() + 4)} * (readU16le(data.data() + 6) / 2u);
    shape.depth = readU16le(data.data() + 10);
    return true;
  }
  const std::int64_t width = readI32le(data.data() + 4);   // biWidth
  std::int64_t height = readI32le(data.data() + 8);        // biHeight: image and mask
  height = height < 0 ? -height : height;
  shape.pixels = width > 0 ? static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height / 2) : 0;
  shape.depth = readU16le(data.data() + 14);  // biBitCount
  return true;
}

CodecStatus decodePngEntry(FileBytes data, DecodedImage& out, const Budget& budget) {
  DecodedImage png;
  const CodecStatus s = decodePng(data, png, false, budget);
  if (s != CodecStatus::kOk) return s == CodecStatus::kNotThisFormat ? CodecStatus::kCorrupt : s;
  if (png.layout == Layout::kBgra32) {
    out = std::move(png);
    return CodecStatus::kOk;
  }
  if (CodecStatus a = allocateImage(out, png.width, png.height, Layout::kBgra32, budget); a != CodecStatus::kOk) {
    return a;
  }
  for (std::uint32_t y = 0; y < png.height; ++y) {
    pixels::bgrToBgraRow(png.row(y), out.row(y), png.width, /*keepAlpha=*/false);
  }
  return CodecStatus::kOk;
}

CodecStatus readIco(FileBytes file, DecodedImage& out, const Budget& budget) {
  const std::uint16_t reserved = readU16le(file.data() + 0);  // idReserved: always 0
  const std::uint16_t type = readU16le(file.data() + 2);      // idType: 1 icon, 2 cursor
  if (reserved != 0 || (type != 1 && type != 2)) return CodecStatus::kNotThisFormat;
  if (file.size() < kDirectoryHeaderSize) return CodecStatus::kTruncated;
  const std::uint16_t count = readU16le(file.data() + 4);  // idCount
  if (count == 0) return CodecStatus::kCorrupt;

  bool found = false;
  EntryShape best;
  FileBytes bestData;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = kDirectoryHeaderSize + std::size_t{i} * kEntrySize;
    if (file.size() < at + kEntrySize) return CodecStatus::kTruncated;
    // Width, height, colour count, reserved, planes or hotspot x, bit count or
    // hotspot y (0..11) are only hints; the data says what it is.
    // dwBytesInRes (8) is often wrong: the data runs to the end of the file.
    const std::uint32_t offset = readU32le(file.data() + at + 12);  // dwImageOffset
    if (offset >= file.size()) continue;
    const FileBytes data = file.subspan(offset);
    EntryShape shape;
    if (!readShape(data, shape)) continue;
    if (!found || shape.pixels > best.pixels || (shape.pixels == best.pixels && shape.depth > best.depth)) {
      found = true;
      best = shape;
      bestData = data;
    }
  }
  // Every entry points past the end of the file or at too few bytes.
  if (!found) return CodecStatus::kTruncated;
  if (isPng(bestData)) return decodePngEntry(bestData, out, budget);
  return decodeDib(bestData, 0, DibContainer::kIcon, out, budget);
}

}  // namespace

CodecStatus decodeIco(FileBytes file, DecodedImage& out, const Budget& budget) {
  if (file.size() < 4) return CodecStatus::kNotThisFormat;
  const CodecStatus status = readIco(file, out, budget);
  return status == CodecStatus::kNotThisFormat ? status : describeFailure(status, "ICO");
}

}  // namespace korvanel::platform
