// The plain PNG path against libspng's: a PNG built around the input, with
// every CRC right so that the bytes reach the inflater, must decode to the
// same status and pixels both ways whenever the plain path reads it.
//
// Input: byte 0 chooses RGB or RGBA and how the stream is made, byte 1 the
// width, byte 3 the size of the IDAT chunks. Then either (byte 0 even) byte 2
// gives the height and the rest from byte 4 is the zlib stream itself, or
// (byte 0 odd) the rest from byte 7 is filtered rows that zlib compresses
// here at the level byte 0's high bits give, with one byte of the result
// changed as bytes 4 to 6 say (byte 6 zero: none).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/formats/Codec.h"
#include "platform/codecs/PngPlain.h"
#include "../tests/support/PngFixture.h"

using namespace korvanel::platform;

namespace {

class Collecting : public RowSink {
 public:
  CodecStatus begin(std::uint32_t width, std::uint32_t, Layout layout, const FileFacts&) override {
    rowBytes_ = std::size_t{width} * bytesPerPixel(layout);
    return CodecStatus::kOk;
  }
  CodecStatus row(const std::uint8_t* pixels) override {
    pixels_.insert(pixels_.end(), pixels, pixels + rowBytes_);
    return CodecStatus::kOk;
  }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }

 private:
  std::size_t rowBytes_ = 0;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const bool alpha = (data[0] & 2) != 0;
  const bool compressHere = (data[0] & 1) != 0;
  const std::uint32_t width = 1 + data[1] % 64;
  const std::size_t stride = 1 + std::size_t{width} * (alpha ? 4 : 3);
  // Compressed here, the rows are as many as the input holds (at least one,
  // padded with zeros): most such files are whole.
  const std::uint32_t height =
      compressHere ? static_cast<std::uint32_t>(std::max<std::size_t>(1, (size - 7) / stride)) : 1 + data[2] % 64;
  const std::size_t piece = 1 + data[3];

  std::vector<std::uint8_t> stream;
  if (compressHere) {
    std::vector<std::uint8_t> rows(data + 7, data + size);
    rows.resize(stride * height);
    uLongf bound = compressBound(static_cast<uLong>(rows.size()));
    stream.resize(bound);
    if (compress2(stream.data(), &bound, rows.data(), static_cast<uLong>(rows.size()), (data[0] >> 4) % 10) != Z_OK) {
      return 0;
    }
    stream.resize(bound);
    const std::size_t at = (std::size_t{data[4]} << 8 | data[5]) % stream.size();
    stream[at] ^= data[6];
  } else {
    stream.assign(data + 4, data + size);
  }

  const std::vector<std::uint8_t> file = korvanel::pngfixture::plainPng(width, height, alpha, stream, piece);

  DecodedImage image;
  const std::optional<CodecStatus> plain = decodePlainPng(FileBytes(file.data(), file.size()), image);
  if (!plain.has_value()) {
    if (!image.pixels.empty()) std::abort();  // declined, yet holding an image
    return 0;
  }
  Collecting rows;
  const CodecStatus reference = decodePngRows(FileBytes(file.data(), file.size()), rows);
  if (reference != *plain) std::abort();
  if (*plain == CodecStatus::kOk) {
    const std::size_t bytes = std::size_t{image.width} * image.height * bytesPerPixel(image.layout);
    if (rows.pixels().size() != bytes || std::memcmp(rows.pixels().data(), image.pixels.data(), bytes) != 0) {
      std::abort();
    }
  }
  return 0;
}
