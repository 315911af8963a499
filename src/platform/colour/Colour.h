// Colour spaces of decoded pictures: whether a file's facts describe colours
// other than sRGB, and the conversion of its rows to sRGB or to an output
// profile through lcms2.
//
// lcms2 is opened (dlopen, by its Debian soname) only when a conversion is
// prepared: telling an embedded sRGB profile from another reads the profile's
// own tags here, so a file in sRGB, or a run that converts nothing, maps no
// more libraries than before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/ThreadAllowance.h"
#include "platform/formats/Codec.h"

namespace korvanel::platform {

// What the run converts decoded pictures to; absent (a null pointer where one
// is taken): nothing, the pixels as stored.
struct ColourTarget {
  std::vector<std::uint8_t> profile;  // the output's ICC profile; empty: sRGB
  // How many threads may convert one picture; null: a few, as the machine has.
  const ThreadAllowance* threads = nullptr;
};

// Whether the file's facts describe its colours as other than sRGB: an ICC
// profile (RGB or grey) whose colorants and curves are not sRGB's, or a PNG
// whose gAMA or cHRM, with neither iCCP nor sRGB, is far from sRGB's. A
// profile that cannot be read, or that does not fit the stored colours, is
// taken as absent, as the conversion takes it.
bool describesOtherColours(const FileFacts& facts);

// Whether these ICC bytes are sRGB's: an RGB matrix and curves, or a grey
// curve, within a small tolerance of sRGB's (so that any maker's sRGB profile
// is recognised by what it says, not by its name).
bool isSrgbProfile(std::span<const std::uint8_t> profile);

// One prepared conversion of rows, from the colours a file describes to the
// target. Inactive when there is nothing to do (the file is in sRGB, or
// describes nothing, and the target is sRGB). Move-only; the rows of one
// conversion may be converted on one thread at a time.
class ColourConversion {
 public:
  ColourConversion();
  ~ColourConversion();
  ColourConversion(ColourConversion&& other) noexcept;
  ColourConversion& operator=(ColourConversion&& other) noexcept;
  ColourConversion(const ColourConversion&) = delete;
  ColourConversion& operator=(const ColourConversion&) = delete;

  // For rows in layout (kBgr24 or kBgra32, whose alpha passes untouched)
  // holding the file's colours as decoded. kUnsupported, with the cause set,
  // when lcms2 cannot be opened; kOutOfMemory when it has no memory.
  static CodecStatus forRows(const ColourTarget& target, const FileFacts& facts, Layout layout, ColourConversion& out);
  // For a CMYK file's ink rows (four bytes a pixel, inverted as Adobe's
  // writers store them when `inverted`) into kBgr24 rows: active only when
  // the file carries a CMYK profile.
  static CodecStatus forInks(const ColourTarget& target, const FileFacts& facts, bool inverted, ColourConversion& out);

  bool active() const { return transform_ != nullptr || matrix_ != nullptr; }
  // width pixels from in to out; in may be out when a pixel's bytes are as
  // many in both (rows, not inks).
  void convert(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) const;

  struct MatrixShaper;  // a profile of three curves and a matrix, to sRGB

 private:
  void* transform_ = nullptr;  // lcms2's
  std::unique_ptr<const MatrixShaper> matrix_;
  unsigned pixelBytes_ = 3;
};

// Converts a whole decoded image in place (nothing when inactive), in bands
// of rows on up to a few threads: each pixel is converted alone, so the
// bytes never depend on them. A CMYK file's rows are left as the decoder
// made them: it converts their inks itself.
CodecStatus convertColours(const ColourTarget& target, DecodedImage& image);

// Whether an ICC profile can be converted to: kOk for an RGB profile of a
// display, an output device or a colour space that lcms2 can convert sRGB to;
// kCorrupt (not a profile lcms2 reads) or kUnsupported (another colour space
// or class, or no conversion to it) with the cause set; kNotThisFormat when
// lcms2 cannot be opened, so nothing can be told.
CodecStatus checkProfileAsOutput(std::span<const std::uint8_t> profile);

}  // namespace korvanel::platform
