// Any bytes through the platform's decoding and both lock views.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/formats/Codec.h"
#include "platform/formats/Sniff.h"
#include "platform/image/PixelViews.h"

using namespace korvanel::platform;

namespace {

// Counts the rows a streamed decode hands over and reads every byte of them.
class CheckingSink : public RowSink {
 public:
  CodecStatus begin(std::uint32_t width, std::uint32_t height, Layout layout, const FileFacts&) override {
    // As the platform's own limit would: a declared giant is not streamed here.
    if (width == 0 || height == 0 || std::uint64_t{width} * height > (std::uint64_t{1} << 26)) {
      return CodecStatus::kTooLarge;
    }
    width_ = width;
    height_ = height;
    bytesPerPixel_ = bytesPerPixel(layout);
    return CodecStatus::kOk;
  }
  CodecStatus row(const std::uint8_t* pixels) override {
    if (rows_ >= height_) std::abort();  // more rows than declared
    for (std::size_t i = 0; i < std::size_t{width_} * bytesPerPixel_; ++i) sum_ += pixels[i];
    ++rows_;
    return CodecStatus::kOk;
  }
  // An SVG is asked to draw its own raster's centre at a size taken from its
  // own, so the drawing's placement is fuzzed too.
  std::optional<Drawing> drawAt(std::uint32_t width, std::uint32_t height) override {
    const std::uint32_t w = std::min<std::uint32_t>(width / 2 + 1, 512),
                        h = std::min<std::uint32_t>(height / 3 + 1, 512);
    return Drawing{w, h, -(width / 4.0), -(height / 4.0), 1.5, 0.75};
  }
  bool complete() const { return rows_ == height_; }

 private:
  std::uint32_t width_ = 0, height_ = 0, rows_ = 0;
  unsigned bytesPerPixel_ = 3;
  unsigned sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The streamed decoders hand over every row of what they call a success.
  if (const RowDecoder decodeRows = rowDecoderOf(FileBytes(data, size)); decodeRows != nullptr) {
    CheckingSink sink;
    const CodecStatus status = decodeRows(FileBytes(data, size), sink, Budget::current());
    if (status == CodecStatus::kOk && !sink.complete()) std::abort();
  }
  DecodedImage image;
  if (decodeImage(FileBytes(data, size), image) != CodecStatus::kOk) return 0;
  if (image.width == 0 || image.height == 0 || image.pixels.empty() ||
      image.pixels.size() < std::size_t{image.width} * image.height * bytesPerPixel(image.layout)) {
    std::abort();  // a decoder reported success with no sane image
  }
  // The facts are bounded and hold only the values their formats define.
  const auto orientation = static_cast<unsigned>(image.facts.orientation);
  if (orientation < 1 || orientation > 8 || image.facts.iccProfile.size() > kMaxIccProfileBytes) std::abort();
  for (Layout view : {Layout::kBgr24, Layout::kBgra32}) {
    const std::size_t stride = (std::size_t{image.width} * bytesPerPixel(view) + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> rows(stride * image.height);
    convertRows(image.view(), view, rows.data(), static_cast<std::ptrdiff_t>(stride));
  }
  return 0;
}
