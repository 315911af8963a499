#include "platform/Sniff.h"

#include <cstring>
#include <string_view>

namespace korvanel::platform {
namespace {

struct Signature {
  std::size_t offset;
  std::string_view bytes;
  Codec codec;
};

using namespace std::string_view_literals;
constexpr Signature kSignatures[] = {
    {0, "\x89PNG\r\n\x1A\n"sv, Codec::kPng},
    {0, "\xFF\xD8\xFF"sv, Codec::kJpeg},
    {0, "GIF87a"sv, Codec::kGif},
    {0, "GIF89a"sv, Codec::kGif},
    {0, "II*\0"sv, Codec::kTiff},
    {0, "MM\0*"sv, Codec::kTiff},
    {0, "II+\0"sv, Codec::kTiff},  // BigTIFF
    {0, "MM\0+"sv, Codec::kTiff},
    {8, "WEBP"sv, Codec::kWebp},  // after "RIFF" and a length, checked below
    {0, "BM"sv, Codec::kBmp},
};

bool matches(FileBytes file, const Signature& s) {
  return file.size() >= s.offset + s.bytes.size() &&
         std::memcmp(file.data() + s.offset, s.bytes.data(), s.bytes.size()) == 0;
}

}  // namespace

Codec sniffFormat(FileBytes file) {
  for (const Signature& s : kSignatures) {
    if (!matches(file, s)) continue;
    if (s.codec == Codec::kWebp && std::memcmp(file.data(), "RIFF", 4) != 0) continue;
    return s.codec;
  }
  // ICO and CUR: a reserved zero word, type 1 or 2, and at least one entry.
  if (file.size() >= 6 && file[0] == 0 && file[1] == 0 && (file[2] == 1 || file[2] == 2) && file[3] == 0 &&
      (file[4] != 0 || file[5] != 0)) {
    return Codec::kIco;
  }
  return Codec::kUnknown;
}

CodecStatus decodeImage(FileBytes file, DecodedImage& image, bool releaseConsumed) {
  switch (sniffFormat(file)) {
    case Codec::kPng: return decodePng(file, image, releaseConsumed);
    case Codec::kJpeg: return decodeJpeg(file, image);
    case Codec::kGif: return decodeGif(file, image);
    case Codec::kTiff: return decodeTiff(file, image);
    case Codec::kWebp: return decodeWebp(file, image);
    case Codec::kBmp: return decodeBmp(file, image);
    case Codec::kIco: return decodeIco(file, image);
    case Codec::kUnknown: break;
  }
  return CodecStatus::kNotThisFormat;
}

}  // namespace korvanel::platform
