// The one internal signature every codec follows. Decoders turn a whole file's
// bytes into a DecodedImage; encoders turn an ImageView into bytes on a sink.
// Codecs never print, never throw and never let a longjmp out: every library
// error becomes a CodecStatus, which Flat.cpp turns into a Status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Pixels.h"

namespace korvanel::platform {

enum class CodecStatus {
  kOk,
  kNotThisFormat,  // the bytes do not carry this codec's signature
  kCorrupt,        // the data contradicts its format
  kTruncated,      // the data ends early
  kUnsupported,    // a valid but unsupported variant
  kTooLarge,       // declared size beyond what the machine can hold
  kOutOfMemory,
  kWriteFailed,    // the sink refused bytes
};

// A decoded image: rows top-down, tightly packed (width * bytesPerPixel each).
// Decoders produce kBgr24 for opaque sources and kBgra32 when the source
// carries alpha (straight, as stored).
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::kBgr24;
  PixelBuffer pixels;

  std::uint8_t* row(std::uint32_t y) const {
    return pixels.data() + static_cast<std::size_t>(y) * width * bytesPerPixel(layout);
  }
  ImageView view() const {
    return {width, height, layout, static_cast<std::ptrdiff_t>(width) * bytesPerPixel(layout), pixels.data()};
  }
};

// Sets the size and layout and allocates the pixels, once the run's budget
// (Budget.h) admits the image: kTooLarge, with the cause set, for an image
// above the pixel limit or a run that would need more memory than this
// process may use; nothing is allocated then. kOutOfMemory
// when the allocation itself fails; kCorrupt for a zero width or height. With
// zeroed, every byte reads 0 (transparent black) without being written.
CodecStatus allocateImage(DecodedImage& image, std::uint64_t width, std::uint64_t height, Layout layout,
                          bool zeroed = false);

// Names a decoder's failure in the format's words ("BMP data ends early")
// when the codec set no cause of its own; returns the status.
CodecStatus describeFailure(CodecStatus status, const char* format);

// Receives a decoder's rows as they are decoded, so that the image need not
// be held whole: top row first, in the layout begin names (kBgr24 or
// kBgra32, straight alpha). Anything but kOk from a call stops the decoder,
// which returns that status.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Once, before begin: what the decoder itself holds while it hands the rows
  // over, for the run's limits: rows, its row buffers, counted in rows of the
  // image's width; bytes, all its memory that follows the image's size. A
  // sink that weighs them does so in begin.
  virtual void decoderHolds(std::uint64_t rows, std::uint64_t bytes) {
    static_cast<void>(rows);
    static_cast<void>(bytes);
  }
  // Once, with the image's size, before any row.
  virtual CodecStatus begin(std::uint32_t width, std::uint32_t height, Layout layout) = 0;
  virtual CodecStatus row(const std::uint8_t* pixels) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not be written; the encoder then stops.
  virtual bool write(const void* data, std::size_t size) = 0;
};

using FileBytes = std::span<const std::uint8_t>;

// With releaseConsumed, the file's bytes are given back to the system as the
// decoder passes them (they read as zeros afterwards): only for a whole,
// page-aligned mapping the caller no longer needs, such as a large file read
// by the platform. A large PNG then never holds its file and its pixels at once.
CodecStatus decodePng(FileBytes file, DecodedImage& out, bool releaseConsumed = false);
CodecStatus decodeJpeg(FileBytes file, DecodedImage& out);
CodecStatus decodeGif(FileBytes file, DecodedImage& out);
// The rows of a JPEG to a sink as libjpeg yields them. The pixel limit is the
// sink's to apply; a multi-scan file, whose coefficients libjpeg holds whole,
// is admitted by the budget first.
CodecStatus decodeJpegRows(FileBytes file, RowSink& sink);
// The rows of a PNG to a sink as libspng yields them; an interlaced file,
// whose rows are only final after its last pass, is decoded whole first.
CodecStatus decodePngRows(FileBytes file, RowSink& sink);
CodecStatus decodeTiff(FileBytes file, DecodedImage& out);
CodecStatus decodeWebp(FileBytes file, DecodedImage& out);
CodecStatus decodeBmp(FileBytes file, DecodedImage& out);
CodecStatus decodeIco(FileBytes file, DecodedImage& out);

// What an encoder may know of where its bytes go.
struct EncoderContext {
  // The output file's name without its folders and its last extension
  // ("logo" for "art/logo.c"); empty when the output has no name of its own
  // (standard output).
  std::string_view baseName;
};

// kRgb565 is written as 8-bit RGB with each field widened (pixels::widenField) and an
// sBIT of 5, 6, 5; kBgra32 as 8-bit RGBA; kBgr24 as 8-bit RGB.
CodecStatus encodePng(const ImageView& image, ByteSink& out);
// kRgb565 as 16 bpp BI_BITFIELDS; kBgra32 as 32 bpp with an alpha mask; kBgr24 as 24 bpp BI_RGB.
CodecStatus encodeBmp(const ImageView& image, ByteSink& out);

// The R5G6B5 words of a kRgb565 image alone, top row first, no header and no
// row padding: width * height * 2 bytes, low byte first (Le) or high byte
// first (Be). With an alpha plane, its bytes follow the words (RGB565A8):
// width * height * 3 bytes in all. Other layouts are kUnsupported.
CodecStatus encodeRaw565Le(const ImageView& image, ByteSink& out);
CodecStatus encodeRaw565Be(const ImageView& image, ByteSink& out);
// The same words as C source: a uint16_t array named after the output (see
// cArrayName), with an alpha plane a second, uint8_t array NAME_alpha; in
// program memory on AVR, behind an include guard. The Swapped form holds each
// word with its bytes exchanged, so that the array's bytes in a little-endian
// memory are the big-endian words an SPI panel takes.
CodecStatus encodeCArray(const ImageView& image, ByteSink& out, const EncoderContext& context);
CodecStatus encodeCArraySwapped(const ImageView& image, ByteSink& out, const EncoderContext& context);
// LVGL 9's binary image file: its 12-byte header (magic 0x19, colour format
// RGB565 or RGB565A8, flags, width, height, stride; little-endian), then the
// bytes encodeRaw565Le writes.
CodecStatus encodeLvglBin(const ImageView& image, ByteSink& out);
// A C file an LVGL 9 project compiles as it is: one byte array NAME_map with
// the words (low byte first) and the alpha plane after them, and the public
// const lv_image_dsc_t NAME that describes it.
CodecStatus encodeLvglC(const ImageView& image, ByteSink& out, const EncoderContext& context);
// The C identifier for an output's base name: characters that cannot stand
// in an identifier are replaced, a run of them and of underscores becoming one
// '_', none left at the end; a name that would start with a digit or '_' (a
// non-ASCII character included), or that a keyword, <stdint.h>, a POSIX type,
// a macro GNU C predefines or LVGL already uses, gets the prefix "img_"; an
// empty name gives "image".
std::string cArrayName(std::string_view baseName);

}  // namespace korvanel::platform
