#include "platform/codecs/Exif.h"

#include <cstring>

namespace korvanel::platform {
namespace {

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kShortType = 3;

// The block's numbers in its own byte order, each read only where the
// caller has checked the block holds it.
struct TiffBytes {
  std::span<const std::uint8_t> bytes;
  bool little;

  std::uint32_t u16(std::size_t at) const {
    const std::uint32_t a = bytes[at], b = bytes[at + 1];
    return little ? a | b << 8 : a << 8 | b;
  }
  std::uint32_t u32(std::size_t at) const { return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); }
};

}  // namespace

Orientation exifOrientation(std::span<const std::uint8_t> exif) {
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
  // The TIFF header: byte order, 42, the first directory's offset.
  if (exif.size() < 8) return Orientation::kIdentity;
  TiffBytes tiff{exif, exif[0] == 'I'};
  if ((exif[0] != 'I' && exif[0] != 'M') || exif[1] != exif[0] || tiff.u16(2) != 42) return Orientation::kIdentity;
  const std::uint64_t directory = tiff.u32(4);
  if (directory < 8 || directory + 2 > exif.size()) return Orientation::kIdentity;
  const std::uint64_t entries = tiff.u16(directory);
  // Twelve bytes an entry: tag, type, count, then the value or its offset.
  // Entries past the block's end are not there.
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t at = directory + 2 + i * 12;
    if (at + 12 > exif.size()) break;
    const auto entry = static_cast<std::size_t>(at);
    if (tiff.u16(entry) != kOrientationTag) continue;
    // A SHORT value lies in the first two bytes of the value field.
    if (tiff.u16(entry + 2) != kShortType || tiff.u32(entry + 4) == 0) return Orientation::kIdentity;
    const std::uint32_t value = tiff.u16(entry + 8);
    return value >= 1 && value <= 8 ? static_cast<Orientation>(value) : Orientation::kIdentity;
  }
  return Orientation::kIdentity;
}

}  // namespace korvanel::platform
