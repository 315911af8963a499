// BMP encoding. kRgb565 is written as 16 bpp BI_BITFIELDS with a 40-byte
// header and the 565 masks after it, kBgra32 as 32 bpp BI_BITFIELDS with a V4
// header whose alpha mask makes common readers keep the alpha, kBgr24 as
// 24 bpp BI_RGB. Rows go bottom-up, each padded with zeros to 4 bytes. The
// resolution is fixed, so the bytes depend on the pixels alone.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/formats/Codec.h"
#include "platform/codecs/ChunkWriter.h"
#include "platform/codecs/Dib.h"

namespace korvanel::platform {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::size_t kV4HeaderSize = 108;   // BITMAPV4HEADER
constexpr std::uint32_t kPixelsPerMetre = 2835;  // 72 dpi
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kLcsSrgb = 0x73524742;  // 'sRGB'

}  // namespace

CodecStatus encodeBmp(const ImageView& image, ByteSink& out) {
  if (image.width == 0 || image.height == 0 || image.top == nullptr) return CodecStatus::kUnsupported;
  // BMP sizes are signed 32-bit.
  if (image.width > 0x7FFFFFFF || image.height > 0x7FFFFFFF) return CodecStatus::kTooLarge;

  const unsigned pixelBytes = bytesPerPixel(image.layout);
  const std::uint64_t rowBytes = std::uint64_t{image.width} * pixelBytes;
  const std::uint64_t strideBytes =
      image.stride < 0 ? static_cast<std::uint64_t>(-image.stride) : static_cast<std::uint64_t>(image.stride);
  if (strideBytes < rowBytes) return CodecStatus::kCorrupt;
  const std::uint64_t paddedRow = (rowBytes + 3) / 4 * 4;

  std::size_t infoSize = kInfoHeaderSize;
  std::size_t masksSize = 0;
  std::uint32_t compression = kBiRgb;
  std::uint32_t masks[4] = {};  // red, green, blue, alpha
  switch (image.layout) {
    case Layout::kRgb565:
      compression = kBiBitfields;
      masksSize = 12;
      masks[0] = 0xF800;
      masks[1] = 0x07E0;
      masks[2] = 0x001F;
      break;
    case Layout::kBgra32:
      infoSize = kV4HeaderSize;
      compression = kBiBitfields;
      masks[0] = 0x00FF0000;
      masks[1] = 0x0000FF00;
      masks[2] = 0x000000FF;
      masks[3] = 0xFF000000;
      break;
    case Layout::kBgr24:
      break;
  }
  const std::uint64_t pixelOffset = kFileHeaderSize + infoSize + masksSize;
  const std::uint64_t imageSize = paddedRow * image.height;
  const std::uint64_t fileSize = pixelOffset + imageSize;
  // The file and image sizes are 32-bit fields.
  if (fileSize > 0xFFFFFFFF) return CodecStatus::kTooLarge;

  ChunkWriter writer(out);
  if (!writer.ready()) return CodecStatus::kOutOfMemory;

  std::uint8_t header[kFileHeaderSize + kV4HeaderSize] = {};
  std::uint8_t* f = header;
  f[0] = 'B';                                                     // bfType
  f[1] = 'M';
  writeU32le(f + 2, static_cast<std::uint32_t>(fileSize));        // bfSize
  writeU32le(f + 6, 0);                                           // bfReserved1, bfReserved2
  writeU32le(f + 10, static_cast<std::uint32_t>(pixelOffset));    // bfOffBits
  std::uint8_t* b = header + kFileHeaderSize;
  writeU32le(b + 0, static_cast<std::uint32_t>(infoSize));        // biSize
  writeU32le(b + 4, image.width);                                 // biWidth
  writeU32le(b + 8, image.height);                                // biHeight: positive, rows bottom-up
  writeU16le(b + 12, 1);                                          // biPlanes
  writeU16le(b + 14, static_cast<std::uint16_t>(pixelBytes * 8)); // biBitCount
  writeU32le(b + 16, compression);                                // biCompression
  writeU32le(b + 20, static_cast<std::uint32_t>(imageSize));      // biSizeImage
  writeU32le(b + 24, kPixelsPerMetre);                            // biXPelsPerMeter
  writeU32le(b + 28, kPixelsPerMetre);                            // biYPelsPerMeter
  writeU32le(b + 32, 0);                                          // biClrUsed: no palette
  writeU32le(b + 36, 0);                                          // biClrImportant
  if (infoSize == kV4HeaderSize) {
    writeU32le(b + 40, masks[0]);                                 // bV4RedMask
    writeU32le(b + 44, masks[1]);                                 // bV4GreenMask
    writeU32le(b + 48, masks[2]);                                 // bV4BlueMask
    writeU32le(b + 52, masks[3]);                                 // bV4AlphaMask
    writeU32le(b + 56, kLcsSrgb);                                 // bV4CSType
    // bV4Endpoints (60..95) and the gammas (96..107) stay 0: unused for sRGB.
  }
  if (!writer.put(header, kFileHeaderSize + infoSize)) return CodecStatus::kWriteFailed;
  if (masksSize != 0) {
    // A 40-byte header with BI_BITFIELDS is followed by the three colour masks.
    std::uint8_t maskBytes[12];
    for (int i = 0; i < 3; ++i) writeU32le(maskBytes + 4 * i, masks[i]);
    if (!writer.put(maskBytes, sizeof maskBytes)) return CodecStatus::kWriteFailed;
  }

  // Rows are copied as they are (kRgb565 words and B, G, R[, A] bytes are
  // already in file order); the padding is zeroed, whatever the caller's
  // padding bytes hold.
  const std::size_t row = static_cast<std::size_t>(rowBytes);
  const std::size_t pad = static_cast<std::size_t>(paddedRow - rowBytes);
  for (std::uint32_t i = 0; i < image.height; ++i) {
    const std::uint8_t* src = image.row(image.height - 1 - i);
    if (paddedRow <= kChunkSize) {
      std::uint8_t* d = writer.reserve(static_cast<std::size_t>(paddedRow));
      if (d == nullptr) return CodecStatus::kWriteFailed;
      std::memcpy(d, src, row);
      std::memset(d + row, 0, pad);
    } else {
      static constexpr std::uint8_t kZeros[4] = {};
      if (!writer.put(src, row) || !writer.put(kZeros, pad)) return CodecStatus::kWriteFailed;
    }
  }
  return writer.flush() ? CodecStatus::kOk : CodecStatus::kWriteFailed;
}

}  // namespace korvanel::platform
