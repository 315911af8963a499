// The imaging platform's flat operations: the only way into the platform.
//
// A C-like set of calls that return a Status, over opaque bitmap handles. The
// tool's image-file code calls nothing else, which also makes this header the
// test seam: unit tests link a second implementation of these functions.
//
// Paths are wide strings as the command line produced them; the platform
// turns them back into the exact bytes the user typed (see text/ArgumentText.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/formats/EncoderParameters.h"

namespace korvanel::platform {

// Status codes. 0, 3, 10 and 12 carry fixed meanings the tool reports by
// name; every other failure has a value of its own.
enum class Status : std::int32_t {
  Ok = 0,
  GenericError = 1,        // a failure with no better description
  InvalidParameter = 2,    // a null pointer, a bad size or format, a bad lock
  OutOfMemory = 3,         // memory could not be had, or the image is too large to hold
  ObjectBusy = 4,          // a bitmap that is already locked
  NotImplemented = 6,      // a variant of a known format that is not supported
  IoError = 7,             // reading failed for a reason other than absence (access too)
  WrongState = 8,          // an operation before start-up or after shutdown
  FileNotFound = 10,       // the input does not exist
  AccessDenied = 12,       // the output cannot be written
  UnknownImageFormat = 13, // the bytes are no image format the platform knows
  CorruptData = 30,        // the data contradicts its own format
  TruncatedData = 31,      // the data ends before the image does
};

using PixelFormat = std::int32_t;
inline constexpr PixelFormat PixelFormat16bppRGB565 = 0x21006;
inline constexpr PixelFormat PixelFormat24bppRGB = 0x21808;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x26200A;
// Two planes in one buffer (RGB565A8): the 16-bit 565 rows, Stride bytes
// apart, then at Scan0 + Height * Stride one straight alpha byte per pixel in
// rows Stride / 2 bytes apart. Only for bitmaps over the caller's rows (Stride
// positive), saved by encoders that keep the alpha plane; never locked.
inline constexpr PixelFormat PixelFormat24bppRGB565A8 = 0x41820;

inline constexpr unsigned ImageLockModeRead = 1;
inline constexpr unsigned ImageLockModeWrite = 2;

struct OutputFormatRow;  // OutputFormats.h

struct GdiplusStartupInput {
  std::uint32_t GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  bool SuppressBackgroundThread = false;
  bool SuppressExternalCodecs = false;
  // Our own field: the largest image decoded, in pixels (0: no limit). The
  // first start-up, which measures the run's limits, reads it.
  std::uint64_t MaxPixels = std::uint64_t{1} << 27;
  // Our own field: the processors one conversion may keep busy at once (0:
  // all the machine has), as the first start-up reads it. It bounds the
  // threads that compress a large PNG, never how the image is split, so the
  // bytes written do not depend on it.
  unsigned MaxThreads = 0;
  // Our own field: the output format that decoded images are written in at
  // their own size (a run that does not fit them), or null. An image larger
  // than the format's rows describe (OutputFormats.h) is refused once its
  // header is read, before its pixels, as the first start-up reads it.
  const OutputFormatRow* SameSizeOutput = nullptr;
  // Our own fields: whether decoded pictures are converted from the colours
  // their file describes (an ICC profile; PNG's sRGB, gAMA and cHRM) to sRGB
  // or, with an OutputProfile, to that ICC profile (its bytes are copied), as
  // the first start-up reads them. Otherwise the pixels are as stored.
  bool ConvertColours = false;
  const std::uint8_t* OutputProfile = nullptr;
  std::size_t OutputProfileSize = 0;
};

struct CLSID {
  std::uint8_t bytes[16];
};

// One encoder record. The strings live inside the buffer that
// GdipGetImageEncoders fills, after the records.
struct ImageCodecInfo {
  CLSID Clsid;
  CLSID FormatID;
  const wchar_t* CodecName;
  const wchar_t* FormatDescription;
  const wchar_t* FilenameExtension;
  const wchar_t* MimeType;
  std::uint32_t Flags;
  std::uint32_t Version;
};

struct Rect {
  int X;
  int Y;
  int Width;
  int Height;
};

// A locked view. Row y starts at Scan0 + y * Stride (Stride is signed), top
// row first; pixels are B, G, R (24-bit) or B, G, R, A (32-bit).
struct BitmapData {
  unsigned Width;
  unsigned Height;
  int Stride;
  platform::PixelFormat PixelFormat;
  void* Scan0;
  std::uintptr_t Reserved;
};

struct GpImage;  // opaque
using GpBitmap = GpImage;

Status GdiplusStartup(std::uintptr_t* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(std::uintptr_t token);

// Memory for the caller's pixel arrays, under the platform's policy for large
// blocks: at least `size` bytes, aligned to 64, not cleared; null when none can
// be had. Usable whether or not the platform is started; GdipFree(nullptr) does
// nothing.
void* GdipAlloc(std::size_t size);
void GdipFree(void* ptr);

// The decoded file; "-" is standard input, and FIFOs and character devices
// are read to their end. Images above the pixel limit (MaxPixels at
// start-up) or whose run would need more memory than this process may use
// are refused with OutOfMemory before their pixels are allocated.
//
// One reading per job. The first opening of a name on a thread reads and
// decodes it; every later opening of that name on the thread shows the same
// decoded picture and reads nothing, so a file changed meanwhile, or a
// stream, never mixes two readings. Read locks see the picture as decoded. A
// write lock changes only its own bitmap: the picture is copied for it, or
// taken over when no other bitmap shows it (the reading then ends). The
// reading also ends when another name is opened or this name is written
// (GdipSaveImageToFile), and at every GdiplusShutdown on the thread.
Status GdipCreateBitmapFromFile(const wchar_t* filename, GpBitmap** bitmap);
// A bitmap over the caller's rows, used in place; the rows must outlive it.
Status GdipCreateBitmapFromScan0(int width, int height, int stride, PixelFormat format,
                                 std::uint8_t* scan0, GpBitmap** bitmap);
Status GdipGetImageWidth(GpImage* image, unsigned* width);
Status GdipGetImageHeight(GpImage* image, unsigned* height);
// The platform's own addition: how the file a bitmap was opened from says its
// stored rows are to be turned to show it upright, as EXIF numbers it (1-8:
// 1 as stored, 6 a quarter clockwise...); 1 for a file that says nothing and
// for a bitmap over the caller's rows. The pixels are always as stored.
Status getImageOrientation(GpImage* image, unsigned* orientation);
// The platform's own addition: whether the file a bitmap was opened from
// describes its colours as other than sRGB (an ICC profile that is not
// sRGB's, or PNG's gAMA and cHRM far from it), whether or not the run
// converts them; false for a file that says nothing and for a bitmap over
// the caller's rows.
Status getImageColourSpace(GpImage* image, bool* otherThanSrgb);
// rect must be null (the whole image) or cover the whole image.
Status GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, unsigned flags, PixelFormat format,
                          BitmapData* lockedData);
Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedData);
Status GdipGetImageEncodersSize(unsigned* numEncoders, unsigned* size);
Status GdipGetImageEncoders(unsigned numEncoders, unsigned size, ImageCodecInfo* encoders);
Status GdipSaveImageToFile(GpImage* image, const wchar_t* filename, const CLSID* clsidEncoder,
                           const EncoderParameters* encoderParams);
Status GdipDisposeImage(GpImage* image);

// Where a picture that is drawn rather than stored (an SVG) is drawn when a
// sink asks for another size than its own: a raster of width x height, on
// which the picture's own raster (its own size, in pixels) lands with its
// top-left corner at (left, top) and each of its pixels scaleX by scaleY
// raster pixels; whatever falls outside the raster is not drawn.
struct Drawing {
  unsigned width = 0;
  unsigned height = 0;
  double left = 0;
  double top = 0;
  double scaleX = 1;
  double scaleY = 1;
};

// Where decodeImageRows hands an image: begin once with its size, then each
// row, top first, in the format asked for (B, G, R or B, G, R, A bytes). A
// status other than Ok from either stops the decoding and is what
// decodeImageRows returns. begin sets heldBytes to the memory the sink will
// hold, which the platform weighs with its own against the run's budget
// before any row. The callbacks must not throw.
struct ImageRowSink {
  void* context;
  Status (*begin)(void* context, unsigned width, unsigned height, std::uint64_t* heldBytes);
  Status (*row)(void* context, const std::uint8_t* pixels);
  // Optional: called once before begin with the orientation the file states
  // (EXIF's numbering, 1-8; 1 when it states none), as getImageOrientation
  // gives it.
  void (*orientation)(void* context, unsigned orientation) = nullptr;
  // Optional: called once before begin with what getImageColourSpace gives.
  void (*colourSpace)(void* context, bool otherThanSrgb) = nullptr;
  // Optional: called once before begin, only for a picture that is drawn
  // (SVG), with its own size: true, with *drawing set, to have it drawn as
  // that says (begin then gets the drawing's size); false to take it at its
  // own size.
  bool (*drawAt)(void* context, unsigned width, unsigned height, Drawing* drawing) = nullptr;
};

// The platform's own addition: decodes a file (as GdipCreateBitmapFromFile
// reads it, "-" and streams included) into a sink instead of a bitmap, for a
// caller that need not hold the image, such as one fitting it to a size.
// The rows of a format whose codec row has a row decoder (JPEG, PNG that is
// not interlaced) go to the sink as they are decoded, so the image is never
// held whole and the pixel limit is the sink's to apply to what it keeps; an
// SVG is drawn as the sink's drawAt asks; other formats are decoded whole
// first, under the usual limits. format is
// PixelFormat24bppRGB or PixelFormat32bppARGB (opaque sources with alpha 255).
// The file becomes no reading of the run: a later GdipCreateBitmapFromFile
// of it reads it again.
Status decodeImageRows(const wchar_t* filename, PixelFormat format, const ImageRowSink* sink);

// The platform's own addition, for animations (as GDI+ selects the frames of
// its time dimension): opens a file's frames as the thread's reading, as
// GdipCreateBitmapFromFile opens a file, and sets count to how many there
// are (1 for a still picture, and for any format without frames), width and
// height to the frames' size. Every frame is decoded at that size, so an
// animation whose count times that size is above the pixel limit is refused
// with OutOfMemory. Until a frame is selected, openings of the name show
// nothing in particular.
Status openImageFrames(const wchar_t* filename, unsigned* count, unsigned* width, unsigned* height);
// Draws the next frame of the name's frames (the first, at the first call):
// from then on every opening of the name, and decodeImageRows of it, shows
// that frame, its orientation the file's. delayMs is how long it shows, in
// milliseconds: 0 for a still picture; a delay of 10 ms or less is 100 ms, as
// browsers show it. WrongState when the name's frames are not the reading,
// InvalidParameter when every frame has been selected.
Status selectNextFrame(const wchar_t* filename, unsigned* delayMs);

// The platform's own addition: whether the run can hold this many bytes
// beside the pictures of an image of width x height, as a decoder weighs its
// own tables; OutOfMemory, with the cause set, when it cannot.
Status admitHeldBytes(unsigned width, unsigned height, std::uint64_t bytes);

// The platform's own addition: writes frames of one size (bitmaps over the
// caller's 565 words, with an alpha plane or not, all alike) as one file with
// each frame's delay in milliseconds, in the encoders' formats that hold a
// sequence: the raw words and the LVGL 9 binary image (the frames back to
// back), the C arrays and LVGL 9's C image. NotImplemented for the others.
Status saveFramesToFile(GpImage* const* frames, const std::uint32_t* delaysMs, unsigned count, const wchar_t* filename,
                        const CLSID* clsidEncoder, const EncoderParameters* encoderParams);

// The platform's own addition: ends this thread's reading now, as a shut-down
// would; a decoded picture that no bitmap shows is freed.
void endThisReading();

// The platform's own addition: the processors one conversion may keep busy
// from now on (0: all the machine has), as MaxThreads sets it at start-up.
void setConversionThreads(unsigned threads);

// The platform's own addition: whether an ICC profile (size bytes) can be
// converted to: Ok for an RGB profile of a display, an output device or a
// colour space; InvalidParameter, with the cause set, for anything else;
// NotImplemented, with the cause set, when the colour library cannot be
// opened, so nothing can be told. Needs no start-up.
Status checkOutputProfile(const std::uint8_t* profile, std::size_t size);

// The limit on the pixels of any image this run decodes or makes (0: none).
// Needs no start-up.
std::uint64_t pixelLimit();

// Why the last failed operation on this thread failed, in a few words for a
// person ("JPEG data ends early", "No space left on device"); empty when the
// status says all that is known. Every operation that opens, decodes or writes
// a file clears it when it starts. Never null; valid until the next operation.
const char* lastFailureCause();

}  // namespace korvanel::platform
