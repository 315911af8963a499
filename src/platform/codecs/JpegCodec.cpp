// JPEG through the libjpeg API of libjpeg-turbo.
//
// The library reports errors by calling back; ours record a CodecStatus and
// longjmp to the setjmp in readImage, a function that owns nothing needing
// destruction. The decompressor itself belongs to a Session in the caller, so
// it is destroyed on every path after the jump has landed.
//
// Warnings are judged one by one. Extraneous bytes before a marker, a marker
// inside entropy-coded data and the like are common in files from real
// encoders and leave the image whole, so the decode goes on. The end of the
// data before the end of the image (libjpeg would pad with grey) and entropy
// codes that do not decode mean missing or garbled pixels: those fail.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
// After jpeglib.h: the arithmetic-coding messages depend on its configuration.
#include <jerror.h>

#include "platform/Codec.h"

namespace korvanel::platform {
namespace {

// Progressive files may legitimately carry a few dozen scans; a file with
// hundreds only makes the decoder redo the whole image again and again.
constexpr int kMaxScans = 500;

// Rows handed to jpeg_read_scanlines per call.
constexpr unsigned kRowBatch = 16;

struct ErrorManager {
  jpeg_error_mgr pub;  // first: libjpeg hands callbacks a pointer to it
  std::jmp_buf jump;
  CodecStatus status;
};

[[noreturn]] void failWith(j_common_ptr cinfo, CodecStatus status) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  errors->status = status;
  std::longjmp(errors->jump, 1);
}

CodecStatus statusForError(int code) {
  switch (code) {
    case JERR_OUT_OF_MEMORY:
      return CodecStatus::kOutOfMemory;
    case JERR_IMAGE_TOO_BIG:
      return CodecStatus::kTooLarge;
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
      return CodecStatus::kTruncated;
    case JERR_BAD_PRECISION:  // 12- and 16-bit samples: this build is 8-bit
    case JERR_CONVERSION_NOTIMPL:
    case JERR_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_ARITH_NOTIMPL:
    case JERR_CCIR601_NOTIMPL:
      return CodecStatus::kUnsupported;
    default:
      return CodecStatus::kCorrupt;
  }
}

void onError(j_common_ptr cinfo) { failWith(cinfo, statusForError(cinfo->err->msg_code)); }

void onMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace output
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
      failWith(cinfo, CodecStatus::kTruncated);
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
      failWith(cinfo, CodecStatus::kCorrupt);
    default:
      return;
  }
}

void onOutput(j_common_ptr) {}  // never print

void onProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    failWith(cinfo, CodecStatus::kUnsupported);
  }
}

struct Session {
  Session() {
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = onError;
    errors.pub.emit_message = onMessage;
    errors.pub.output_message = onOutput;
    errors.status = CodecStatus::kCorrupt;
    progress.progress_monitor = onProgress;
  }
  ~Session() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  jpeg_progress_mgr progress{};
  bool created = false;
};

// Four ink bytes to B, G, R. Adobe's writers store CMYK inverted (0 = full
// ink), and an APP14 Adobe marker says so; libjpeg hands the bytes over as
// stored. Each channel is (1 - ink) * (1 - black), rounded.
void cmykRowToBgr(const JSAMPLE* src, std::uint8_t* dst, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
    const unsigned flip = inverted ? 0 : 255;
    const unsigned c = src[0] ^ flip, m = src[1] ^ flip, y = src[2] ^ flip, k = src[3] ^ flip;
    dst[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
    dst[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    dst[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
  }
}

// Holds the only setjmp. Nothing here owns a resource: a longjmp lands here
// and returns the status the callback recorded.
CodecStatus readImage(Session& s, FileBytes file, DecodedImage& out) {
  if (setjmp(s.errors.jump) != 0) return s.errors.status;

  jpeg_create_decompress(&s.cinfo);
  s.created = true;
  s.cinfo.progress = &s.progress;
  jpeg_mem_src(&s.cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&s.cinfo, TRUE);

  const bool cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
  // Grey, YCbCr and RGB sources are converted by libjpeg straight to B, G, R.
  s.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  const CodecStatus allocated = allocateImage(out, s.cinfo.image_width, s.cinfo.image_height, Layout::kBgr24);
  if (allocated != CodecStatus::kOk) return allocated;

  jpeg_start_decompress(&s.cinfo);
  if (s.cinfo.output_width != out.width || s.cinfo.output_height != out.height) return CodecStatus::kCorrupt;

  if (!cmyk) {
    JSAMPROW rows[kRowBatch];
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
      const unsigned first = s.cinfo.output_scanline;
      unsigned count = 0;
      while (count < kRowBatch && first + count < out.height) {
        rows[count] = out.row(first + count);
        ++count;
      }
      if (jpeg_read_scanlines(&s.cinfo, rows, count) == 0) return CodecStatus::kCorrupt;
    }
    return CodecStatus::kOk;
  }

  // CMYK rows go through one scratch row from libjpeg's own pool, released
  // with the decompressor.
  JSAMPARRAY scratch = (*s.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s.cinfo), JPOOL_IMAGE,
                                                    s.cinfo.output_width * 4, 1);
  const bool inverted = s.cinfo.saw_Adobe_marker != FALSE;
  while (s.cinfo.output_scanline < s.cinfo.output_height) {
    const unsigned y = s.cinfo.output_scanline;
    if (jpeg_read_scanlines(&s.cinfo, scratch, 1) != 1) return CodecStatus::kCorrupt;
    cmykRowToBgr(scratch[0], out.row(y), out.width, inverted);
  }
  return CodecStatus::kOk;
}

}  // namespace

CodecStatus decodeJpeg(FileBytes file, DecodedImage& out) {
  // SOI followed by the first marker.
  if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF) return CodecStatus::kNotThisFormat;
  CodecStatus status;
  {
    Session session;
    status = readImage(session, file, out);
  }
  if (status != CodecStatus::kOk) out = DecodedImage{};
  return status;
}

}  // namespace korvanel::platform
