// TIFF decoding over libtiff: the first page only.
//
// Grey (min-is-black and min-is-white), palette, RGB and CMYK images of 1 to
// 16 unsigned bits per sample, in strips or tiles, contiguous or planar, are
// read as samples and widened here, so that the rounding is ours: 16-bit
// samples go to the nearest 8-bit value and narrower fields expand exactly
// (pixels::widenBits). JPEG-compressed YCbCr is handed to us as RGB by libtiff's JPEG
// codec. Every other photometric (raw YCbCr, old-style JPEG, CIE L*a*b*,
// LogLuv, ...) goes through libtiff's RGBA image reader.
//
// Alpha: the first extra sample marked as associated or unassociated alpha.
// Associated (premultiplied) colour is divided back to straight alpha;
// unassociated alpha is kept as stored. The orientation tag and the ICC
// profile are carried as the file's facts, not applied: rows come out in the
// order the file stores them.
//
// libtiff reports through per-handle handlers that only take note; the global
// handlers are cleared as well, so nothing is ever printed. Its words may name
// the cause for a person, but what kind of failure it was is decided from
// facts: sizes against the limits, the bytes the file holds against the bytes
// a strip needs, errno after a failed allocation.
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "pixels/Swizzle.h"
#include "platform/memory/Budget.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"

namespace korvanel::platform {
namespace {

// The file in memory, as libtiff's client I/O sees it, plus what went wrong.
struct TiffSource {
  FileBytes file;
  std::uint64_t position = 0;
  bool readPastEnd = false;  // a read asked for bytes beyond the end of the file
  bool failed = false;
  char message[256] = {};  // the first error libtiff reported
  // libjpeg, inside libtiff's JPEG codec, warned: it only warns when scan data
  // stops short or does not decode, and then pads or guesses the pixels.
  bool jpegWarned = false;
  char jpegMessage[200] = {};

  // Open-time complaints about tags libtiff then ignores do not decide how a
  // later read fails.
  void forgetOpening() {
    failed = false;
    message[0] = '\0';
  }
};

tmsize_t readSource(thandle_t handle, void* buffer, tmsize_t size) {
  auto* source = static_cast<TiffSource*>(handle);
  if (size <= 0) return 0;
  const std::uint64_t length = source->file.size();
  const std::uint64_t left = source->position < length ? length - source->position : 0;
  const std::uint64_t count = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size));
  if (count < static_cast<std::uint64_t>(size)) source->readPastEnd = true;
  if (count > 0) std::memcpy(buffer, source->file.data() + source->position, static_cast<std::size_t>(count));
  source->position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t writeSource(thandle_t, void*, tmsize_t) { return 0; }

toff_t seekSource(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = source->position;
  if (whence == SEEK_END) base = source->file.size();
  // Offsets are unsigned 64-bit; a wrap-around is a bad offset.
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  source->position = base + offset;
  return source->position;
}

int closeSource(thandle_t) { return 0; }
toff_t sizeOfSource(thandle_t handle) { return static_cast<TiffSource*>(handle)->file.size(); }
int mapSource(thandle_t, void**, toff_t*) { return 0; }
void unmapSource(thandle_t, void*, toff_t) {}

int noteError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* source = static_cast<TiffSource*>(user);
  if (!source->failed) std::vsnprintf(source->message, sizeof source->message, format, args);
  source->failed = true;
  return 1;  // handled: the global handlers are not called
}

// Which library spoke is a fact; its words are kept only for the cause.
int noteWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* source = static_cast<TiffSource*>(user);
  if (module != nullptr && std::strcmp(module, "JPEGLib") == 0 && !source->jpegWarned) {
    source->jpegWarned = true;
    std::vsnprintf(source->jpegMessage, sizeof source->jpegMessage, format, args);
  }
  return 1;
}

void silenceGlobalHandlers() {
  static const bool silenced = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)silenced;
}

// The largest single allocation libtiff may make: the largest power of two
// that one image buffer could take under the budget.
tmsize_t allocationLimit(const Budget& budget) {
  std::uint64_t limit = std::uint64_t{1} << 62;
  while (limit > (std::uint64_t{1} << 24) && !budget.fits(limit)) limit >>= 1;
  return static_cast<tmsize_t>(limit);
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct RgbaImageEnder {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

CodecStatus fail(CodecStatus status, const char* format, ...) __attribute__((format(printf, 2, 3)));
CodecStatus fail(CodecStatus status, const char* format, ...) {
  char text[320];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  setFailureCause(text);
  return status;
}

// Whether strip or tile `index` lies wholly inside the file.
bool strileInFile(TIFF* tif, const TiffSource& source, std::uint32_t index) {
  const std::uint64_t offset = TIFFGetStrileOffset(tif, index);
  const std::uint64_t count = TIFFGetStrileByteCount(tif, index);
  return offset <= source.file.size() && count <= source.file.size() - offset;
}

// Why a libtiff call failed, from what is known about the file: errno says
// an allocation failed, a read past the end or a strip (`index`, or any when
// -1) reaching past it says the file is cut; the rest is damage.
CodecStatus failureOf(TIFF* tif, const TiffSource& source, int error, std::int64_t index = -1) {
  if (error == ENOMEM) return CodecStatus::kOutOfMemory;
  bool cut = source.readPastEnd;
  if (!cut && tif != nullptr) {
    const std::uint32_t count = TIFFNumberOfStrips(tif);
    for (std::uint32_t i = index >= 0 ? static_cast<std::uint32_t>(index) : 0;
         !cut && i < count && (index < 0 || i == index); ++i) {
      cut = !strileInFile(tif, source, i);
    }
  }
  if (cut) return fail(CodecStatus::kTruncated, "TIFF data ends early");
  return fail(CodecStatus::kCorrupt, "TIFF: %s", source.message[0] != '\0' ? source.message : "damaged image data");
}

// Checks a strip or tile before it is read: its stored size against what one
// allocation may take, and its place against the end of the file.
CodecStatus checkStrile(TIFF* tif, const TiffSource& source, std::uint32_t index, tmsize_t limit) {
  const std::uint64_t count = TIFFGetStrileByteCount(tif, index);
  if (count > static_cast<std::uint64_t>(limit)) {
    return fail(CodecStatus::kTooLarge, "TIFF %s %u holds %llu bytes, more than the %llu this machine takes in one piece",
                TIFFIsTiled(tif) ? "tile" : "strip", index, static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(limit));
  }
  if (!strileInFile(tif, source, index)) return fail(CodecStatus::kTruncated, "TIFF data ends early");
  return CodecStatus::kOk;
}

// The most bytes a strip or tile of `decoded` bytes can take as stored: what
// the worst input does to each compression (a fax code for every pixel, a
// JPEG block's codes outgrowing its samples, LZW's 12-bit codes), with room
// for headers and padding. More is no image's data: libtiff would read all
// of it to decode a few rows.
std::uint64_t storedBound(std::uint16_t compression, std::uint64_t decoded) {
  std::uint64_t factor = 2;
  switch (compression) {
    case COMPRESSION_NONE:
      factor = 1;
      break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      factor = 16;
      break;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      factor = 8;
      break;
    default:
      break;
  }
  return decoded > (UINT64_MAX - 4096) / factor ? UINT64_MAX : decoded * factor + 4096;
}

// Every strip or tile holds no more bytes than its pixels can need, and no
// two share bytes: strips that all point at one large stream would have the
// whole stream read and inflated again for every few rows.
CodecStatus checkStriles(TIFF* tif) {
  const std::uint32_t count = TIFFNumberOfStrips(tif);
  const bool tiled = TIFFIsTiled(tif) != 0;
  const char* kind = tiled ? "tile" : "strip";
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const std::uint64_t bound = storedBound(compression, tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t bytes = TIFFGetStrileByteCount(tif, i);
    if (bytes > bound) {
      return fail(CodecStatus::kCorrupt, "TIFF %s %u holds %llu bytes, more than its pixels can need (%llu)", kind, i,
                  static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(bound));
    }
    if (bytes != 0) spans.emplace_back(TIFFGetStrileOffset(tif, i), bytes);
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first - spans[i - 1].first < spans[i - 1].second) {
      return fail(CodecStatus::kCorrupt, "TIFF: two %ss share bytes", kind);
    }
  }
  return CodecStatus::kOk;
}

// A JPEG stream ends with its EOI marker (FF D9), at most followed by padding.
// libjpeg pads a stream without one with grey rows and only warns; a strip
// whose stored bytes lack the marker is cut.
bool jpegStrileComplete(TIFF* tif, const TiffSource& source, std::uint32_t index) {
  const std::uint64_t offset = TIFFGetStrileOffset(tif, index);
  std::uint64_t end = offset + TIFFGetStrileByteCount(tif, index);
  const std::uint8_t* bytes = source.file.data();
  while (end > offset + 2 && (bytes[end - 1] == 0x00 || (bytes[end - 1] == 0xFF && bytes[end - 2] == 0xFF))) --end;
  return end >= offset + 2 && bytes[end - 2] == 0xFF && bytes[end - 1] == 0xD9;
}

enum class Colours { kGrey, kGreyInverted, kPalette, kRgb, kCmyk };

// How the samples of one pixel become colour.
struct SamplePlan {
  Colours colours = Colours::kGrey;
  unsigned bits = 8;
  unsigned samples = 1;      // samples per pixel, extra samples included
  bool planar = false;       // one plane per sample
  int alphaSample = -1;      // index of the alpha sample, or -1
  bool associated = false;   // alpha premultiplied into the colour samples
};

// Reads sample `index` of a row of packed samples, most significant bit first.
// 16-bit samples are already in host order (libtiff swaps them).
inline std::uint32_t sampleAt(const std::uint8_t* row, std::uint64_t index, unsigned bits) {
  if (bits == 8) return row[index];
  if (bits == 16) {
    std::uint16_t v;
    std::memcpy(&v, row + index * 2, 2);
    return v;
  }
  std::uint64_t position = index * bits;
  std::uint32_t value = 0;
  for (unsigned taken = 0; taken < bits;) {
    const unsigned offset = static_cast<unsigned>(position & 7);
    const unsigned take = std::min(8 - offset, bits - taken);
    const unsigned byte = row[position >> 3];
    value = (value << take) | ((byte >> (8 - offset - take)) & ((1u << take) - 1u));
    position += take;
    taken += take;
  }
  return value;
}

class PixelConverter {
 public:
  PixelConverter(const SamplePlan& plan, const std::uint16_t* const palette[3]) : plan_(plan) {
    max_ = (1u << plan.bits) - 1u;
    widen_ = PixelBuffer::allocate(std::size_t{max_} + 1);
    if (widen_.empty()) return;
    for (std::uint32_t v = 0; v <= max_; ++v) {
      widen_.data()[v] = plan.bits == 16 ? pixels::nearest8From16(v) : pixels::widenBits(v, plan.bits);
    }
    if (plan.colours != Colours::kPalette) return;
    palette_ = PixelBuffer::allocate((std::size_t{max_} + 1) * 3);
    if (palette_.empty()) return;
    // Old writers stored 8-bit values in the 16-bit colour map.
    bool eightBit = true;
    for (std::uint32_t v = 0; v <= max_ && eightBit; ++v) {
      eightBit = palette[0][v] < 256 && palette[1][v] < 256 && palette[2][v] < 256;
    }
    for (std::uint32_t v = 0; v <= max_; ++v) {
      for (std::uint32_t c = 0; c < 3; ++c) {
        const std::uint16_t entry = palette[c][v];
        palette_.data()[v * 3 + c] = eightBit ? static_cast<std::uint8_t>(entry) : pixels::nearest8From16(entry);
      }
    }
  }

  bool ready() const { return !widen_.empty() && (plan_.colours != Colours::kPalette || !palette_.empty()); }

  // rows[p] is the row of plane p (a single plane when contiguous).
  void convertRow(const std::uint8_t* const* rows, std::uint32_t width, std::uint8_t* out) const {
    const std::uint8_t* widen = widen_.data();
    if (bilevel()) {
      // Scans and faxes: a bit a pixel, most significant first, one of two greys.
      const bool inverted = plan_.colours == Colours::kGreyInverted;
      const std::uint8_t grey[2] = {widen[inverted ? 1 : 0], widen[inverted ? 0 : 1]};
      const std::uint8_t* row = rows[0];
      for (std::uint32_t x = 0; x < width; ++x, out += 3) {
        out[0] = out[1] = out[2] = grey[(row[x >> 3] >> (7 - (x & 7))) & 1];
      }
      return;
    }
    const unsigned bpp = plan_.alphaSample >= 0 ? 4 : 3;
    for (std::uint32_t x = 0; x < width; ++x, out += bpp) {
      auto sample = [&](unsigned s) {
        return plan_.planar ? sampleAt(rows[s], x, plan_.bits)
                            : sampleAt(rows[0], static_cast<std::uint64_t>(x) * plan_.samples + s, plan_.bits);
      };
      std::uint32_t alpha = max_;
      if (plan_.alphaSample >= 0) alpha = sample(static_cast<unsigned>(plan_.alphaSample));
      auto straight = [&](std::uint32_t c) {
        if (!plan_.associated) return c;
        if (alpha == 0) return std::uint32_t{0};
        return std::min<std::uint32_t>(max_, static_cast<std::uint32_t>((std::uint64_t{c} * max_ + alpha / 2) / alpha));
      };
      std::uint8_t r = 0, g = 0, b = 0;
      switch (plan_.colours) {
        case Colours::kGrey:
          r = g = b = widen[straight(sample(0))];
          break;
        case Colours::kGreyInverted:
          r = g = b = widen[straight(max_ - sample(0))];
          break;
        case Colours::kPalette: {
          const std::uint8_t* entry = palette_.data() + sample(0) * 3;
          r = entry[0];
          g = entry[1];
          b = entry[2];
          break;
        }
        case Colours::kRgb:
          r = widen[straight(sample(0))];
          g = widen[straight(sample(1))];
          b = widen[straight(sample(2))];
          break;
        case Colours::kCmyk: {
          // Each ink takes its share of the light the black ink lets through.
          const std::uint64_t k = max_ - sample(3);
          const std::uint64_t den = std::uint64_t{max_} * max_;
          auto ink = [&](std::uint32_t c) {
            return static_cast<std::uint8_t>(((max_ - c) * k * 255 + den / 2) / den);
          };
          r = ink(sample(0));
          g = ink(sample(1));
          b = ink(sample(2));
          break;
        }
      }
      out[0] = b;
      out[1] = g;
      out[2] = r;
      if (bpp == 4) out[3] = widen[alpha];
    }
  }

 private:
  bool bilevel() const {
    return plan_.bits == 1 && plan_.samples == 1 && plan_.alphaSample < 0 &&
           (plan_.colours == Colours::kGrey || plan_.colours == Colours::kGreyInverted);
  }

  SamplePlan plan_;
  std::uint32_t max_ = 0;
  PixelBuffer widen_;    // sample value to 8 bits
  PixelBuffer palette_;  // index to R, G, B
};

// Reads the image band by band (a strip or a row of tiles) into per-plane row
// buffers and converts each band's rows into the result.
CodecStatus readSamples(TIFF* tif, TiffSource& source, const SamplePlan& plan, const std::uint16_t* const palette[3],
                        DecodedImage& image, const Budget& budget) {
  const tmsize_t limit = allocationLimit(budget);
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const bool jpeg = compression == COMPRESSION_JPEG;
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  const unsigned planes = plan.planar ? plan.samples : 1;
  const unsigned samplesInPlane = plan.planar ? 1 : plan.samples;
  const std::uint64_t rowBytes = (std::uint64_t{width} * samplesInPlane * plan.bits + 7) / 8;
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != rowBytes) {
    return fail(CodecStatus::kUnsupported, "unsupported: TIFF sample layout");
  }

  PixelConverter converter(plan, palette);
  if (!converter.ready()) return CodecStatus::kOutOfMemory;

  const bool tiled = TIFFIsTiled(tif) != 0;
  std::uint32_t bandRows = 0;
  std::uint32_t tileWidth = 0;
  std::uint64_t tileRowBytes = 0;
  std::uint64_t tileBytes = 0;
  if (tiled) {
    std::uint32_t tileHeight = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) ||
        tileWidth == 0 || tileHeight == 0) {
      return CodecStatus::kCorrupt;
    }
    tileRowBytes = (std::uint64_t{tileWidth} * samplesInPlane * plan.bits + 7) / 8;
    tileBytes = tileRowBytes * tileHeight;
    if (static_cast<std::uint64_t>(TIFFTileRowSize64(tif)) != tileRowBytes ||
        static_cast<std::uint64_t>(TIFFTileSize64(tif)) != tileBytes) {
      return CodecStatus::kUnsupported;
    }
    // Tiles of a sub-byte image must start on byte boundaries to be copied.
    if ((std::uint64_t{tileWidth} * samplesInPlane * plan.bits) % 8 != 0) return CodecStatus::kUnsupported;
    bandRows = std::min(tileHeight, height);
  } else {
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    bandRows = (rowsPerStrip == 0 || rowsPerStrip > height) ? height : rowsPerStrip;
    const std::uint64_t stripsPerPlane = (std::uint64_t{height} + bandRows - 1) / bandRows;
    if (TIFFNumberOfStrips(tif) < stripsPerPlane * planes) return CodecStatus::kCorrupt;
  }

  const std::uint64_t bandBytes = rowBytes * bandRows;
  if (!budget.fits(bandBytes * planes + tileBytes)) return CodecStatus::kTooLarge;
  PixelBuffer band[4];
  PixelBuffer manyPlanes;  // beyond four planes
  std::uint8_t* planeData[16] = {};
  if (planes > 16) return CodecStatus::kUnsupported;
  if (planes <= 4) {
    for (unsigned p = 0; p < planes; ++p) {
      band[p] = PixelBuffer::allocate(static_cast<std::size_t>(bandBytes));
      if (band[p].empty()) return CodecStatus::kOutOfMemory;
      planeData[p] = band[p].data();
    }
  } else {
    manyPlanes = PixelBuffer::allocate(static_cast<std::size_t>(bandBytes * planes));
    if (manyPlanes.empty()) return CodecStatus::kOutOfMemory;
    for (unsigned p = 0; p < planes; ++p) planeData[p] = manyPlanes.data() + bandBytes * p;
  }
  PixelBuffer tile;
  if (tiled) {
    tile = PixelBuffer::allocate(static_cast<std::size_t>(tileBytes));
    if (tile.empty()) return CodecStatus::kOutOfMemory;
  }

  const std::uint64_t stripsPerPlane = (std::uint64_t{height} + bandRows - 1) / bandRows;
  const std::uint8_t* rows[16] = {};
  for (std::uint32_t top = 0; top < height; top += bandRows) {
    const std::uint32_t count = std::min(bandRows, height - top);
    for (unsigned p = 0; p < planes; ++p) {
      if (!tiled) {
        const auto strip = static_cast<std::uint32_t>(p * stripsPerPlane + top / bandRows);
        const tmsize_t want = static_cast<tmsize_t>(rowBytes * count);
        if (const CodecStatus status = checkStrile(tif, source, strip, limit); status != CodecStatus::kOk) return status;
        errno = 0;
        if (TIFFReadEncodedStrip(tif, strip, planeData[p], want) != want) return failureOf(tif, source, errno, strip);
        if (jpeg && !jpegStrileComplete(tif, source, strip)) return fail(CodecStatus::kTruncated, "TIFF: JPEG data ends early");
        if (source.jpegWarned) return fail(CodecStatus::kCorrupt, "TIFF: JPEG: %s", source.jpegMessage);
        continue;
      }
      for (std::uint32_t left = 0; left < width; left += tileWidth) {
        const std::uint32_t index = TIFFComputeTile(tif, left, top, 0, static_cast<std::uint16_t>(p));
        if (const CodecStatus status = checkStrile(tif, source, index, limit); status != CodecStatus::kOk) return status;
        errno = 0;
        if (TIFFReadEncodedTile(tif, index, tile.data(), static_cast<tmsize_t>(tileBytes)) !=
            static_cast<tmsize_t>(tileBytes)) {
          return failureOf(tif, source, errno, index);
        }
        if (jpeg && !jpegStrileComplete(tif, source, index)) return fail(CodecStatus::kTruncated, "TIFF: JPEG data ends early");
        if (source.jpegWarned) return fail(CodecStatus::kCorrupt, "TIFF: JPEG: %s", source.jpegMessage);
        const std::uint64_t offset = std::uint64_t{left} * samplesInPlane * plan.bits / 8;
        const std::uint64_t copy = std::min(tileRowBytes, rowBytes - offset);
        for (std::uint32_t r = 0; r < count; ++r) {
          std::memcpy(planeData[p] + r * rowBytes + offset, tile.data() + r * tileRowBytes,
                      static_cast<std::size_t>(copy));
        }
      }
    }
    for (std::uint32_t r = 0; r < count; ++r) {
      for (unsigned p = 0; p < planes; ++p) rows[p] = planeData[p] + r * rowBytes;
      converter.convertRow(rows, width, image.row(top + r));
    }
  }
  return CodecStatus::kOk;
}

// Whether a run over the image stays within the budget with the decoder's
// own buffers beside it: `held` bytes, counted per pixel of the image.
CodecStatus admitWithBuffers(std::uint32_t width, std::uint32_t height, Layout layout, std::uint64_t held,
                             const Budget& budget) {
  const std::uint64_t perPixel = held / (std::uint64_t{width} * height);
  return budget.admitImageWhenRoom(width, height, layout,
                                   static_cast<unsigned>(std::min<std::uint64_t>(perPixel, 1u << 20)));
}

// The bytes readSamples holds beside the image: one band of rows (a strip or
// a row of tiles) for every plane, and a tile.
std::uint64_t bandBuffers(TIFF* tif, const SamplePlan& plan, std::uint32_t width, std::uint32_t height) {
  const unsigned planes = plan.planar ? plan.samples : 1;
  const unsigned samplesInPlane = plan.planar ? 1 : plan.samples;
  const std::uint64_t rowBytes = (std::uint64_t{width} * samplesInPlane * plan.bits + 7) / 8;
  std::uint32_t bandRows = 0;
  std::uint64_t tileBytes = 0;
  if (TIFFIsTiled(tif)) {
    std::uint32_t tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    bandRows = std::min(tileHeight, height);
    tileBytes = TIFFTileSize64(tif);
  } else {
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    bandRows = (rowsPerStrip == 0 || rowsPerStrip > height) ? height : rowsPerStrip;
  }
  return rowBytes * bandRows * planes + tileBytes;
}

// libtiff's own RGBA reader, for the photometrics not handled above.
CodecStatus readRgba(TIFF* tif, TiffSource& source, DecodedImage& out, const Budget& budget) {
  char message[1024] = {};
  std::uint16_t photometric = 0;
  float* coefficients = nullptr;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_YCBCR &&
      TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &coefficients) && coefficients != nullptr &&
      !(std::isfinite(coefficients[0]) && std::isfinite(coefficients[1]) && std::isfinite(coefficients[2]) &&
        coefficients[1] != 0.0f)) {
    // Some writers leave the luma coefficients zero; read such files with the
    // tag's default (ITU-R BT.601) instead of refusing them.
    float bt601[3] = {0.299f, 0.587f, 0.114f};
    TIFFSetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, bt601);
  }
  if (!TIFFRGBAImageOK(tif, message)) return fail(CodecStatus::kUnsupported, "unsupported: TIFF %s", message);
  TIFFRGBAImage reader{};
  if (!TIFFRGBAImageBegin(&reader, tif, 1, message)) {
    if (source.readPastEnd) return fail(CodecStatus::kTruncated, "TIFF data ends early");
    return fail(CodecStatus::kUnsupported, "unsupported: TIFF %s", message);
  }
  std::unique_ptr<TIFFRGBAImage, RgbaImageEnder> ender(&reader);
  // Rows in stored order, as for every other TIFF.
  reader.req_orientation = reader.orientation;

  const bool hasAlpha = reader.alpha != 0;
  // A raster of 32 bits a pixel beside the image, and libtiff's strip or tile.
  const std::uint64_t strile = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  if (const CodecStatus status =
          admitWithBuffers(reader.width, reader.height, hasAlpha ? Layout::kBgra32 : Layout::kBgr24,
                           std::uint64_t{reader.width} * reader.height * 4 + strile, budget);
      status != CodecStatus::kOk) {
    return status;
  }
  DecodedImage image;
  if (const CodecStatus status =
          allocateImage(image, reader.width, reader.height, hasAlpha ? Layout::kBgra32 : Layout::kBgr24, budget);
      status != CodecStatus::kOk) {
    return status;
  }
  const std::uint64_t pixels = std::uint64_t{reader.width} * reader.height;
  if (!budget.fits(pixels * 4)) return CodecStatus::kTooLarge;
  PixelBuffer raster = PixelBuffer::allocate(static_cast<std::size_t>(pixels * 4));
  if (raster.empty()) return CodecStatus::kOutOfMemory;
  auto* abgr = reinterpret_cast<std::uint32_t*>(raster.data());
  errno = 0;
  if (!TIFFRGBAImageGet(&reader, abgr, reader.width, reader.height)) return failureOf(tif, source, errno);
  if (source.jpegWarned) return fail(CodecStatus::kCorrupt, "TIFF: JPEG: %s", source.jpegMessage);

  const bool premultiplied = reader.alpha == EXTRASAMPLE_ASSOCALPHA;
  const unsigned bpp = bytesPerPixel(image.layout);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint32_t* in = abgr + std::uint64_t{y} * image.width;
    std::uint8_t* p = image.row(y);
    for (std::uint32_t x = 0; x < image.width; ++x, p += bpp) {
      std::uint32_t r = TIFFGetR(in[x]), g = TIFFGetG(in[x]), b = TIFFGetB(in[x]);
      const std::uint32_t a = TIFFGetA(in[x]);
      if (hasAlpha && premultiplied && a != 255) {
        auto undo = [a](std::uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
        r = undo(r);
        g = undo(g);
        b = undo(b);
      }
      p[0] = static_cast<std::uint8_t>(b);
      p[1] = static_cast<std::uint8_t>(g);
      p[2] = static_cast<std::uint8_t>(r);
      if (hasAlpha) p[3] = static_cast<std::uint8_t>(a);
    }
  }
  out = std::move(image);
  return CodecStatus::kOk;
}

bool hasSignature(FileBytes file) {
  if (file.size() < 4) return false;
  const std::uint8_t* b = file.data();
  const bool little = b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0;
  const bool big = b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43);
  return little || big;
}

// The first page's orientation (tag 274) and ICC profile (tag 34675), as
// libtiff has read them with the directory.
CodecStatus readFacts(TIFF* tif, FileFacts& facts, const Budget& budget) {
  std::uint16_t orientation = 0;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8) {
    facts.orientation = static_cast<Orientation>(orientation);
  }
  std::uint32_t profileBytes = 0;
  const void* profile = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &profileBytes, &profile) && profile != nullptr &&
      profileBytes <= kMaxIccProfileBytes) {
    if (const CodecStatus admitted = admitProfile(profileBytes, budget); admitted != CodecStatus::kOk) return admitted;
    const auto* bytes = static_cast<const std::uint8_t*>(profile);
    try {
      facts.iccProfile.assign(bytes, bytes + profileBytes);
    } catch (const std::bad_alloc&) {
      return CodecStatus::kOutOfMemory;
    }
  }
  // Pages are chained one directory to the next: no count is declared.
  facts.frameCount = 0;
  return CodecStatus::kOk;
}

}  // namespace

CodecStatus decodeTiff(FileBytes file, DecodedImage& out, const Budget& budget) {
  if (!hasSignature(file)) return CodecStatus::kNotThisFormat;
  silenceGlobalHandlers();

  TiffSource source{file};
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
  if (!options) return CodecStatus::kOutOfMemory;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), noteError, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), noteWarning, &source);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), allocationLimit(budget));
  // "m": no memory mapping, so every read comes through readSource and a short
  // file is seen as such.
  errno = 0;
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("memory", "rm", &source, readSource, writeSource,
                                                          seekSource, closeSource, sizeOfSource, mapSource,
                                                          unmapSource, options.get()));
  if (!tif) return failureOf(nullptr, source, errno);
  // Tag data beyond the end of the file: libtiff drops such tags and goes on
  // (a palette image without its colour map is read as grey), which would
  // hand out a wrong image for a cut file.
  if (source.readPastEnd) return fail(CodecStatus::kTruncated, "TIFF data ends early");
  source.forgetOpening();

  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) ||
      width == 0 || height == 0) {
    return CodecStatus::kCorrupt;
  }
  std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  std::uint16_t compression = COMPRESSION_NONE, photometric = 0, inkSet = INKSET_CMYK;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_INKSET, &inkSet);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) {
    photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  std::uint16_t extraCount = 0;
  std::uint16_t* extraTypes = nullptr;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  if (samples == 0 || extraCount > samples) return CodecStatus::kCorrupt;
  if (!TIFFIsCODECConfigured(compression)) {
    return fail(CodecStatus::kUnsupported, "unsupported: TIFF compression %u", static_cast<unsigned>(compression));
  }
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) {
    return fail(CodecStatus::kUnsupported, "unsupported: TIFF %s samples",
                format == SAMPLEFORMAT_IEEEFP ? "floating-point" : "signed or complex");
  }

  SamplePlan plan;
  plan.bits = bits;
  plan.samples = samples;
  plan.planar = planar == PLANARCONFIG_SEPARATE && samples > 1;
  const unsigned colourSamples = samples - extraCount;
  unsigned needed = 0;
  bool ours = bits >= 1 && bits <= 16;
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
      plan.colours = Colours::kGrey;
      needed = 1;
      break;
    case PHOTOMETRIC_MINISWHITE:
      plan.colours = Colours::kGreyInverted;
      needed = 1;
      break;
    case PHOTOMETRIC_PALETTE:
      plan.colours = Colours::kPalette;
      needed = 1;
      break;
    case PHOTOMETRIC_RGB:
      plan.colours = Colours::kRgb;
      needed = 3;
      break;
    case PHOTOMETRIC_SEPARATED:
      plan.colours = Colours::kCmyk;
      needed = 4;
      ours = ours && inkSet == INKSET_CMYK;
      break;
    case PHOTOMETRIC_YCBCR:
      // libjpeg converts and upsamples JPEG-compressed YCbCr itself.
      if (compression == COMPRESSION_JPEG && !plan.planar && bits == 8 &&
          TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
        plan.colours = Colours::kRgb;
        needed = 3;
      } else {
        ours = false;
      }
      break;
    default:
      ours = false;
      break;
  }
  if (const CodecStatus status = checkStriles(tif.get()); status != CodecStatus::kOk) return status;
  FileFacts facts;
  if (const CodecStatus status = readFacts(tif.get(), facts, budget); status != CodecStatus::kOk) return status;
  facts.colours =
      photometric == PHOTOMETRIC_MINISBLACK ? StoredColours::kGrey
      : photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR || photometric == PHOTOMETRIC_PALETTE
          ? StoredColours::kRgb
      : photometric == PHOTOMETRIC_SEPARATED ? StoredColours::kCmyk
                                             : StoredColours::kOther;
  if (!ours) {
    const CodecStatus status = readRgba(tif.get(), source, out, budget);
    if (status == CodecStatus::kOk) out.facts = std::move(facts);
    return status;
  }
  if (colourSamples < needed) return CodecStatus::kCorrupt;

  for (unsigned i = 0; i < extraCount; ++i) {
    if (extraTypes[i] == EXTRASAMPLE_ASSOCALPHA || extraTypes[i] == EXTRASAMPLE_UNASSALPHA) {
      plan.alphaSample = static_cast<int>(colourSamples + i);
      plan.associated = extraTypes[i] == EXTRASAMPLE_ASSOCALPHA;
      break;
    }
  }
  // Premultiplied inks or palette entries make no sense; their alpha is kept as stored.
  if (plan.colours == Colours::kCmyk || plan.colours == Colours::kPalette) plan.associated = false;

  const std::uint16_t* palette[3] = {nullptr, nullptr, nullptr};
  if (plan.colours == Colours::kPalette &&
      !TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &palette[0], &palette[1], &palette[2])) {
    return CodecStatus::kCorrupt;
  }

  const Layout layout = plan.alphaSample >= 0 ? Layout::kBgra32 : Layout::kBgr24;
  if (const CodecStatus status =
          admitWithBuffers(width, height, layout, bandBuffers(tif.get(), plan, width, height), budget);
      status != CodecStatus::kOk) {
    return status;
  }
  DecodedImage image;
  if (const CodecStatus status = allocateImage(image, width, height, layout, budget); status != CodecStatus::kOk) {
    return status;
  }
  if (const CodecStatus status = readSamples(tif.get(), source, plan, palette, image, budget);
      status != CodecStatus::kOk) {
    return status;
  }
  out = std::move(image);
  out.facts = std::move(facts);
  return CodecStatus::kOk;
}

}  // namespace korvanel::platform
