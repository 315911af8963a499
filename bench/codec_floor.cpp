// The floor a whole conversion is measured against: decoding the input and
// encoding an output of the same pixels with the platform's own codecs, with
// no reduction pass and no copies in between.
//
//   codec_floor IN REF.bmp OUT png|bmp|rgba
//
// REF.bmp is a 16 bpp BMP the tool wrote for IN: its pixel rows are handed to
// the encoder in place (bottom-up, so with a negative stride), without being
// decoded. With "rgba" the input's own 32-bit view is encoded as PNG instead,
// the floor of the alpha mode.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Flat.h"
#include "text/ArgumentText.h"

using namespace korvanel::platform;

namespace {

CLSID encoder(const wchar_t* mime) {
  unsigned count = 0, size = 0;
  GdipGetImageEncodersSize(&count, &size);
  std::vector<unsigned char> buffer(size);
  auto* list = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  GdipGetImageEncoders(count, size, list);
  for (unsigned i = 0; i < count; ++i) {
    if (std::wcscmp(list[i].MimeType, mime) == 0) return list[i].Clsid;
  }
  return {};
}

std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: codec_floor IN REF.bmp OUT png|bmp|rgba\n");
    return 2;
  }
  const std::string mode = argv[4];
  GdiplusStartupInput input;
  std::uintptr_t token = 0;
  GdiplusStartup(&token, &input, nullptr);

  GpBitmap* decoded = nullptr;
  if (GdipCreateBitmapFromFile(korvanel::text::widenArgument(argv[1]).c_str(), &decoded) != Status::Ok) return 1;
  BitmapData view{};
  const PixelFormat format = mode == "rgba" ? PixelFormat32bppARGB : PixelFormat24bppRGB;
  const unsigned flags = mode == "rgba" ? (ImageLockModeRead | ImageLockModeWrite) : ImageLockModeRead;
  if (GdipBitmapLockBits(decoded, nullptr, flags, format, &view) != Status::Ok) return 1;
  GdipBitmapUnlockBits(decoded, &view);

  const std::wstring out = korvanel::text::widenArgument(argv[3]);
  Status saved;
  if (mode == "rgba") {
    const CLSID png = encoder(L"image/png");
    saved = GdipSaveImageToFile(decoded, out.c_str(), &png, nullptr);
    GdipDisposeImage(decoded);
  } else {
    GdipDisposeImage(decoded);
    // The reference's rows are mapped from the page cache, already in place.
    const int fd = open(argv[2], O_RDONLY);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || info.st_size < 54) return 1;
    const auto size = static_cast<std::size_t>(info.st_size);
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED) return 1;
    auto* bmp = static_cast<unsigned char*>(mapped);
    const std::uint32_t offset = le32(&bmp[10]);
    const auto width = static_cast<int>(le32(&bmp[18]));
    const auto height = static_cast<int>(le32(&bmp[22]));
    const int stride = (width * 2 + 3) & ~3;
    GpBitmap* rows = nullptr;
    if (GdipCreateBitmapFromScan0(width, height, -stride, PixelFormat16bppRGB565,
                                  &bmp[offset + static_cast<std::size_t>(stride) * (height - 1)], &rows) != Status::Ok) {
      return 1;
    }
    const CLSID clsid = encoder(mode == "bmp" ? L"image/bmp" : L"image/png");
    saved = GdipSaveImageToFile(rows, out.c_str(), &clsid, nullptr);
    GdipDisposeImage(rows);
  }
  GdiplusShutdown(token);
  return saved == Status::Ok ? 0 : 1;
}
