// PNG: decoding through libspng (the common plain files read directly, see
// PngPlain.h), encoding with our own chunk writer over ISA-L's
// deflate.
//
// Decoding keeps the colours as stored: no gamma, no colour management; the
// colour chunks, the profile and eXIf's orientation are carried as the file's
// facts (readFacts), never applied. Sources
// with alpha (colour types 4 and 6, or a tRNS chunk) become kBgra32, all others
// kBgr24. Samples of 1, 2 and 4 bits expand exactly (k * 255 / max); 16-bit
// samples go to the nearest 8-bit value, which libspng's own 8-bit output does
// not do (it drops the low byte), so 16-bit files are read at 16 bits and
// reduced here.
//
// Encoding writes IHDR, sBIT (for 565 data), IDAT and IEND and nothing else,
// and compresses in bands that follow the image's size, never the processors
// (PngDeflate.h), so the bytes depend on the pixels alone. Deflate runs at
// ISA-L's level 1: the dithered 565 data compresses as well with the SUB
// filter as anything costlier (and smaller than zlib's level 1), while
// unquantised RGBA needs adaptive filtering to stay small.
#include <spng.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pixels/Swizzle.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/codecs/Exif.h"
#include "platform/codecs/PngDeflate.h"
#include "platform/codecs/PngFilter.h"
#include "platform/codecs/PngPlain.h"

namespace korvanel::platform {
namespace {

// PNG's own limit on either side.
constexpr std::uint32_t kMaxSide = 0x7FFFFFFF;

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

// The first chunk whose CRC does not match, for the cause; empty when none.
std::string chunkWithBadCrc(FileBytes file) {
  std::size_t at = 8;
  while (file.size() >= at + 12) {
    const std::uint32_t length = (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) |
                                 (std::uint32_t{file[at + 2]} << 8) | file[at + 3];
    if (length > file.size() - at - 12) break;
    const std::uint32_t crc = chunkCrc(0, file.data() + at + 4, std::size_t{length} + 4);
    const std::uint8_t* stored = file.data() + at + 8 + length;
    if (crc != ((std::uint32_t{stored[0]} << 24) | (std::uint32_t{stored[1]} << 16) |
                (std::uint32_t{stored[2]} << 8) | stored[3])) {
      std::string type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
      for (char& c : type) {
        if (c < 0x20 || c > 0x7E) c = '?';
      }
      return type;
    }
    at += 12 + std::size_t{length};
  }
  return {};
}

// The failure's kind, and its cause: in libspng's words where they name
// damage or a variant, in ours where the kind says it better.
CodecStatus statusFromSpng(int error, FileBytes file = {}) {
  if (error == SPNG_ECHUNK_CRC || error == SPNG_EIDAT_STREAM) {
    if (const std::string chunk = chunkWithBadCrc(file); !chunk.empty()) {
      setFailureCause("PNG CRC mismatch in " + chunk);
    }
  }
  switch (error) {
    case SPNG_EMEM:
      return CodecStatus::kOutOfMemory;  // the platform's own words
    case SPNG_IO_EOF:
    case SPNG_IO_ERROR:
    case SPNG_EOF:
    case SPNG_EIDAT_TOO_SHORT:
      setFailureCause("PNG data ends early");
      return CodecStatus::kTruncated;
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
    case SPNG_EOVERFLOW:
      setFailureCause("PNG image too large to decode");
      return CodecStatus::kTooLarge;
    case SPNG_ECHUNK_UNKNOWN_CRITICAL:
      setFailureCause(std::string("unsupported: PNG ") + spng_strerror(error));
      return CodecStatus::kUnsupported;
    default:
      setFailureCause(std::string("PNG: ") + spng_strerror(error));
      return CodecStatus::kCorrupt;
  }
}

// The largest power of two of bytes the budget could hold, as the bound for
// what libspng may keep of ancillary chunks. The real bound on pixels is
// allocateImage's check.
std::size_t holdableBytes(const Budget& budget) {
  std::uint64_t bytes = std::uint64_t{1} << 62;
  while (bytes > 1 && !budget.fits(bytes)) bytes >>= 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::size_t>::max()));
}

// First column and column step of each Adam7 pass. libspng scatters a pass's
// row into a full-width row buffer; only these columns of it are new.
constexpr std::uint32_t kPassFirstColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::uint32_t kPassColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};

// R, G, B[, A] rows into B, G, R[, A] order, in place.
void swapRedBlue(std::uint8_t* row, std::uint32_t width, unsigned bpp, pixels::RowFunction swap24) {
  if (bpp == 4) {
    pixels::swapRgba32Row(row, row, width);
  } else {
    swap24(row, row, width);
  }
}

// 8-bit output: libspng writes RGB8 or RGBA8 straight into the image rows,
// which are then put into B, G, R order in place.
CodecStatus decodeRows8(spng_ctx* ctx, bool interlaced, DecodedImage& out, FileBytes file, RowSink* sink) {
  const bool alpha = out.layout == Layout::kBgra32;
  const unsigned bpp = bytesPerPixel(out.layout);
  const std::size_t rowBytes = static_cast<std::size_t>(out.width) * bpp;
  const pixels::RowFunction swap24 = pixels::swapRgb24Row();
  int error = spng_decode_image(ctx, nullptr, 0, alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8,
                                SPNG_DECODE_PROGRESSIVE | (alpha ? SPNG_DECODE_TRNS : 0));
  if (error != SPNG_OK) return statusFromSpng(error, file);
  for (;;) {
    spng_row_info info{};
    error = spng_get_row_info(ctx, &info);
    if (error == SPNG_EOI) break;  // some images end without a last row saying so
    if (error != SPNG_OK) return statusFromSpng(error, file);
    if (info.row_num >= out.height) return CodecStatus::kCorrupt;
    std::uint8_t* row = sink != nullptr ? out.pixels.data() : out.row(info.row_num);
    error = spng_decode_row(ctx, row, rowBytes);
    if (error != SPNG_OK && error != SPNG_EOI) return statusFromSpng(error, file);
    // An interlaced row is visited by several passes; swap once at the end.
    if (!interlaced) swapRedBlue(row, out.width, bpp, swap24);
    if (sink != nullptr) {
      if (CodecStatus s = sink->row(row); s != CodecStatus::kOk) return s;
    }
    if (error == SPNG_EOI) break;
  }
  if (interlaced) {
    for (std::uint32_t y = 0; y < out.height; ++y) swapRedBlue(out.row(y), out.width, bpp, swap24);
  }
  return CodecStatus::kOk;
}

// 16-bit output: each row (or pass row) is read as RGBA16 into a scratch row
// and its new pixels are reduced to the nearest 8-bit values.
CodecStatus decodeRows16(spng_ctx* ctx, bool interlaced, DecodedImage& out, FileBytes file, RowSink* sink,
                         const Budget& budget) {
  const bool alpha = out.layout == Layout::kBgra32;
  const unsigned bpp = bytesPerPixel(out.layout);
  const std::uint64_t scratchBytes = std::uint64_t{out.width} * 8;
  if (!budget.fits(scratchBytes)) return CodecStatus::kTooLarge;
  PixelBuffer scratch = PixelBuffer::allocate(static_cast<std::size_t>(scratchBytes));
  if (scratch.empty()) return CodecStatus::kOutOfMemory;
  // Malloc'd or mapped storage: suitably aligned for 16-bit samples.
  const auto* samples = reinterpret_cast<const std::uint16_t*>(scratch.data());

  int error = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA16, SPNG_DECODE_PROGRESSIVE | SPNG_DECODE_TRNS);
  if (error != SPNG_OK) return statusFromSpng(error, file);
  for (;;) {
    spng_row_info info{};
    error = spng_get_row_info(ctx, &info);
    if (error == SPNG_EOI) break;  // some images end without a last row saying so
    if (error != SPNG_OK) return statusFromSpng(error, file);
    if (info.row_num >= out.height || info.pass < 0 || info.pass > 6) return CodecStatus::kCorrupt;
    error = spng_decode_row(ctx, scratch.data(), static_cast<std::size_t>(scratchBytes));
    if (error != SPNG_OK && error != SPNG_EOI) return statusFromSpng(error, file);
    const std::uint32_t first = interlaced ? kPassFirstColumn[info.pass] : 0;
    const std::uint32_t step = interlaced ? kPassColumnStep[info.pass] : 1;
    std::uint8_t* row = sink != nullptr ? out.pixels.data() : out.row(info.row_num);
    for (std::uint32_t x = first; x < out.width; x += step) {
      const std::uint16_t* s = samples + std::size_t{x} * 4;
      std::uint8_t* d = row + std::size_t{x} * bpp;
      d[0] = pixels::nearest8From16(s[2]);
      d[1] = pixels::nearest8From16(s[1]);
      d[2] = pixels::nearest8From16(s[0]);
      if (alpha) d[3] = pixels::nearest8From16(s[3]);
    }
    if (sink != nullptr) {
      if (CodecStatus s = sink->row(row); s != CodecStatus::kOk) return s;
    }
    if (error == SPNG_EOI) break;
  }
  return CodecStatus::kOk;
}

// libspng hands out the last row as soon as the zlib stream ends, which can be
// before it has read the last IDAT's CRC. That chunk must be whole and its
// CRC right, like every IDAT before it; what follows the pixel data (other
// chunks, IEND) is not needed for the image.
CodecStatus checkLastIdat(FileBytes file, const char*& cause) {
  std::size_t at = sizeof kPngSignature;
  std::size_t lastIdat = 0;
  while (file.size() - at >= 12) {
    const std::uint32_t length = bigEndian32(file.data() + at);
    const bool idat = std::memcmp(file.data() + at + 4, "IDAT", 4) == 0;
    if (length > file.size() - at - 12) {
      if (idat) {
        cause = "PNG data ends early";
        return CodecStatus::kTruncated;
      }
      break;
    }
    if (idat) lastIdat = at;
    if (std::memcmp(file.data() + at + 4, "IEND", 4) == 0) break;
    at += 12 + std::size_t{length};
  }
  if (lastIdat == 0) {
    cause = "PNG: no image data";
    return CodecStatus::kCorrupt;
  }
  const std::uint32_t length = bigEndian32(file.data() + lastIdat);
  const std::uint32_t crc = chunkCrc(0, file.data() + lastIdat + 4, std::size_t{length} + 4);
  if (crc == bigEndian32(file.data() + lastIdat + 8 + length)) return CodecStatus::kOk;
  cause = "PNG CRC mismatch in IDAT";
  return CodecStatus::kCorrupt;
}

// Hands libspng the file's bytes in order, without the ancillary chunks it
// does not need: colour profiles, text, EXIF and the like are never used, so
// they are passed over at the cost of reading their headers, neither
// inflated nor held (libspng would keep each of them, and refuse a file
// whose metadata outgrew its limits). The pages passed are released when the
// caller allowed it.
struct FileReader {
  FileBytes file;
  bool release = false;
  std::size_t at = 0;
  std::size_t released = 0;
  std::size_t nextChunk = sizeof kPngSignature;  // where the next chunk's header starts

  // At a chunk's start: steps over the chunks not needed, and notes where the
  // one after the chunk to be read starts.
  void skipUnneeded() {
    while (at == nextChunk && file.size() - at >= 12) {
      const std::uint64_t end = std::uint64_t{at} + 12 + bigEndian32(file.data() + at);
      if (pngChunkNeeded(file.data() + at + 4) || end > file.size()) {
        nextChunk = static_cast<std::size_t>(std::min<std::uint64_t>(end, file.size()));
        return;
      }
      at = nextChunk = static_cast<std::size_t>(end);
    }
  }

  static int read(spng_ctx*, void* user, void* dst, std::size_t length) {
    auto& self = *static_cast<FileReader*>(user);
    auto* out = static_cast<std::uint8_t*>(dst);
    while (length > 0) {
      self.skipUnneeded();
      // Up to the end of the chunk being read, then on to the next needed one.
      const std::size_t chunkEnd = self.nextChunk > self.at ? self.nextChunk : self.file.size();
      const std::size_t take = std::min(length, chunkEnd - self.at);
      if (take == 0) return SPNG_IO_EOF;
      std::memcpy(out, self.file.data() + self.at, take);
      self.at += take;
      out += take;
      length -= take;
    }
    constexpr std::size_t kReleaseStep = std::size_t{4} << 20;
    if (self.release && self.at - self.released >= kReleaseStep) {
      const std::size_t upTo = self.at & ~std::size_t{4095};
      madvise(const_cast<std::uint8_t*>(self.file.data()) + self.released, upTo - self.released, MADV_DONTNEED);
      self.released = upTo;
    }
    return 0;
  }
};

// ---- The file's facts ----

bool chunkIs(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

struct InflateEnd {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// An iCCP chunk's profile: a name of 1-79 bytes and its terminating zero,
// the compression method (0: zlib), then the zlib stream, inflated up to
// kMaxIccProfileBytes. A stream that does not inflate whole, or inflates to
// more, gives no profile.
CodecStatus inflateProfile(std::span<const std::uint8_t> chunk, std::vector<std::uint8_t>& profile,
                           const Budget& budget) {
  const auto nameLimit = chunk.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(chunk.size(), 80));
  const auto nameEnd = std::find(chunk.begin(), nameLimit, 0);
  if (nameEnd == chunk.begin() || nameEnd == nameLimit || chunk.end() - nameEnd < 2 || nameEnd[1] != 0) {
    return CodecStatus::kOk;
  }
  const std::span<const std::uint8_t> stream(nameEnd + 2, chunk.end());
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return CodecStatus::kOutOfMemory;
  const std::unique_ptr<z_stream, InflateEnd> ended(&z);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::vector<std::uint8_t> out;
  int result = Z_OK;
  try {
    // Profiles compress to a third or so: room for that at first, then more
    // as the stream needs it, never past the bound and a byte (which tells
    // a stream that goes on past it).
    const std::size_t first = std::min(std::max<std::size_t>(stream.size() * 4, 4096), kMaxIccProfileBytes + 1);
    if (const CodecStatus admitted = admitProfile(first, budget); admitted != CodecStatus::kOk) return admitted;
    out.resize(first);
    while (result == Z_OK) {
      if (z.total_out == out.size()) {
        const std::size_t more = std::min(out.size() * 2, kMaxIccProfileBytes + 1);
        if (out.size() > kMaxIccProfileBytes) return CodecStatus::kOk;
        if (const CodecStatus admitted = admitProfile(more, budget); admitted != CodecStatus::kOk) return admitted;
        out.resize(more);
      }
      z.next_out = out.data() + z.total_out;
      z.avail_out = static_cast<uInt>(out.size() - z.total_out);
      result = inflate(&z, Z_NO_FLUSH);
    }
  } catch (const std::bad_alloc&) {
    return CodecStatus::kOutOfMemory;
  }
  if (result == Z_MEM_ERROR) return CodecStatus::kOutOfMemory;
  if (result != Z_STREAM_END || z.total_out == 0 || z.total_out > kMaxIccProfileBytes) return CodecStatus::kOk;
  out.resize(z.total_out);
  profile = std::move(out);
  return CodecStatus::kOk;
}

// The facts of a PNG, from one walk over its chunks' headers while every
// byte of the file is there: the colour chunks and iCCP before the image
// data, where PNG puts them; eXIf, which some writers put after it, up to
// IEND. The first of each counts; one that is cut, whose CRC is wrong or
// whose size is not its format's is passed over, as libspng drops an
// ancillary chunk with a bad CRC.
CodecStatus readFacts(FileBytes file, FileFacts& facts, const Budget& budget) {
  // IHDR's colour type (grey 0, grey with alpha 4), where the signature check put it.
  constexpr std::size_t kColourType = sizeof kPngSignature + 17;
  if (file.size() > kColourType && (file[kColourType] == 0 || file[kColourType] == 4)) {
    facts.colours = StoredColours::kGrey;
  }
  bool beforeData = true, exifSeen = false, profileSeen = false;
  for (std::size_t at = sizeof kPngSignature; file.size() - at >= 12;) {
    const std::uint32_t length = bigEndian32(file.data() + at);
    if (length > 0x7FFFFFFF || length > file.size() - at - 12) break;
    const std::uint8_t* type = file.data() + at + 4;
    const std::span<const std::uint8_t> body(type + 4, length);
    at += 12 + std::size_t{length};
    if (chunkIs(type, "IEND")) break;
    if (chunkIs(type, "IDAT")) {
      beforeData = false;
      continue;
    }
    const bool exif = chunkIs(type, "eXIf") && !exifSeen;
    const bool colour = beforeData && (chunkIs(type, "iCCP") || chunkIs(type, "sRGB") || chunkIs(type, "gAMA") ||
                                       chunkIs(type, "cHRM") || chunkIs(type, "acTL"));
    if ((!exif && !colour) || chunkCrc(0, type, std::size_t{length} + 4) != bigEndian32(type + 4 + length)) continue;
    if (exif) {
      exifSeen = true;
      facts.orientation = exifOrientation(body);
    } else if (chunkIs(type, "iCCP") && !profileSeen) {
      profileSeen = true;
      if (const CodecStatus s = inflateProfile(body, facts.iccProfile, budget); s != CodecStatus::kOk) return s;
    } else if (chunkIs(type, "sRGB") && length == 1 && body[0] <= 3 && !facts.png.srgbIntent) {
      facts.png.srgbIntent = body[0];
    } else if (chunkIs(type, "gAMA") && length == 4 && !facts.png.gamma) {
      if (const std::uint32_t gamma = bigEndian32(body.data()); gamma != 0) facts.png.gamma = gamma;
    } else if (chunkIs(type, "cHRM") && length == 32 && !facts.png.chromaticities) {
      std::array<std::uint32_t, 8> values;
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = bigEndian32(body.data() + 4 * i);
      facts.png.chromaticities = values;
    } else if (chunkIs(type, "acTL") && length == 8) {
      // An animation's frame count; the pixels are the image data's (the
      // first frame, or a picture shown where animation is not).
      if (const std::uint32_t frames = bigEndian32(body.data()); frames != 0) facts.frameCount = frames;
    }
  }
  return CodecStatus::kOk;
}

// With a sink, the rows of a non-interlaced image go to it one at a time
// through a single row in out (whose size is then the image's); an
// interlaced one is decoded whole into out and handed over afterwards.
CodecStatus decodeStream(FileBytes file, DecodedImage& out, bool releaseConsumed, const Budget& budget,
                         RowSink* sink = nullptr, const FileFacts& facts = {}) {
  SpngContext ctx(spng_ctx_new(0));
  if (!ctx) return CodecStatus::kOutOfMemory;
  // The file is in memory whole: no chunk can be longer than it. What libspng
  // caches of ancillary chunks (text, profiles) is bounded by the machine.
  const std::size_t holdable = holdableBytes(budget);
  FileReader reader{file, releaseConsumed};
  if (spng_set_png_stream(ctx.get(), &FileReader::read, &reader) != SPNG_OK ||
      spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide) != SPNG_OK ||
      spng_set_chunk_limits(ctx.get(), std::min(file.size(), holdable), holdable) != SPNG_OK ||
      // A bad CRC on IHDR, PLTE or IDAT is corruption; an ancillary chunk with
      // a bad CRC is dropped, as other decoders do.
      spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD) != SPNG_OK) {
    return CodecStatus::kOutOfMemory;
  }

  spng_ihdr ihdr{};
  int error = spng_get_ihdr(ctx.get(), &ihdr);
  // Where the file's bytes are given back as they are read, a chunk's CRC
  // cannot be checked afterwards to name it in the cause.
  const FileBytes crcFile = releaseConsumed ? FileBytes{} : file;
  if (error != SPNG_OK) return statusFromSpng(error, crcFile);

  spng_trns trns{};
  error = spng_get_trns(ctx.get(), &trns);
  if (error != SPNG_OK && error != SPNG_ECHUNKAVAIL) return statusFromSpng(error, crcFile);
  const bool hasTrns = error == SPNG_OK;
  const bool alpha = hasTrns || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;

  const Layout layout = alpha ? Layout::kBgra32 : Layout::kBgr24;
  const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  RowSink* const rowSink = interlaced ? nullptr : sink;
  // What is held while rows go to a sink: libspng's two rows as the file
  // stores them (the row and the one above, which its filter reads, each
  // with its filter byte), a decoded row, and a 16-bit file's scratch row.
  const std::uint64_t channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA   ? 4
                                 : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR       ? 3
                                 : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                                      : 1;
  const std::uint64_t fileRow = (std::uint64_t{ihdr.width} * channels * ihdr.bit_depth + 7) / 8 + 1;
  const std::uint64_t decodedRow = std::uint64_t{ihdr.width} * bytesPerPixel(layout);
  const std::uint64_t scratchRow = ihdr.bit_depth == 16 ? std::uint64_t{ihdr.width} * 8 : 0;
  const std::uint64_t rowsHeld = 3 + (scratchRow != 0 ? 1 : 0);
  const std::uint64_t rowBytesHeld = 2 * fileRow + decodedRow + scratchRow;
  if (rowSink != nullptr) {
    rowSink->decoderHolds(rowsHeld, rowBytesHeld);
    if (CodecStatus s = rowSink->begin(ihdr.width, ihdr.height, layout, facts); s != CodecStatus::kOk) return s;
    out.width = ihdr.width;
    out.height = ihdr.height;
    out.layout = layout;
    out.pixels = PixelBuffer::allocate(std::size_t{ihdr.width} * bytesPerPixel(layout));
    if (out.pixels.empty()) return CodecStatus::kOutOfMemory;
  } else if (const CodecStatus allocated = allocateImage(out, ihdr.width, ihdr.height, layout, budget);
             allocated != CodecStatus::kOk) {
    return allocated;
  }

  const CodecStatus rows = ihdr.bit_depth == 16 ? decodeRows16(ctx.get(), interlaced, out, crcFile, rowSink, budget)
                                                : decodeRows8(ctx.get(), interlaced, out, crcFile, rowSink);
  if (rows != CodecStatus::kOk || sink == nullptr || rowSink != nullptr) return rows;
  // The whole image, and libspng's rows with the full-width row it builds
  // the passes in, until the context goes.
  sink->decoderHolds(out.height, decodedRow * out.height + rowBytesHeld + decodedRow);
  if (CodecStatus s = sink->begin(out.width, out.height, out.layout, facts); s != CodecStatus::kOk) return s;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    if (CodecStatus s = sink->row(out.row(y)); s != CodecStatus::kOk) return s;
  }
  return CodecStatus::kOk;
}

// The pixels by the plain path or libspng's, then the facts read beforehand.
CodecStatus decodePixels(FileBytes file, DecodedImage& out, bool releaseConsumed, const Budget& budget) {
  // A plain file has every IDAT's CRC checked on the way (so the check of the
  // last one below would find it right). A file whose pages are given back
  // as it is read cannot be read twice: it goes to libspng alone.
  if (!releaseConsumed) {
    if (const std::optional<CodecStatus> plain = decodePlainPng(file, out, budget)) return *plain;
  }
  // The last IDAT is checked first, while every byte of the file is there.
  const char* cause = "";
  const CodecStatus last = checkLastIdat(file, cause);
  if (last == CodecStatus::kOk) return decodeStream(file, out, releaseConsumed, budget);
  // A file damaged earlier reports what the decoder meets first.
  const CodecStatus early = decodeStream(file, out, false, budget);
  if (early != CodecStatus::kOk) return early;
  setFailureCause(cause);
  return last;
}

CodecStatus decodeInto(FileBytes file, DecodedImage& out, bool releaseConsumed, const Budget& budget) {
  FileFacts facts;
  if (const CodecStatus s = readFacts(file, facts, budget); s != CodecStatus::kOk) return s;
  const CodecStatus status = decodePixels(file, out, releaseConsumed, budget);
  if (status == CodecStatus::kOk) out.facts = std::move(facts);
  return status;
}

// ---- Encoding ----

enum class RowFilter { kSub, kAdaptive };

// One row of the source as 8-bit R, G, B[, A] bytes.
void expandRow(const ImageView& image, std::uint32_t y, std::uint8_t* dst) {
  const std::uint8_t* src = image.row(y);
  const std::uint32_t width = image.width;
  switch (image.layout) {
    case Layout::kRgb565:
      pixels::rgb565ToRgbRow(src, dst, width);
      break;
    case Layout::kBgr24:
      pixels::swapRgb24Row()(src, dst, width);
      break;
    case Layout::kBgra32:
      pixels::swapRgba32Row(src, dst, width);
      break;
  }
}

CodecStatus encodeRows(const ImageView& image, ByteSink& out, const ThreadAllowance* allowance) {
  const bool alpha = image.layout == Layout::kBgra32;
  const unsigned bpp = alpha ? 4 : 3;
  const RowFilter filter = image.layout == Layout::kRgb565 ? RowFilter::kSub : RowFilter::kAdaptive;
  const std::uint64_t rowBytes64 = std::uint64_t{image.width} * bpp;
  const std::uint64_t slot = rowBytes64 + 16;
  if (!fitsInMemory(slot * 4)) return CodecStatus::kTooLarge;
  const auto rowBytes = static_cast<std::size_t>(rowBytes64);
  const auto slotBytes = static_cast<std::size_t>(slot);

  // Signature, IHDR and (for 565 data) sBIT in one write.
  std::uint8_t head[8 + 25 + 15];
  std::memcpy(head, kPngSignature, 8);
  std::size_t headSize = 8;
  std::uint8_t* ihdr = head + headSize;
  putBigEndian32(ihdr + 8, image.width);
  putBigEndian32(ihdr + 12, image.height);
  ihdr[16] = 8;                // bit depth
  ihdr[17] = alpha ? 6 : 2;    // colour type: RGBA or RGB
  ihdr[18] = 0;                // compression: deflate
  ihdr[19] = 0;                // filter method 0
  ihdr[20] = 0;                // not interlaced
  headSize += finishChunk(ihdr, "IHDR", 13);
  if (image.layout == Layout::kRgb565) {
    // Significant bits of R, G, B: the file holds 565 data widened to 8 bits.
    std::uint8_t* sbit = head + headSize;
    sbit[8] = 5;
    sbit[9] = 6;
    sbit[10] = 5;
    headSize += finishChunk(sbit, "sBIT", 3);
  }
  if (!out.write(head, headSize)) return CodecStatus::kWriteFailed;

  // Each band of rows filters with scratch rows of its own: the raw row and
  // the one above it (with bpp zero bytes in front, so the left neighbour of
  // the first pixel reads as zero), and a trial row for adaptive filtering.
  const RowFilterFunction filterRow = rowFilter();
  const auto makeSource = [&]() -> FilteredRowSource {
    auto scratch = std::make_shared<std::vector<std::uint8_t>>(slotBytes * 3, 0);
    auto next = std::make_shared<std::uint32_t>(0);
    return [&image, filter, filterRow, bpp, rowBytes, slotBytes, scratch, next](std::uint32_t y, std::uint8_t* out) {
      std::uint8_t* cur = scratch->data() + 8;
      std::uint8_t* prev = scratch->data() + slotBytes + 8;
      std::uint8_t* trial = scratch->data() + slotBytes * 2;
      expandRow(image, y, cur);
      if (filter == RowFilter::kSub) {
        subFilterRow(cur, rowBytes, bpp, out);
        return;
      }
      // The row above: kept from the last call, or expanded afresh at the
      // start of a band.
      if (y == 0) {
        std::memset(prev, 0, rowBytes);
      } else if (*next != y) {
        expandRow(image, y - 1, prev);
      }
      std::uint64_t bestCost = filterRow(0, cur, prev, rowBytes, bpp, out);
      for (int type = 1; type <= 4; ++type) {
        const std::uint64_t cost = filterRow(type, cur, prev, rowBytes, bpp, trial);
        if (cost < bestCost) {
          bestCost = cost;
          std::memcpy(out, trial, rowBytes + 1);
        }
      }
      std::memcpy(prev, cur, rowBytes);
      *next = y + 1;
    };
  };
  DeflateSettings settings;
  settings.allowance = allowance;
  const CodecStatus status = writeImageData(image.height, rowBytes + 1, settings, makeSource, out);
  if (status != CodecStatus::kOk) return status;

  std::uint8_t iend[12];
  finishChunk(iend, "IEND", 0);
  return out.write(iend, sizeof iend) ? CodecStatus::kOk : CodecStatus::kWriteFailed;
}

}  // namespace

CodecStatus decodePng(FileBytes file, DecodedImage& out, bool releaseConsumed, const Budget& budget) {
  if (file.size() < sizeof kPngSignature || std::memcmp(file.data(), kPngSignature, sizeof kPngSignature) != 0) {
    return CodecStatus::kNotThisFormat;
  }
  const CodecStatus status = decodeInto(file, out, releaseConsumed, budget);
  if (status != CodecStatus::kOk) out = DecodedImage{};
  return status;
}

CodecStatus decodePngRows(FileBytes file, RowSink& sink, const Budget& budget) {
  if (file.size() < sizeof kPngSignature || std::memcmp(file.data(), kPngSignature, sizeof kPngSignature) != 0) {
    return CodecStatus::kNotThisFormat;
  }
  // A damaged last IDAT fails before any row, with the status the whole
  // decode gives.
  const char* cause = "";
  if (checkLastIdat(file, cause) != CodecStatus::kOk) {
    DecodedImage whole;
    return decodeInto(file, whole, false, budget);
  }
  FileFacts facts;
  if (const CodecStatus s = readFacts(file, facts, budget); s != CodecStatus::kOk) return s;
  DecodedImage row;
  return decodeStream(file, row, false, budget, &sink, facts);
}

CodecStatus encodePng(const ImageView& image, ByteSink& out, const EncoderContext& context) {
  if (image.width == 0 || image.height == 0 || image.top == nullptr) return CodecStatus::kUnsupported;
  if (image.width > kMaxSide || image.height > kMaxSide) return CodecStatus::kTooLarge;
  return encodeRows(image, out, context.threads);
}

CodecStatus encodePng(const ImageView& image, ByteSink& out) { return encodePng(image, out, EncoderContext({})); }

}  // namespace korvanel::platform
