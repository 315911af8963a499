// BMP decoding, and the DIB reader that icons share.
//
// Failures use one vocabulary throughout: a missing "BM" is kNotThisFormat, a
// header that contradicts itself is kCorrupt (bad header), a valid variant we
// do not read is kUnsupported (OS/2 Huffman, 64 bpp, CMYK), data that ends
// early is kTruncated, and a declared size beyond the machine is kTooLarge,
// decided in 64-bit before any pixel memory is touched.
//
// Choices where files and readers disagree:
// - Pixels an RLE stream never writes (delta skips, early end of line or of
//   bitmap) are transparent black; the image then comes out as kBgra32, and a
//   24-bit reading of it shows them black.
// - Palette indexes past the palette are black.
// - A 32-bit BI_RGB image is opaque whatever its fourth byte holds. Alpha
//   comes only from an alpha mask, and an alpha channel that is zero
//   everywhere is taken as opaque, as most readers do.
// - The pixel array of an uncompressed image must be complete (the last row's
//   padding may be missing); an RLE stream must reach its end-of-bitmap code
//   or the last row.

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "pixels/Swizzle.h"
#include "platform/memory/Budget.h"
#include "platform/formats/Codec.h"
#include "platform/codecs/Dib.h"

namespace korvanel::platform {
namespace {

constexpr std::size_t kFileHeaderSize = 14;

enum class Compression { kRgb, kRle8, kRle4, kRle24, kBitfields, kJpeg, kPng };

struct DibHeader {
  std::uint32_t headerSize = 0;
  bool core = false;               // OS/2 1.x: 16-bit sizes, 3-byte palette entries
  std::uint32_t width = 0;
  std::uint32_t height = 0;        // rows of the image itself (an icon's mask not counted)
  bool topDown = false;
  unsigned bitCount = 0;
  Compression compression = Compression::kRgb;
  std::uint32_t imageSize = 0;
  std::uint32_t colorsUsed = 0;    // 0: the default for the bit count
  std::uint32_t masks[4] = {};     // red, green, blue, alpha
  std::uint64_t masksEnd = 0;      // end of the header and of any masks that follow it
};

bool contiguous(std::uint32_t mask) {
  if (mask == 0) return true;
  const std::uint32_t shifted = mask >> __builtin_ctz(mask);
  return (shifted & (shifted + 1)) == 0;
}

CodecStatus parseHeader(FileBytes dib, DibContainer container, DibHeader& h) {
  const std::uint8_t* p = dib.data();
  if (dib.size() < 4) return CodecStatus::kTruncated;
  h.headerSize = readU32le(p + 0);  // biSize: tells the header version
  switch (h.headerSize) {
    case 12:   // OS/2 1.x BITMAPCOREHEADER
    case 16:   // OS/2 2.x header cut short after the bit count
    case 40:   // BITMAPINFOHEADER
    case 52:   // BITMAPV2INFOHEADER: RGB masks inside the header
    case 56:   // BITMAPV3INFOHEADER: RGBA masks inside the header
    case 64:   // OS/2 2.x BITMAPINFOHEADER2
    case 108:  // BITMAPV4HEADER
    case 124:  // BITMAPV5HEADER
      break;
    default:
      return CodecStatus::kUnsupported;
  }
  if (dib.size() < h.headerSize) return CodecStatus::kTruncated;
  h.core = h.headerSize == 12;
  const bool os2v2 = h.headerSize == 16 || h.headerSize == 64;

  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t rawCompression = 0;
  if (h.core) {
    width = readU16le(p + 4);        // bcWidth, unsigned
    height = readU16le(p + 6);       // bcHeight, unsigned: always bottom-up
    h.bitCount = readU16le(p + 10);  // bcBitCount; bcPlanes at 8 is ignored
  } else {
    width = readI32le(p + 4);        // biWidth
    const std::int32_t rawHeight = readI32le(p + 8);  // biHeight: negative for top-down rows
    // -INT_MIN does not exist; no real file has 2^31 rows.
    if (rawHeight == std::numeric_limits<std::int32_t>::min()) return CodecStatus::kCorrupt;
    height = rawHeight;
    h.bitCount = readU16le(p + 14);  // biBitCount; biPlanes at 12 is ignored, as most readers do
    if (h.headerSize >= 20) rawCompression = readU32le(p + 16);  // biCompression
    if (h.headerSize >= 24) h.imageSize = readU32le(p + 20);     // biSizeImage, a hint only
    if (h.headerSize >= 36) h.colorsUsed = readU32le(p + 32);    // biClrUsed
    // biXPelsPerMeter, biYPelsPerMeter and biClrImportant (24, 28, 36) do not affect pixels.
  }
  if (width <= 0 || height == 0) return CodecStatus::kCorrupt;
  h.topDown = height < 0;
  height = height < 0 ? -height : height;
  if (container == DibContainer::kIcon) {
    // An icon's height covers the colour rows and the AND mask below them.
    height /= 2;
    if (height == 0) return CodecStatus::kCorrupt;
  }
  h.width = static_cast<std::uint32_t>(width);
  h.height = static_cast<std::uint32_t>(height);

  bool alphaBitfields = false;
  switch (rawCompression) {
    case 0: h.compression = Compression::kRgb; break;     // BI_RGB
    case 1: h.compression = Compression::kRle8; break;    // BI_RLE8
    case 2: h.compression = Compression::kRle4; break;    // BI_RLE4
    case 3:                                               // BI_BITFIELDS; OS/2: Huffman 1D
      if (os2v2) return CodecStatus::kUnsupported;
      h.compression = Compression::kBitfields;
      break;
    case 4:                                               // BI_JPEG; OS/2: RLE24
      h.compression = os2v2 ? Compression::kRle24 : Compression::kJpeg;
      break;
    case 5:                                               // BI_PNG
      if (os2v2) return CodecStatus::kUnsupported;
      h.compression = Compression::kPng;
      break;
    case 6:                                               // BI_ALPHABITFIELDS (Windows CE)
      if (os2v2) return CodecStatus::kUnsupported;
      h.compression = Compression::kBitfields;
      alphaBitfields = true;
      break;
    default:                                              // CMYK variants and unknown codes
      return CodecStatus::kUnsupported;
  }

  const unsigned bits = h.bitCount;
  switch (h.compression) {
    case Compression::kRgb:
      if (bits == 64) return CodecStatus::kUnsupported;
      if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return CodecStatus::kCorrupt;
      }
      break;
    case Compression::kRle8:
      if (bits != 8) return CodecStatus::kCorrupt;
      break;
    case Compression::kRle4:
      if (bits != 4) return CodecStatus::kCorrupt;
      break;
    case Compression::kRle24:
      if (bits != 24) return CodecStatus::kCorrupt;
      break;
    case Compression::kBitfields:
      if (bits != 16 && bits != 32) return CodecStatus::kCorrupt;
      break;
    case Compression::kJpeg:
    case Compression::kPng:
      break;
  }

  h.masksEnd = h.headerSize;
  if (h.compression == Compression::kBitfields) {
    if (h.headerSize == 40) {
      // A plain info header is followed by three masks, or four for BI_ALPHABITFIELDS.
      const unsigned count = alphaBitfields ? 4 : 3;
      h.masksEnd = 40 + 4 * count;
      if (dib.size() < h.masksEnd) return CodecStatus::kTruncated;
      for (unsigned i = 0; i < count; ++i) h.masks[i] = readU32le(p + 40 + 4 * i);
    } else {
      h.masks[0] = readU32le(p + 40);  // bV4RedMask
      h.masks[1] = readU32le(p + 44);  // bV4GreenMask
      h.masks[2] = readU32le(p + 48);  // bV4BlueMask
      if (h.headerSize >= 56) h.masks[3] = readU32le(p + 52);  // bV4AlphaMask
    }
    for (std::uint32_t mask : h.masks) {
      if (bits == 16 && mask > 0xFFFF) return CodecStatus::kCorrupt;
      if (!contiguous(mask)) return CodecStatus::kUnsupported;
    }
  } else if (bits == 16) {
    // The default 16-bit format is X1R5G5B5.
    h.masks[0] = 0x7C00;
    h.masks[1] = 0x03E0;
    h.masks[2] = 0x001F;
  } else if (bits == 32) {
    h.masks[0] = 0x00FF0000;
    h.masks[1] = 0x0000FF00;
    h.masks[2] = 0x000000FF;
    // In icons the fourth byte of BI_RGB pixels is alpha; in BMP files it is unused.
    if (container == DibContainer::kIcon) h.masks[3] = 0xFF000000;
  }
  return CodecStatus::kOk;
}

// Up to 256 palette colours as B, G, R; entries the file does not give are black.
struct Palette {
  std::uint8_t bgr[256][3] = {};
};

// One colour field of a masked pixel, widened to 8 bits.
class Channel {
 public:
  explicit Channel(std::uint32_t mask) : mask_(mask) {
    if (mask == 0) return;
    shift_ = static_cast<unsigned>(__builtin_ctz(mask));
    bits_ = static_cast<unsigned>(__builtin_popcount(mask));
    if (bits_ <= 8) {
      for (std::uint32_t k = 0; k < (1u << bits_); ++k) table_[k] = pixels::widenBits(k, bits_);
    }
  }
  bool present() const { return mask_ != 0; }
  std::uint8_t operator()(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask_) >> shift_;
    return bits_ <= 8 ? table_[v] : pixels::widenBits(v, bits_);
  }

 private:
  std::uint32_t mask_;
  unsigned shift_ = 0;
  unsigned bits_ = 0;
  std::uint8_t table_[256] = {};
};

struct MaskedFormat {
  Channel red, green, blue, alpha;
};

template <unsigned kOut>
void putPixel(std::uint8_t* dst, const std::uint8_t* bgr) {
  dst[0] = bgr[0];
  dst[1] = bgr[1];
  dst[2] = bgr[2];
  if constexpr (kOut == 4) dst[3] = 255;
}

template <unsigned kOut>
void convertIndexedRow(const std::uint8_t* src, std::uint32_t width, unsigned bits, const Palette& palette,
                       std::uint8_t* dst) {
  if (bits == 8) {
    for (std::uint32_t x = 0; x < width; ++x) putPixel<kOut>(dst + kOut * x, palette.bgr[src[x]]);
    return;
  }
  const unsigned perByte = 8 / bits;
  const unsigned fieldMask = (1u << bits) - 1;
  for (std::uint32_t x = 0; x < width; ++x) {
    // The leftmost pixel sits in the most significant bits.
    const unsigned shift = 8 - bits * (x % perByte + 1);
    const unsigned index = (unsigned{src[x / perByte]} >> shift) & fieldMask;
    putPixel<kOut>(dst + kOut * x, palette.bgr[index]);
  }
}

template <unsigned kOut>
void convertMaskedRow(const std::uint8_t* src, std::uint32_t width, unsigned bits, const MaskedFormat& f,
                      std::uint8_t* dst) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint32_t v = bits == 16 ? readU16le(src + 2 * x) : readU32le(src + 4 * x);
    std::uint8_t* d = dst + kOut * x;
    d[0] = f.blue(v);
    d[1] = f.green(v);
    d[2] = f.red(v);
    if constexpr (kOut == 4) d[3] = f.alpha.present() ? f.alpha(v) : 255;
  }
}

template <unsigned kOut>
void convertBgrRow(const std::uint8_t* src, std::uint32_t width, unsigned srcBytes, std::uint8_t* dst) {
  if constexpr (kOut == 3) {
    if (srcBytes == 3) {
      std::memcpy(dst, src, static_cast<std::size_t>(width) * 3);
    } else {
      pixels::bgraToBgrRow(src, dst, width);
    }
  } else if (srcBytes == 3) {
    pixels::bgrToBgraRow(src, dst, width, /*keepAlpha=*/false);
  } else {
    pixels::bgrxToBgraRow(src, dst, width);
  }
}

bool allAlphaZero(const DecodedImage& image) {
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  const std::uint8_t* p = image.pixels.data();
  for (std::size_t i = 0; i < count; ++i) {
    if (p[4 * i + 3] != 0) return false;
  }
  return true;
}

bool anyAlphaZero(const DecodedImage& image) {
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  const std::uint8_t* p = image.pixels.data();
  for (std::size_t i = 0; i < count; ++i) {
    if (p[4 * i + 3] == 0) return true;
  }
  return false;
}

// Drops the alpha bytes in place. Safe front to back: each pixel moves to a
// lower or equal address and is read before it is overwritten.
void compactToBgr(DecodedImage& image) {
  std::uint8_t* p = image.pixels.data();
  const std::size_t width = image.width;
  // Row by row in place, from the top: each row lands where earlier bytes were.
  for (std::size_t y = 0; y < image.height; ++y)
    pixels::bgraToBgrRow(p + y * width * 4, p + y * width * 3, image.width);
  image.layout = Layout::kBgr24;
}

// Decodes RLE4, RLE8 or OS/2 RLE24 into a zeroed kBgra32 image, marking every
// written pixel opaque. Runs past the right edge are dropped, and a delta or
// line end past the last row ends the image: both are common in the wild.
CodecStatus decodeRle(FileBytes data, const DibHeader& h, const Palette& palette, DecodedImage& out) {
  const std::uint8_t* p = data.data();
  const std::size_t size = data.size();
  std::size_t pos = 0;
  std::uint64_t x = 0;
  std::uint32_t row = 0;  // in file order: 0 is the bottom row unless top-down

  auto put = [&](const std::uint8_t* bgr) {
    if (x < h.width) {
      const std::uint32_t y = h.topDown ? row : h.height - 1 - row;
      std::uint8_t* d = out.row(y) + 4 * x;
      d[0] = bgr[0];
      d[1] = bgr[1];
      d[2] = bgr[2];
      d[3] = 255;
    }
    ++x;
  };

  while (row < h.height) {
    if (pos >= size) return CodecStatus::kTruncated;
    const unsigned count = p[pos++];
    if (count > 0) {
      // An encoded run: one value (two alternating indexes for RLE4) repeated.
      if (h.compression == Compression::kRle24) {
        if (size - pos < 3) return CodecStatus::kTruncated;
        const std::uint8_t* bgr = p + pos;
        pos += 3;
        for (unsigned i = 0; i < count; ++i) put(bgr);
      } else {
        if (pos >= size) return CodecStatus::kTruncated;
        const unsigned value = p[pos++];
        for (unsigned i = 0; i < count; ++i) {
          const unsigned index = h.compression == Compression::kRle8 ? value
                                 : (i % 2 == 0)                      ? value >> 4
                                                                     : value & 15;
          put(palette.bgr[index]);
        }
      }
      continue;
    }
    if (pos >= size) return CodecStatus::kTruncated;
    const unsigned code = p[pos++];
    if (code == 0) {  // end of line
      x = 0;
      ++row;
    } else if (code == 1) {  // end of bitmap
      break;
    } else if (code == 2) {  // delta: move right and up (down for top-down)
      if (size - pos < 2) return CodecStatus::kTruncated;
      x += p[pos];
      row += p[pos + 1];
      pos += 2;
    } else {
      // An absolute run of `code` literal pixels, padded to a 16-bit boundary.
      std::size_t bytes = h.compression == Compression::kRle8   ? code
                          : h.compression == Compression::kRle4 ? (code + 1) / 2
                                                                 : std::size_t{code} * 3;
      if (size - pos < bytes) return CodecStatus::kTruncated;
      const std::uint8_t* lit = p + pos;
      for (unsigned i = 0; i < code; ++i) {
        if (h.compression == Compression::kRle8) {
          put(palette.bgr[lit[i]]);
        } else if (h.compression == Compression::kRle4) {
          const unsigned index = (i % 2 == 0) ? lit[i / 2] >> 4 : lit[i / 2] & 15;
          put(palette.bgr[index]);
        } else {
          put(lit + 3 * i);
        }
      }
      bytes += bytes & 1;
      pos += std::min(bytes, size - pos);
    }
  }
  // Pixels the stream skipped stay transparent; with none, the image is opaque.
  if (!anyAlphaZero(out)) compactToBgr(out);
  return CodecStatus::kOk;
}

// Reads an icon's AND mask into the alpha channel: a set bit is transparent.
// Mask rows missing from the end of the data leave their pixels opaque, as
// common readers do with icons whose mask was cut off.
void applyAndMask(FileBytes mask, const DibHeader& h, DecodedImage& out) {
  const std::uint64_t rowSize = (static_cast<std::uint64_t>(h.width) + 31) / 32 * 4;
  for (std::uint32_t r = 0; r < h.height; ++r) {
    const std::uint32_t y = h.topDown ? r : h.height - 1 - r;
    std::uint8_t* d = out.row(y);
    const std::uint64_t start = r * rowSize;
    for (std::uint32_t x = 0; x < h.width; ++x) {
      const std::uint64_t at = start + x / 8;
      const bool transparent = at < mask.size() && ((mask[at] >> (7 - x % 8)) & 1) != 0;
      d[4 * x + 3] = transparent ? 0 : 255;
    }
  }
}

}  // namespace

CodecStatus decodeDib(FileBytes dib, std::uint64_t pixelOffset, DibContainer container, DecodedImage& out,
                      const Budget& budget) {
  const bool icon = container == DibContainer::kIcon;
  DibHeader h;
  if (CodecStatus s = parseHeader(dib, container, h); s != CodecStatus::kOk) return s;

  if (h.compression == Compression::kJpeg || h.compression == Compression::kPng) {
    // Embedded streams meant for printers: the stream is the whole image.
    if (icon) return CodecStatus::kUnsupported;
    if (pixelOffset >= dib.size()) return CodecStatus::kTruncated;
    FileBytes embedded = dib.subspan(static_cast<std::size_t>(pixelOffset));
    if (h.imageSize != 0 && h.imageSize < embedded.size()) embedded = embedded.first(h.imageSize);
    const CodecStatus s = h.compression == Compression::kJpeg ? decodeJpeg(embedded, out, budget)
                                                              : decodePng(embedded, out, false, budget);
    return s == CodecStatus::kNotThisFormat ? CodecStatus::kCorrupt : s;
  }
  const bool rle = h.compression == Compression::kRle4 || h.compression == Compression::kRle8 ||
                   h.compression == Compression::kRle24;
  if (icon && rle) return CodecStatus::kUnsupported;

  // The palette sits between the masks and the rows.
  Palette palette;
  const std::uint64_t paletteStart = h.masksEnd;
  const unsigned entrySize = h.core ? 3 : 4;
  const bool indexed = h.bitCount <= 8;
  const std::uint64_t declared = (!h.core && h.colorsUsed != 0) ? h.colorsUsed
                                 : indexed                      ? (std::uint64_t{1} << h.bitCount)
                                                                : 0;
  std::uint64_t used = 0;
  if (icon) {
    if (declared > 256) return CodecStatus::kCorrupt;
    pixelOffset = paletteStart + declared * entrySize;
    used = indexed ? declared : 0;
  } else {
    if (pixelOffset < paletteStart) return CodecStatus::kCorrupt;
    if (indexed) {
      const std::uint64_t room = (pixelOffset - paletteStart) / entrySize;
      // A count the file states must fit before the rows; a default count may
      // be cut short (OS/2 files with small palettes do this).
      if (!h.core && h.colorsUsed != 0 && declared > room) return CodecStatus::kCorrupt;
      used = std::min(declared, room);
    }
  }
  used = std::min<std::uint64_t>(used, 256);
  if (paletteStart + used * entrySize > dib.size()) return CodecStatus::kTruncated;
  for (std::uint64_t i = 0; i < used; ++i) {
    const std::uint8_t* e = dib.data() + paletteStart + i * entrySize;  // B, G, R[, reserved]
    palette.bgr[i][0] = e[0];
    palette.bgr[i][1] = e[1];
    palette.bgr[i][2] = e[2];
  }

  const bool alpha = icon || rle || (h.compression == Compression::kBitfields && h.masks[3] != 0);
  const Layout layout = alpha ? Layout::kBgra32 : Layout::kBgr24;
  // Refuse impossible sizes before looking at how much data there is.
  if (CodecStatus s = budget.admitImageWhenRoom(h.width, h.height, layout); s != CodecStatus::kOk) return s;

  const FileBytes rest =
      pixelOffset <= dib.size() ? dib.subspan(static_cast<std::size_t>(pixelOffset)) : FileBytes{};
  if (rle) {
    if (pixelOffset > dib.size()) return CodecStatus::kTruncated;
    DecodedImage image;
    // Pixels the runs skip stay transparent black. The canvas reads as zeros
    // untouched, so a cut file costs only the rows it really held.
    if (CodecStatus s = allocateImage(image, h.width, h.height, Layout::kBgra32, budget, /*zeroed=*/true);
        s != CodecStatus::kOk) {
      return s;
    }
    if (CodecStatus s = decodeRle(rest, h, palette, image); s != CodecStatus::kOk) return s;
    out = std::move(image);
    return CodecStatus::kOk;
  }

  const std::uint64_t rowBits = std::uint64_t{h.width} * h.bitCount;
  const std::uint64_t rowSize = (rowBits + 31) / 32 * 4;
  // The last row's padding is often left out.
  const std::uint64_t needed = rowSize * (h.height - 1) + (rowBits + 7) / 8;
  if (pixelOffset > dib.size() || rest.size() < needed) return CodecStatus::kTruncated;
  if (CodecStatus s = allocateImage(out, h.width, h.height, layout, budget); s != CodecStatus::kOk) return s;

  const MaskedFormat format{Channel(h.masks[0]), Channel(h.masks[1]), Channel(h.masks[2]), Channel(h.masks[3])};
  const bool plainBgra = h.bitCount == 32 && h.masks[0] == 0x00FF0000 && h.masks[1] == 0x0000FF00 &&
                         h.masks[2] == 0x000000FF && (h.masks[3] == 0 || h.masks[3] == 0xFF000000);
  for (std::uint32_t r = 0; r < h.height; ++r) {
    const std::uint8_t* src = rest.data() + r * rowSize;
    std::uint8_t* dst = out.row(h.topDown ? r : h.height - 1 - r);
    if (indexed) {
      alpha ? convertIndexedRow<4>(src, h.width, h.bitCount, palette, dst)
            : convertIndexedRow<3>(src, h.width, h.bitCount, palette, dst);
    } else if (h.bitCount == 24) {
      alpha ? convertBgrRow<4>(src, h.width, 3, dst) : convertBgrRow<3>(src, h.width, 3, dst);
    } else if (plainBgra && alpha && h.masks[3] != 0) {
      std::memcpy(dst, src, std::size_t{h.width} * 4);
    } else if (plainBgra && !alpha) {
      convertBgrRow<3>(src, h.width, 4, dst);
    } else {
      alpha ? convertMaskedRow<4>(src, h.width, h.bitCount, format, dst)
            : convertMaskedRow<3>(src, h.width, h.bitCount, format, dst);
    }
  }

  if (icon) {
    // Icons without an alpha channel, or with one that is zero everywhere,
    // take their transparency from the AND mask after the colour rows.
    if (h.masks[3] == 0 || allAlphaZero(out)) {
      const std::uint64_t maskStart = rowSize * h.height;
      applyAndMask(maskStart < rest.size() ? rest.subspan(static_cast<std::size_t>(maskStart)) : FileBytes{}, h,
                   out);
    }
  } else if (alpha && allAlphaZero(out)) {
    compactToBgr(out);
  }
  return CodecStatus::kOk;
}

CodecStatus decodeBmp(FileBytes file, DecodedImage& out, const Budget& budget) {
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') return CodecStatus::kNotThisFormat;
  if (file.size() < kFileHeaderSize + 4) return describeFailure(CodecStatus::kTruncated, "BMP");
  // bfSize (2) and the reserved words (6, 8) are often wrong and are ignored.
  const std::uint32_t pixelOffset = readU32le(file.data() + 10);  // bfOffBits: where the rows start
  if (pixelOffset < kFileHeaderSize) return describeFailure(CodecStatus::kCorrupt, "BMP");
  return describeFailure(
      decodeDib(file.subspan(kFileHeaderSize), pixelOffset - kFileHeaderSize, DibContainer::kBmpFile, out, budget),
      "BMP");
}

}  // namespace korvanel::platform
