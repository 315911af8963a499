// GIF decoding over giflib. Only the first image of the file is read, record
// by record and line by line, and drawn onto the logical screen:
// - the frame is clipped to the screen; a screen of zero size takes the frame's;
// - screen pixels the frame leaves uncovered take the background colour of the
//   global colour map, or black without one; when the frame has a transparent
//   index they are transparent instead, like the frame's own transparent pixels;
// - a transparent index (Graphics Control Extension) gives kBgra32 with alpha 0
//   there and the index's palette colour kept; otherwise the result is kBgr24;
// - an index beyond the colour map is black; a frame without any colour map
//   shows its indexes as grey levels.
// Nothing is allocated from the frame's declared size: lines are read into one
// buffer of at most 65535 bytes, so a hostile frame size costs no memory.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/Codec.h"

namespace korvanel::platform {
namespace {

struct MemoryReader {
  FileBytes file;
  std::size_t position = 0;
  bool shortRead = false;  // giflib asked for bytes beyond the end
};

int readFromMemory(GifFileType* gif, GifByteType* buffer, int size) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  if (size <= 0) return 0;
  const std::size_t left = reader->file.size() - reader->position;
  const std::size_t count = std::min(left, static_cast<std::size_t>(size));
  if (count < static_cast<std::size_t>(size)) reader->shortRead = true;
  std::memcpy(buffer, reader->file.data() + reader->position, count);
  reader->position += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// giflib reports a short read and a refused header field alike (and DGifOpen
// folds every screen-descriptor failure into one code), so whether the file
// ran out decides truncation.
CodecStatus statusOf(int gifError, const MemoryReader& reader) {
  if (gifError == D_GIF_ERR_NOT_ENOUGH_MEM) return CodecStatus::kOutOfMemory;
  if (reader.shortRead) return CodecStatus::kTruncated;
  switch (gifError) {
    case D_GIF_ERR_EOF_TOO_SOON:  // the end code came before the last pixel
      return CodecStatus::kTruncated;
    case D_GIF_ERR_NOT_GIF_FILE:
      return CodecStatus::kNotThisFormat;
    default:
      return CodecStatus::kCorrupt;
  }
}

CodecStatus failureOf(const GifFileType* gif) {
  return statusOf(gif->Error, *static_cast<const MemoryReader*>(gif->UserData));
}

struct Colour {
  std::uint8_t b = 0, g = 0, r = 0;
};

// The 256 colours an index can name; entries beyond the map stay black.
std::array<Colour, 256> paletteOf(const ColorMapObject* map) {
  std::array<Colour, 256> palette{};
  if (map == nullptr || map->Colors == nullptr) {
    for (unsigned i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      palette[i] = {v, v, v};
    }
    return palette;
  }
  const int count = std::clamp(map->ColorCount, 0, 256);
  for (int i = 0; i < count; ++i) {
    const GifColorType& c = map->Colors[i];
    palette[static_cast<std::size_t>(i)] = {c.Blue, c.Green, c.Red};
  }
  return palette;
}

// Reads the extension at the reader's position; remembers a transparent index
// from a Graphics Control Extension. A GCE too short to hold one is ignored.
CodecStatus readExtension(GifFileType* gif, int& transparentIndex) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return failureOf(gif);
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
    // block[0] is the sub-block's length; then packed flags, delay (2), index.
    if (block[0] >= 4) transparentIndex = (block[1] & 0x01) ? block[4] : -1;
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return failureOf(gif);
  }
  return CodecStatus::kOk;
}

}  // namespace

CodecStatus decodeGif(FileBytes file, DecodedImage& out) {
  static constexpr char kSignature87[] = "GIF87a";
  static constexpr char kSignature89[] = "GIF89a";
  if (file.size() < 6 || (std::memcmp(file.data(), kSignature87, 6) != 0 &&
                          std::memcmp(file.data(), kSignature89, 6) != 0)) {
    return CodecStatus::kNotThisFormat;
  }

  MemoryReader reader{file};
  int error = 0;
  GifHandle gif(DGifOpen(&reader, readFromMemory, &error));
  if (!gif) {
    const CodecStatus status = statusOf(error, reader);
    // The signature was there, so a refusal at the stamp is damage, not another format.
    return status == CodecStatus::kNotThisFormat ? CodecStatus::kCorrupt : status;
  }

  // Records up to the first image descriptor; the last GCE before it applies.
  int transparentIndex = -1;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return failureOf(gif.get());
    if (record == IMAGE_DESC_RECORD_TYPE) break;
    if (record == TERMINATE_RECORD_TYPE) return CodecStatus::kCorrupt;  // no image at all
    if (record == EXTENSION_RECORD_TYPE) {
      const CodecStatus status = readExtension(gif.get(), transparentIndex);
      if (status != CodecStatus::kOk) return status;
    }
  }
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return failureOf(gif.get());

  const GifImageDesc& frame = gif->Image;
  if (frame.Left < 0 || frame.Top < 0 || frame.Width < 0 || frame.Height < 0) return CodecStatus::kCorrupt;
  std::uint64_t width = static_cast<std::uint64_t>(std::max(gif->SWidth, 0));
  std::uint64_t height = static_cast<std::uint64_t>(std::max(gif->SHeight, 0));
  int left = frame.Left;
  int top = frame.Top;
  if (width == 0 || height == 0) {
    width = static_cast<std::uint64_t>(frame.Width);
    height = static_cast<std::uint64_t>(frame.Height);
    left = 0;
    top = 0;
  }
  if (width == 0 || height == 0) return CodecStatus::kCorrupt;

  const bool transparent = transparentIndex >= 0;
  const Layout layout = transparent ? Layout::kBgra32 : Layout::kBgr24;
  DecodedImage image;
  if (const CodecStatus status = allocateImage(image, width, height, layout); status != CodecStatus::kOk) {
    return status;
  }

  const std::array<Colour, 256> palette = paletteOf(frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap);
  std::array<std::uint8_t, 256> alpha;
  alpha.fill(255);
  if (transparent) alpha[static_cast<std::size_t>(transparentIndex & 0xFF)] = 0;

  // What the frame does not cover.
  Colour fill{};
  std::uint8_t fillAlpha = 255;
  if (transparent) {
    fill = palette[static_cast<std::size_t>(transparentIndex & 0xFF)];
    fillAlpha = 0;
  } else if (gif->SColorMap != nullptr && gif->SBackGroundColor >= 0 &&
             gif->SBackGroundColor < gif->SColorMap->ColorCount && gif->SBackGroundColor < 256) {
    fill = paletteOf(gif->SColorMap)[static_cast<std::size_t>(gif->SBackGroundColor)];
  }
  const unsigned bpp = bytesPerPixel(layout);
  auto fillSpan = [&](std::uint8_t* p, std::int64_t count) {
    for (; count > 0; --count, p += bpp) {
      p[0] = fill.b;
      p[1] = fill.g;
      p[2] = fill.r;
      if (transparent) p[3] = fillAlpha;
    }
  };

  // The frame's rows and columns that fall on the screen.
  const std::int64_t visibleWidth = std::clamp<std::int64_t>(static_cast<std::int64_t>(width) - left, 0, frame.Width);
  const bool emptyFrame = frame.Width == 0 || frame.Height == 0;
  const std::int64_t visibleRows =
      emptyFrame ? 0 : std::clamp<std::int64_t>(static_cast<std::int64_t>(height) - top, 0, frame.Height);
  PixelBuffer lineBuffer = PixelBuffer::allocate(static_cast<std::size_t>(std::max(frame.Width, 1)));
  if (lineBuffer.empty()) return CodecStatus::kOutOfMemory;
  GifPixelType* line = lineBuffer.data();
  // Each screen row is written once, when its frame line arrives, so a
  // truncated frame that declares a huge screen fails before touching it all.
  auto drawLine = [&](int frameRow) {
    if (frameRow >= visibleRows) return;
    std::uint8_t* p = image.row(static_cast<std::uint32_t>(top + frameRow));
    const std::int64_t leftEdge = std::min<std::int64_t>(left, static_cast<std::int64_t>(width));
    fillSpan(p, leftEdge);
    p += static_cast<std::size_t>(leftEdge) * bpp;
    for (std::int64_t x = 0; x < visibleWidth; ++x, p += bpp) {
      const GifPixelType index = line[x];
      const Colour& c = palette[index];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      if (transparent) p[3] = alpha[index];
    }
    fillSpan(p, static_cast<std::int64_t>(width) - leftEdge - visibleWidth);
  };

  if (frame.Interlace && !emptyFrame) {
    // Four passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int row = kStart[pass]; row < frame.Height; row += kStep[pass]) {
        if (DGifGetLine(gif.get(), line, frame.Width) == GIF_ERROR) return failureOf(gif.get());
        drawLine(row);
      }
    }
  } else {
    // Rows below the screen are never shown, so they are not decoded.
    for (int row = 0; row < visibleRows; ++row) {
      if (DGifGetLine(gif.get(), line, frame.Width) == GIF_ERROR) return failureOf(gif.get());
      drawLine(row);
    }
  }

  // Screen rows above and below the frame.
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (y < static_cast<std::uint64_t>(top) || y >= static_cast<std::uint64_t>(top + visibleRows)) {
      fillSpan(image.row(y), image.width);
    }
  }
  out = std::move(image);
  return CodecStatus::kOk;
}

}  // namespace korvanel::platform
