#include "platform/formats/Sniff.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/Cause.h"
#include "platform/codecs/Pnm.h"
#include "platform/colour/Colour.h"
#include "platform/memory/Budget.h"

namespace korvanel::platform {
namespace {

// Whether the rest of an ICO/CUR header holds: type 1 or 2 and at least one
// entry after the reserved zero word.
bool icoHeader(FileBytes file) {
  return file.size() >= 6 && (file[2] == 1 || file[2] == 2) && file[3] == 0 && (file[4] != 0 || file[5] != 0);
}
bool riffHeader(FileBytes file) { return file.size() >= 4 && std::memcmp(file.data(), "RIFF", 4) == 0; }
// Netpbm's magic is a white space after "P1".."P7".
bool pnmHeader(FileBytes file) {
  return file.size() >= 3 && file[1] >= '1' && file[1] <= '7' &&
         (file[2] == ' ' || (file[2] >= '\t' && file[2] <= '\r'));
}

// An SVG document is text: after an optional UTF-8 byte order mark,
// whitespace and comments, an XML declaration, a DOCTYPE or the <svg> element.
bool svgText(FileBytes file) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (;;) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) return false;
    if (!text.substr(at).starts_with("<!--")) break;
    at = text.find("-->", at + 4);
    if (at == std::string_view::npos) return false;
    at += 3;
  }
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("<?xml") || rest.starts_with("<!DOCTYPE svg")) return true;
  return rest.starts_with("<svg") &&
         (rest.size() == 4 || std::string_view(" \t\r\n>/").find(rest[4]) != std::string_view::npos);
}

// A HEIF file (HEIC, AVIF) starts with its ftyp box: the major brand, a minor
// version and the compatible brands, any of which may name the format (an
// AVIF may have the major brand mif1, an iPhone's HEIC heic).
bool heifBrands(FileBytes file) {
  if (file.size() < 12) return false;
  const std::uint64_t boxSize =
      (std::uint64_t{file[0]} << 24) | (std::uint64_t{file[1]} << 16) | (std::uint64_t{file[2]} << 8) | file[3];
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(boxSize, file.size()));
  constexpr std::string_view kBrands[] = {"heic", "heix", "heim", "heis", "hevc",
                                          "hevx", "mif1", "msf1", "avif", "avis"};
  for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {  // the minor version is no brand
    const std::string_view brand(reinterpret_cast<const char*>(file.data()) + at, 4);
    if (std::find(std::begin(kBrands), std::end(kBrands), brand) != std::end(kBrands)) return true;
  }
  return false;
}

// ---- What a header declares, from a stream's first bytes ----

// What the first bytes of a file tell of the file: nothing yet (read on to
// `need` bytes), that no image can follow (`damage`), or the image it
// declares and the most bytes a file of that image can need.
struct Header {
  std::uint64_t need = 0;
  const char* damage = nullptr;
  std::uint64_t width = 0, height = 0;  // 0: not declared where a stream can see it
  std::uint64_t fileBound = 0;          // 0: no bound beyond the budget's
};

Header needBytes(std::uint64_t bytes) { return {bytes}; }
Header damaged(const char* cause) { return {0, cause}; }

constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();

std::uint64_t times(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kNoBound / b ? kNoBound : a * b; }
std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return a > kNoBound - b ? kNoBound : a + b; }

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t le16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t le24(const std::uint8_t* p) { return le16(p) | (std::uint32_t{p[2]} << 16); }
std::uint32_t le32(const std::uint8_t* p) { return le24(p) | (std::uint32_t{p[3]} << 24); }
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (std::uint64_t{le32(p + 4)} << 32); }

// The signature, then IHDR: its size, sample depth and colour type. The
// filtered rows are the raw image data; deflate's stored blocks and the chunk
// framing add a few bytes per 64 KiB, so twice the rows is more than enough.
Header pngHeader(FileBytes h) {
  if (h.size() < 33) return needBytes(33);
  if (be32(h.data() + 8) != 13 || std::memcmp(h.data() + 12, "IHDR", 4) != 0) {
    return damaged("PNG: the signature is not followed by an IHDR chunk");
  }
  const std::uint32_t width = be32(h.data() + 16), height = be32(h.data() + 20);
  const unsigned depth = h[24], type = h[25];
  const unsigned channels = type == 0 || type == 3 ? 1 : type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 0;
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
    return damaged("PNG: IHDR declares no valid size");
  if (channels == 0 || (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)) {
    return damaged("PNG: IHDR declares no valid colour type and depth");
  }
  const std::uint64_t rowBytes = (std::uint64_t{width} * channels * depth + 7) / 8 + 1;
  Header header;
  header.width = width;
  header.height = height;
  header.fileBound = times(times(rowBytes, height), 2);
  return header;
}

// The markers up to the frame header. libjpeg skips stray bytes between
// segments, so a few are allowed; a stream of anything else is not a JPEG.
Header jpegHeader(FileBytes h) {
  constexpr std::size_t kStrayBytes = 4096;
  std::size_t at = 2;
  std::size_t stray = 0;
  for (;;) {
    while (at < h.size() && h[at] != 0xFF) {
      ++at;
      if (++stray > kStrayBytes) return damaged("JPEG: no marker where one must be");
    }
    while (at < h.size() && h[at] == 0xFF) ++at;
    if (at + 3 > h.size()) return needBytes(at + 3);
    const unsigned marker = h[at];
    const std::size_t length = (std::size_t{h[at + 1]} << 8) | h[at + 2];
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > h.size()) return needBytes(at + 9);
      const std::uint32_t height = (std::uint32_t{h[at + 4]} << 8) | h[at + 5];
      const std::uint32_t width = (std::uint32_t{h[at + 6]} << 8) | h[at + 7];
      const unsigned components = h[at + 8];
      if (width == 0 || height == 0 || components == 0) return damaged("JPEG: the frame header declares no image");
      // Huffman codes and their extra bits stay under 4 bytes per coefficient
      // of a block on average, twice that with the stuffed zero bytes.
      Header header;
      header.width = width;
      header.height = height;
      header.fileBound = plus(at, times(times(std::uint64_t{width} * height, components), 8));
      return header;
    }
    const bool segment = marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDD ||
                         (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
    if (!segment) return damaged("JPEG: a marker that cannot come before the frame header");
    if (length < 2) return damaged("JPEG: a marker segment shorter than its length field");
    at += 1 + length;
  }
}

// The logical screen descriptor and its colour table, then the first record.
// Animations have no declared end: an animation of some 1,000 full frames.
Header gifHeader(FileBytes h) {
  if (h.size() < 13) return needBytes(13);
  const unsigned packed = h[10];
  const std::size_t first = 13 + (packed & 0x80 ? std::size_t{3} << ((packed & 7) + 1) : 0);
  if (h.size() < first + 1) return needBytes(first + 1);
  const unsigned introducer = h[first];
  if (introducer != 0x21 && introducer != 0x2C && introducer != 0x3B) {
    return damaged("GIF: the screen descriptor is not followed by a block");
  }
  Header header;
  header.width = le16(h.data() + 6);
  header.height = le16(h.data() + 8);
  // Codes of up to 12 bits for every pixel, and one length byte per 255.
  const std::uint64_t frame = std::max<std::uint64_t>(header.width * header.height, 1) * 2;
  header.fileBound = plus(first, times(frame, 1024));
  return header;
}

// The header and the first directory, wherever it lies: many writers put it
// after the image data, which then comes first.
Header tiffHeader(FileBytes h) {
  const bool little = h[0] == 'I';
  const bool big = h[2] == 0x2B || h[3] == 0x2B;
  const auto u16 = [little](const std::uint8_t* p) { return little ? le16(p) : (std::uint32_t{p[0]} << 8) | p[1]; };
  const auto u32 = [little, u16](const std::uint8_t* p) { return little ? le32(p) : (u16(p) << 16) | u16(p + 2); };
  const auto u64 = [little, u32](const std::uint8_t* p) {
    return little ? le64(p) : (std::uint64_t{u32(p)} << 32) | u32(p + 4);
  };
  const std::size_t headerBytes = big ? 16 : 8;
  if (h.size() < headerBytes) return needBytes(headerBytes);
  const std::uint64_t directory = big ? u64(h.data() + 8) : u32(h.data() + 4);
  if (directory < headerBytes) return damaged("TIFF: the first directory lies inside the header");
  const std::size_t countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12;
  if (h.size() < plus(directory, countBytes)) return needBytes(plus(directory, countBytes));
  const std::uint64_t entries = big ? u64(h.data() + directory) : u16(h.data() + directory);
  if (entries == 0 || entries > 0xFFFF) return damaged("TIFF: the first directory has no entries");
  const std::uint64_t end = directory + countBytes + entries * entryBytes;
  if (h.size() < end) return needBytes(end);
  std::uint64_t width = 0, height = 0, samples = 1, bits = 32;  // bits: the most a sample can have
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = h.data() + directory + countBytes + i * entryBytes;
    const std::uint32_t tag = u16(e), type = u16(e + 2);
    const std::uint8_t* value = e + (big ? 12 : 8);
    const std::uint64_t scalar = type == 3 ? u16(value) : type == 4 ? u32(value) : type == 16 ? u64(value) : 0;
    if (tag == 256) width = scalar;
    if (tag == 257) height = scalar;
    if (tag == 277 && scalar != 0) samples = scalar;
    if (tag == 258 && type == 3 && (big ? u64(e + 4) : u32(e + 4)) == 1) bits = std::max<std::uint64_t>(u16(value), 1);
  }
  Header header;
  header.width = width;
  header.height = height;
  // Strips anywhere before the directory or after it; compression that
  // expands (LZW's codes, PackBits' counts) stays under twice the samples,
  // and the strip tables take some bytes per row.
  const std::uint64_t samplesBytes = times(times(times(width, height), samples), bits) / 8;
  header.fileBound = plus(plus(end, times(samplesBytes, 2)), times(height, 32));
  return header;
}

// The RIFF header says how long the file is; the first chunk must be a bitstream's.
Header webpHeader(FileBytes h) {
  if (h.size() < 30) return needBytes(30);
  Header header;
  header.fileBound = std::uint64_t{le32(h.data() + 4)} + 9;  // the chunk header, a padding byte
  if (std::memcmp(h.data() + 12, "VP8X", 4) == 0) {
    header.width = std::uint64_t{le24(h.data() + 24)} + 1;
    header.height = std::uint64_t{le24(h.data() + 27)} + 1;
  } else if (std::memcmp(h.data() + 12, "VP8L", 4) == 0) {
    const std::uint32_t bits = le32(h.data() + 21);
    header.width = (bits & 0x3FFF) + 1;
    header.height = ((bits >> 14) & 0x3FFF) + 1;
  } else if (std::memcmp(h.data() + 12, "VP8 ", 4) == 0) {
    header.width = le16(h.data() + 26) & 0x3FFF;
    header.height = le16(h.data() + 28) & 0x3FFF;
  } else {
    return damaged("WebP: the RIFF header is not followed by an image chunk");
  }
  return header;
}

// The file and info headers: the size, and where the pixels start. Run-length
// data takes at most two bytes a pixel and bit fields four.
Header bmpHeader(FileBytes h) {
  if (h.size() < 30) return needBytes(30);
  const std::uint32_t infoSize = le32(h.data() + 14);
  std::int64_t width = 0, height = 0;
  if (infoSize == 12) {
    width = le16(h.data() + 18);
    height = le16(h.data() + 20);
  } else if (infoSize >= 16) {
    width = static_cast<std::int32_t>(le32(h.data() + 18));
    height = static_cast<std::int32_t>(le32(h.data() + 22));
  } else {
    return damaged("BMP: no valid info header");
  }
  Header header;
  header.width = static_cast<std::uint64_t>(width < 0 ? -width : width);
  header.height = static_cast<std::uint64_t>(height < 0 ? -height : height);
  header.fileBound =
      plus(plus(le32(h.data() + 10), times(times(header.width, header.height), 4)), times(header.height, 4));
  return header;
}

// The directory: every image's size and place in the file.
Header icoDirectory(FileBytes h) {
  const std::size_t entries = le16(h.data() + 4);
  const std::size_t end = 6 + 16 * entries;
  if (h.size() < end) return needBytes(end);
  Header header;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = h.data() + 6 + 16 * i;
    header.fileBound = std::max(header.fileBound, plus(std::uint64_t{le32(e + 8)}, le32(e + 12)));
  }
  if (header.fileBound == 0) header.fileBound = end;
  return header;
}

// Netpbm: the header's size. Raw rasters hold every sample, of one or two
// bytes; plain ones are text of any length.
Header pnmSize(FileBytes h) {
  PnmHeader pnm;
  const CodecStatus status = readPnmHeader(h, pnm);
  if (status == CodecStatus::kTruncated) return needBytes(plus(h.size(), h.size()));
  if (status != CodecStatus::kOk) return damaged("PNM: the header declares no valid image");
  Header header;
  header.width = pnm.width;
  header.height = pnm.height;
  if (!pnm.plain()) {
    const std::uint64_t rowBytes = pnm.kind == 4 ? (std::uint64_t{pnm.width} + 7) / 8
                                                 : times(times(pnm.width, pnm.depth), pnm.maxval > 255 ? 2 : 1);
    header.fileBound = plus(pnm.rasterStart, times(rowBytes, pnm.height));
  }
  return header;
}

// QOI: the size at 4 and 8, big-endian. An op of RGBA is the most a pixel
// can take, five bytes; the end marker follows.
Header qoiHeader(FileBytes h) {
  if (h.size() < 14) return needBytes(14);
  Header header;
  header.width = be32(h.data() + 4);
  header.height = be32(h.data() + 8);
  header.fileBound = plus(22, times(times(header.width, header.height), 5));
  return header;
}

// TGA: the size at 12 and 14; the image ID, a colour map of at most 65535
// entries of 4 bytes, and the pixels, which run-length packets make longer
// by at most a byte for every 128.
Header tgaHeader(FileBytes h) {
  Header header;
  header.width = le16(h.data() + 12);
  header.height = le16(h.data() + 14);
  const std::uint64_t pixels = header.width * header.height;
  header.fileBound = plus(18 + 255 + 65535 * 4, plus(times(pixels, (h[16] + 7u) / 8), pixels / 128 + 1));
  return header;
}

// Every format read: the bytes that name it and the decoders for it, one row
// for each signature. Strong signatures come first, then the weak ICO/CUR one,
// and TGA, which has none, last. The decoders check their own signatures
// again, as fuzz targets and tests call them directly. A new format is its
// codec file and a row here; the columns after decode may be left out.
struct Format {
  Codec codec;
  std::size_t offset = 0;
  std::string_view magic;
  bool (*alsoHas)(FileBytes) = nullptr;  // a further test of the header, or null
  CodecStatus (*decode)(FileBytes, DecodedImage&, bool releaseConsumed, const Budget&) = nullptr;
  // What the header declares, for streams; null: the first bytes tell
  // nothing, and a stream is held to the budget alone.
  Header (*header)(FileBytes) = nullptr;
  // The rows to a sink as they are decoded; null: the image is decoded whole,
  // then handed over row by row.
  CodecStatus (*decodeRows)(FileBytes, RowSink&, const Budget&) = nullptr;
  // The same two with a colour target, for a format whose decoder converts
  // some files itself (a CMYK JPEG's inks through its profile); null: the
  // stored colours, converted by the caller.
  CodecStatus (*decodeInColours)(FileBytes, DecodedImage&, const ColourTarget&, const Budget&) = nullptr;
  CodecStatus (*decodeRowsInColours)(FileBytes, RowSink&, const ColourTarget&, const Budget&) = nullptr;
  // The frames of an animation; null: a format of still pictures.
  CodecStatus (*openFrames)(FileBytes, std::unique_ptr<FrameSource>&) = nullptr;
};

using namespace std::string_view_literals;
constexpr auto jpegDecoder = [](FileBytes f, DecodedImage& i, bool, const Budget& b) { return decodeJpeg(f, i, b); };
constexpr auto gifDecoder = [](FileBytes f, DecodedImage& i, bool, const Budget& b) { return decodeGif(f, i, b); };
constexpr auto tiffDecoder = [](FileBytes f, DecodedImage& i, bool, const Budget& b) { return decodeTiff(f, i, b); };
constexpr auto webpDecoder = [](FileBytes f, DecodedImage& i, bool, const Budget& b) { return decodeWebp(f, i, b); };
constexpr auto bmpDecoder = [](FileBytes f, DecodedImage& i, bool, const Budget& b) { return decodeBmp(f, i, b); };
constexpr auto icoDecoder = [](FileBytes f, DecodedImage& i, bool, const Budget& b) { return decodeIco(f, i, b); };
constexpr auto pnmDecoder = [](FileBytes f, DecodedImage& i, bool, const Budget& b) { return decodePnm(f, i, b); };
constexpr auto qoiDecoder = [](FileBytes f, DecodedImage& i, bool, const Budget& b) { return decodeQoi(f, i, b); };
constexpr auto tgaDecoder = [](FileBytes f, DecodedImage& i, bool, const Budget& b) { return decodeTga(f, i, b); };
constexpr auto svgDecoder = [](FileBytes f, DecodedImage& i, bool, const Budget& b) { return decodeSvg(f, i, b); };
constexpr auto heifDecoder = [](FileBytes f, DecodedImage& i, bool, const Budget& b) { return decodeHeif(f, i, b); };
constexpr auto jxlDecoder = [](FileBytes f, DecodedImage& i, bool, const Budget& b) { return decodeJxl(f, i, b); };
const Format kFormats[] = {
    {Codec::kPng, 0, "\x89PNG\r\n\x1A\n"sv, nullptr, &decodePng, &pngHeader, &decodePngRows, nullptr, nullptr,
     &openPngFrames},
    {Codec::kJpeg, 0, "\xFF\xD8\xFF"sv, nullptr, jpegDecoder, &jpegHeader, &decodeJpegRows, &decodeJpegInColours,
     &decodeJpegRowsInColours},
    {Codec::kGif, 0, "GIF87a"sv, nullptr, gifDecoder, &gifHeader, nullptr, nullptr, nullptr, &openGifFrames},
    {Codec::kGif, 0, "GIF89a"sv, nullptr, gifDecoder, &gifHeader, nullptr, nullptr, nullptr, &openGifFrames},
    {Codec::kTiff, 0, "II*\0"sv, nullptr, tiffDecoder, &tiffHeader},
    {Codec::kTiff, 0, "MM\0*"sv, nullptr, tiffDecoder, &tiffHeader},
    {Codec::kTiff, 0, "II+\0"sv, nullptr, tiffDecoder, &tiffHeader},  // BigTIFF
    {Codec::kTiff, 0, "MM\0+"sv, nullptr, tiffDecoder, &tiffHeader},
    {Codec::kWebp, 8, "WEBP"sv, &riffHeader, webpDecoder, &webpHeader, nullptr, nullptr, nullptr,
     &openWebpFrames},  // after "RIFF" and a length
    {Codec::kBmp, 0, "BM"sv, nullptr, bmpDecoder, &bmpHeader},
    {Codec::kQoi, 0, "qoif"sv, nullptr, qoiDecoder, &qoiHeader},
    {Codec::kPnm, 0, "P"sv, &pnmHeader, pnmDecoder, &pnmSize},          // "P1".."P7" and a white space
    {Codec::kHeif, 4, "ftyp"sv, &heifBrands, heifDecoder},                // HEIC, AVIF
    {Codec::kJxl, 0, "\xFF\x0A"sv, nullptr, jxlDecoder},                  // a bare codestream
    {Codec::kJxl, 0, "\0\0\0\x0CJXL \r\n\x87\n"sv, nullptr, jxlDecoder},  // the container
    {Codec::kSvg, 0, ""sv, &svgText, svgDecoder, nullptr, &decodeSvgRows},  // XML text: after the binary signatures
    {Codec::kIco, 0, "\0\0"sv, &icoHeader, icoDecoder, &icoDirectory},  // ICO and CUR
    {Codec::kTga, 0, ""sv, &looksLikeTga, tgaDecoder, &tgaHeader},      // no signature: the header's plausibility
};

const Format* formatOf(FileBytes file) {
  for (const Format& f : kFormats) {
    if (file.size() >= f.offset + f.magic.size() &&
        std::memcmp(file.data() + f.offset, f.magic.data(), f.magic.size()) == 0 &&
        (f.alsoHas == nullptr || f.alsoHas(file))) {
      return &f;
    }
  }
  return nullptr;
}

}  // namespace

Codec sniffFormat(FileBytes file) {
  const Format* format = formatOf(file);
  return format != nullptr ? format->codec : Codec::kUnknown;
}

CodecStatus decodeImage(FileBytes file, DecodedImage& image, bool releaseConsumed, const Budget& budget,
                        const ColourTarget* colours) {
  const Format* format = formatOf(file);
  if (format == nullptr) return CodecStatus::kNotThisFormat;
  if (colours == nullptr) return format->decode(file, image, releaseConsumed, budget);
  const CodecStatus status = format->decodeInColours != nullptr
                                 ? format->decodeInColours(file, image, *colours, budget)
                                 : format->decode(file, image, releaseConsumed, budget);
  return status == CodecStatus::kOk ? convertColours(*colours, image) : status;
}

RowDecoder rowDecoderOf(FileBytes file) {
  const Format* format = formatOf(file);
  return format != nullptr ? format->decodeRows : nullptr;
}

RowDecoderInColours rowDecoderInColoursOf(FileBytes file) {
  const Format* format = formatOf(file);
  return format != nullptr ? format->decodeRowsInColours : nullptr;
}

CodecStatus openFrames(FileBytes file, std::unique_ptr<FrameSource>& source) {
  source.reset();
  const Format* format = formatOf(file);
  return format != nullptr && format->openFrames != nullptr ? format->openFrames(file, source) : CodecStatus::kOk;
}

namespace {

// Enough for every signature above, and for the TGA header.
constexpr std::uint64_t kSniffBytes = 18;
// Beside what a file of the declared image can need: metadata (profiles,
// text, thumbnails) of a common size.
constexpr std::uint64_t kMetadataRoom = std::uint64_t{16} << 20;

// What the budget leaves for a stream beside a run over an image of this many
// pixels; 0 when nothing is left.
std::uint64_t roomBeside(const Budget& budget, std::uint64_t pixels) {
  const std::uint64_t ceiling = budget.ceiling();
  const std::uint64_t peak = pixels >> 40 ? kNoBound : Budget::runPeak(pixels, Layout::kBgr24);
  return ceiling > peak ? ceiling - peak : 0;
}

}  // namespace

StreamProbe::StreamProbe(const Budget& budget)
    : budget_(budget), nextLook_(kSniffBytes), limit_(roomBeside(budget, 0)) {}

Status StreamProbe::look(FileBytes head) {
  if (head.size() > limit_) {
    if (declared_) {
      setFailureCause("the stream goes on past the " + std::to_string(limit_) +
                      " bytes a file of the image it declares can need");
      return Status::CorruptData;
    }
    setFailureCause("the input is larger than the " + std::to_string(limit_) + " bytes this process may use");
    return Status::OutOfMemory;
  }
  if (settled_ || head.size() < nextLook_) return Status::Ok;
  return settle(head);
}

Status StreamProbe::settle(FileBytes head) {
  const Format* format = formatOf(head);
  if (format == nullptr) {
    setFailureCause("not an image format Korvanel reads");
    return Status::UnknownImageFormat;
  }
  const Header header = format->header != nullptr ? format->header(head) : Header{};
  if (header.damage != nullptr) {
    setFailureCause(header.damage);
    return Status::CorruptData;
  }
  if (header.need != 0) {
    nextLook_ = header.need;
    return Status::Ok;
  }
  settled_ = true;
  if (header.width != 0 && header.height != 0) {
    // A size the output format cannot describe is no lack of memory.
    if (const CodecStatus admitted = budget_.admitImageWhenRoom(header.width, header.height, Layout::kBgr24);
        admitted != CodecStatus::kOk) {
      return admitted == CodecStatus::kUnsupported ? Status::NotImplemented : Status::OutOfMemory;
    }
    limit_ = std::min(limit_, roomBeside(budget_, times(header.width, header.height)));
  }
  if (header.fileBound != 0 && plus(header.fileBound, kMetadataRoom) < limit_) {
    limit_ = plus(header.fileBound, kMetadataRoom);
    declared_ = true;
  }
  return look(head);
}

}  // namespace korvanel::platform
