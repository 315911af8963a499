#include "platform/Sniff.h"

#include <cstring>
#include <string_view>

namespace korvanel::platform {
namespace {

// Whether the rest of an ICO/CUR header holds: type 1 or 2 and at least one
// entry after the reserved zero word.
bool icoHeader(FileBytes file) {
  return file.size() >= 6 && (file[2] == 1 || file[2] == 2) && file[3] == 0 && (file[4] != 0 || file[5] != 0);
}
bool riffHeader(FileBytes file) { return file.size() >= 4 && std::memcmp(file.data(), "RIFF", 4) == 0; }

// Every format read: the bytes that name it and the decoder for it, one row
// for each signature. Strong signatures come first and the weak ICO/CUR one
// last. The decoders check their own signatures again, as fuzz targets and
// tests call them directly.
struct Format {
  Codec codec;
  std::size_t offset;
  std::string_view magic;
  bool (*alsoHas)(FileBytes);  // a further test of the header, or null
  CodecStatus (*decode)(FileBytes, DecodedImage&, bool releaseConsumed);
};

using namespace std::string_view_literals;
constexpr auto jpegDecoder = [](FileBytes f, DecodedImage& i, bool) { return decodeJpeg(f, i); };
constexpr auto gifDecoder = [](FileBytes f, DecodedImage& i, bool) { return decodeGif(f, i); };
constexpr auto tiffDecoder = [](FileBytes f, DecodedImage& i, bool) { return decodeTiff(f, i); };
constexpr auto webpDecoder = [](FileBytes f, DecodedImage& i, bool) { return decodeWebp(f, i); };
constexpr auto bmpDecoder = [](FileBytes f, DecodedImage& i, bool) { return decodeBmp(f, i); };
constexpr auto icoDecoder = [](FileBytes f, DecodedImage& i, bool) { return decodeIco(f, i); };
const Format kFormats[] = {
    {Codec::kPng, 0, "\x89PNG\r\n\x1A\n"sv, nullptr, &decodePng},
    {Codec::kJpeg, 0, "\xFF\xD8\xFF"sv, nullptr, jpegDecoder},
    {Codec::kGif, 0, "GIF87a"sv, nullptr, gifDecoder},
    {Codec::kGif, 0, "GIF89a"sv, nullptr, gifDecoder},
    {Codec::kTiff, 0, "II*\0"sv, nullptr, tiffDecoder},
    {Codec::kTiff, 0, "MM\0*"sv, nullptr, tiffDecoder},
    {Codec::kTiff, 0, "II+\0"sv, nullptr, tiffDecoder},  // BigTIFF
    {Codec::kTiff, 0, "MM\0+"sv, nullptr, tiffDecoder},
    {Codec::kWebp, 8, "WEBP"sv, &riffHeader, webpDecoder},  // after "RIFF" and a length
    {Codec::kBmp, 0, "BM"sv, nullptr, bmpDecoder},
    {Codec::kIco, 0, "\0\0"sv, &icoHeader, icoDecoder},  // ICO and CUR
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

CodecStatus decodeImage(FileBytes file, DecodedImage& image, bool releaseConsumed) {
  const Format* format = formatOf(file);
  return format != nullptr ? format->decode(file, image, releaseConsumed) : CodecStatus::kNotThisFormat;
}

}  // namespace korvanel::platform
