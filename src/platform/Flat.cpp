#include "platform/Flat.h"

namespace korvanel::platform {

Status GdiplusStartup(std::uintptr_t*, const GdiplusStartupInput*, void*) { return Status::NotImplemented; }
void GdiplusShutdown(std::uintptr_t) {}
Status GdipCreateBitmapFromFile(const wchar_t*, GpBitmap**) { return Status::NotImplemented; }
Status GdipCreateBitmapFromScan0(int, int, int, PixelFormat, std::uint8_t*, GpBitmap**) { return Status::NotImplemented; }
Status GdipGetImageWidth(GpImage*, unsigned*) { return Status::NotImplemented; }
Status GdipGetImageHeight(GpImage*, unsigned*) { return Status::NotImplemented; }
Status GdipBitmapLockBits(GpBitmap*, const Rect*, unsigned, PixelFormat, BitmapData*) { return Status::NotImplemented; }
Status GdipBitmapUnlockBits(GpBitmap*, BitmapData*) { return Status::NotImplemented; }
Status GdipGetImageEncodersSize(unsigned*, unsigned*) { return Status::NotImplemented; }
Status GdipGetImageEncoders(unsigned, unsigned, ImageCodecInfo*) { return Status::NotImplemented; }
Status GdipSaveImageToFile(GpImage*, const wchar_t*, const CLSID*, const EncoderParameters*) { return Status::NotImplemented; }
Status GdipDisposeImage(GpImage*) { return Status::Ok; }

}  // namespace korvanel::platform
