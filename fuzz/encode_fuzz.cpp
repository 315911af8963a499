// A small image made from the input bytes, written as PNG and as BMP and read
// back: the pixels must come back as written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/formats/Codec.h"
#include "platform/image/PixelViews.h"

using namespace korvanel::platform;

namespace {

class MemorySink : public ByteSink {
 public:
  bool write(const void* data, std::size_t size) override {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return true;
  }
  std::vector<std::uint8_t> bytes;
};

// What a decoder must give back for the image, as B, G, R, A.
std::vector<std::uint8_t> expectedBgra(const ImageView& view) {
  std::vector<std::uint8_t> out(std::size_t{view.width} * view.height * 4);
  convertRows(view, Layout::kBgra32, out.data(), static_cast<std::ptrdiff_t>(view.width) * 4);
  return out;
}

void checkRoundTrip(const ImageView& view, CodecStatus (*encode)(const ImageView&, ByteSink&),
                    CodecStatus (*decode)(FileBytes, DecodedImage&, const Budget&)) {
  MemorySink sink;
  if (encode(view, sink) != CodecStatus::kOk) std::abort();
  DecodedImage decoded;
  if (decode(FileBytes(sink.bytes.data(), sink.bytes.size()), decoded, Budget::current()) != CodecStatus::kOk) {
    std::abort();
  }
  if (decoded.width != view.width || decoded.height != view.height) std::abort();
  const std::vector<std::uint8_t> want = expectedBgra(view);
  const std::vector<std::uint8_t> got = expectedBgra(decoded.view());
  bool allTransparent = view.layout == Layout::kBgra32;
  for (std::size_t i = 3; i < want.size() && allTransparent; i += 4) allTransparent = want[i] == 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // A BMP whose alpha is zero everywhere is read as opaque, as common readers do.
    if (i % 4 == 3 && allTransparent && decode == &decodeBmp) continue;
    if (want[i] != got[i]) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint32_t width = 1 + data[0] % 48;
  const std::uint32_t height = 1 + data[1] % 48;
  const Layout layout = data[2] % 3 == 0 ? Layout::kRgb565 : data[2] % 3 == 1 ? Layout::kBgr24 : Layout::kBgra32;
  const bool bottomUp = (data[2] & 0x80) != 0;
  data += 3;
  size -= 3;
  // Rows padded to 4 bytes plus 4 more, with filler in the padding.
  const std::size_t stride = ((std::size_t{width} * bytesPerPixel(layout) + 3) & ~std::size_t{3}) + 4;
  std::vector<std::uint8_t> rows(stride * height, 0xA5);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < std::size_t{width} * bytesPerPixel(layout); ++x) {
      rows[y * stride + x] = size ? data[(y * stride + x) % size] : static_cast<std::uint8_t>(x * 7 + y);
    }
  }
  ImageView view{width, height, layout, static_cast<std::ptrdiff_t>(stride), rows.data()};
  if (bottomUp) {
    view.top = rows.data() + stride * (height - 1);
    view.stride = -static_cast<std::ptrdiff_t>(stride);
  }
  checkRoundTrip(view, &encodePng, [](FileBytes file, DecodedImage& out, const Budget& budget) {
    return decodePng(file, out, false, budget);
  });
  checkRoundTrip(view, &encodeBmp, &decodeBmp);
  return 0;
}
