// JPEG through the libjpeg API of libjpeg-turbo.
//
// The library reports errors by calling back; ours record a CodecStatus and
// longjmp to the setjmp in readImage, a function that owns nothing needing
// destruction. The decompressor itself belongs to a Session in the caller, so
// it is destroyed on every path after the jump has landed.
//
// Warnings are judged one by one. Extraneous bytes before a marker and the
// like are common in files from real encoders and leave the image whole, so
// the decode goes on. Entropy-coded data that stops short of what the image
// needs (libjpeg would pad it with zeros) or does not decode means missing or
// garbled pixels: those fail. A file whose data is complete but that lacks
// its final EOI marker decodes: a baseline file once its last row is decoded,
// a progressive one when its scans leave no coefficient bit undefined.
//
// The header's APP1 (Exif) and APP2 (ICC profile) segments are read for the
// file's facts where they lie in the file; the pixels stay as stored.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>

#include <jpeglib.h>
// After jpeglib.h: the arithmetic-coding messages depend on its configuration.
#include <jerror.h>

#include "platform/memory/Budget.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/codecs/Exif.h"
#include "platform/colour/Colour.h"

namespace korvanel::platform {
namespace {

// Progressive files may legitimately carry a few dozen scans; a file with
// hundreds only makes the decoder redo the whole image again and again.
constexpr int kMaxScans = 500;
// Each scan costs a pass over the blocks of its components. Encoders' scripts
// come to some 5 passes over every block of the image (libjpeg's own: 4.7 for
// full-resolution colour, 5.3 for 4:2:0); a file is allowed three times that,
// and any small image its 500 scans.
constexpr std::uint64_t kWholeImagePasses = 16;
constexpr std::uint64_t kSmallImageBlocks = 4096;

// Rows handed to jpeg_read_scanlines per call.
constexpr unsigned kRowBatch = 16;

struct ErrorManager {
  jpeg_error_mgr pub;  // first: libjpeg hands callbacks a pointer to it
  std::jmp_buf jump;
  CodecStatus status;
};

// The file in memory, like jpeg_mem_src, except that running out of data is
// recorded instead of warned about: libjpeg reads ahead, so the end is also
// reached by a complete file without EOI. Whether data was really missing
// shows in what the decoder does next.
struct MemorySource {
  jpeg_source_mgr pub;  // first: libjpeg hands callbacks a pointer to it
  bool reachedEnd;
  // Where the header's APP1 and APP2 segments lie in the file (noteSegment).
  std::span<const std::uint8_t> exif;  // the first Exif APP1, from its TIFF header on
  // An ICC profile's APP2 parts by sequence number (1-255), as many as the
  // first part says, and whether the parts contradict one another.
  std::span<const std::uint8_t> iccParts[256];
  unsigned iccPartCount;
  bool iccBroken;
};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
  static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
  auto* source = reinterpret_cast<MemorySource*>(cinfo->src);
  source->reachedEnd = true;
  source->pub.next_input_byte = kEndOfImage;
  source->pub.bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
  auto* source = reinterpret_cast<MemorySource*>(cinfo->src);
  if (count <= 0) return;
  while (count > static_cast<long>(source->pub.bytes_in_buffer)) {
    count -= static_cast<long>(source->pub.bytes_in_buffer);
    fillInput(cinfo);
  }
  source->pub.next_input_byte += count;
  source->pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

constexpr char kExifSignature[] = "Exif\0";                   // and its terminating zero
constexpr char kIccSignature[] = "ICC_PROFILE";               // and its terminating zero
constexpr std::size_t kIccHeader = sizeof kIccSignature + 2;  // then the sequence number and the count

// An APP2 part of an ICC profile, judged as jpeg_read_icc_profile judges
// them: every part names the same count, each number from 1 to it once.
void noteIccPart(MemorySource& source, std::span<const std::uint8_t> body) {
  if (body.size() < kIccHeader || std::memcmp(body.data(), kIccSignature, sizeof kIccSignature) != 0) return;
  const unsigned sequence = body[kIccHeader - 2], count = body[kIccHeader - 1];
  if (source.iccPartCount == 0) source.iccPartCount = count;
  if (count == 0 || count != source.iccPartCount || sequence == 0 || sequence > count ||
      source.iccParts[sequence].data() != nullptr) {
    source.iccBroken = true;
    return;
  }
  source.iccParts[sequence] = body.subspan(kIccHeader);
}

// APP1 and APP2, read in place of libjpeg's passing them over: a segment
// wholly in the file is noted where it lies (nothing is copied, so no number
// of them costs memory), then passed over exactly as libjpeg's own
// skip_variable would, so that the image decodes as before.
boolean noteSegment(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<MemorySource*>(cinfo->src);
  jpeg_source_mgr& pub = source->pub;
  long length = 0;
  for (int i = 0; i < 2; ++i) {
    if (pub.bytes_in_buffer == 0) (*pub.fill_input_buffer)(cinfo);
    length = length << 8 | *pub.next_input_byte++;
    --pub.bytes_in_buffer;
  }
  length -= 2;
  if (length <= 0) return TRUE;
  if (!source->reachedEnd && static_cast<unsigned long>(length) <= pub.bytes_in_buffer) {
    const std::span<const std::uint8_t> body(pub.next_input_byte, static_cast<std::size_t>(length));
    if (cinfo->unread_marker == JPEG_APP0 + 1) {
      if (source->exif.empty() && body.size() > sizeof kExifSignature &&
          std::memcmp(body.data(), kExifSignature, sizeof kExifSignature) == 0) {
        source->exif = body.subspan(sizeof kExifSignature);
      }
    } else {
      noteIccPart(*source, body);
    }
  }
  (*pub.skip_input_data)(cinfo, length);
  return TRUE;
}

// The facts the header's segments state. The profile is left out when its
// parts contradict one another or one is missing, or when it is too large.
CodecStatus factsOf(const MemorySource& source, FileFacts& facts, const Budget& budget) {
  facts.orientation = exifOrientation(source.exif);
  if (source.iccBroken || source.iccPartCount == 0) return CodecStatus::kOk;
  std::size_t total = 0;
  for (unsigned i = 1; i <= source.iccPartCount; ++i) {
    if (source.iccParts[i].data() == nullptr) return CodecStatus::kOk;
    total += source.iccParts[i].size();
  }
  if (total == 0 || total > kMaxIccProfileBytes) return CodecStatus::kOk;
  if (const CodecStatus admitted = admitProfile(total, budget); admitted != CodecStatus::kOk) return admitted;
  try {
    facts.iccProfile.reserve(total);
  } catch (const std::bad_alloc&) {
    return CodecStatus::kOutOfMemory;
  }
  for (unsigned i = 1; i <= source.iccPartCount; ++i) {
    facts.iccProfile.insert(facts.iccProfile.end(), source.iccParts[i].begin(), source.iccParts[i].end());
  }
  return CodecStatus::kOk;
}

bool dataRanOut(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return false;
  const auto* source = reinterpret_cast<const MemorySource*>(reinterpret_cast<j_decompress_ptr>(cinfo)->src);
  return source != nullptr && source->reachedEnd;
}

// The cause in libjpeg's own words where they are good. Only a char buffer
// here: the longjmp that follows skips every destructor.
void noteCause(j_common_ptr cinfo, CodecStatus status) {
  char text[JMSG_LENGTH_MAX + 16];
  if (status == CodecStatus::kTruncated) {
    setFailureCause("JPEG data ends early");
  } else if (status == CodecStatus::kOutOfMemory) {
    return;  // the platform's own words
  } else if (cinfo->err->msg_code == JERR_BAD_PRECISION) {
    std::snprintf(text, sizeof text, "unsupported: %d-bit JPEG", cinfo->err->msg_parm.i[0]);
    setFailureCause(text);
  } else {
    char message[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, message);
    std::snprintf(text, sizeof text, "%s%s", status == CodecStatus::kUnsupported ? "unsupported: " : "JPEG: ", message);
    setFailureCause(text);
  }
}

[[noreturn]] void failWith(j_common_ptr cinfo, CodecStatus status, const char* cause = nullptr) {
  // Broken structure after the data ran out is the cut, not bad data.
  if (status == CodecStatus::kCorrupt && dataRanOut(cinfo)) status = CodecStatus::kTruncated;
  if (cause != nullptr) {
    setFailureCause(cause);
  } else {
    noteCause(cinfo, status);
  }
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
    case JWRN_HIT_MARKER:  // the data segment ended before its last block
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    // A scan that refines bits not yet sent, or sends bits again: libjpeg
    // would go on (and a file could repeat a scan hundreds of times).
    case JWRN_BOGUS_PROGRESSION:
      failWith(cinfo, CodecStatus::kCorrupt);
    default:
      return;
  }
}

void onOutput(j_common_ptr) {}  // never print

// The progress monitor, told of every scan as it starts.
struct ScanCounter {
  jpeg_progress_mgr pub;  // first: libjpeg hands callbacks a pointer to it
  int scan;
  std::uint64_t blocks;  // visited by the scans so far
};

std::uint64_t blocksOf(const jpeg_component_info& component) {
  return std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
}

void onProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* counter = reinterpret_cast<ScanCounter*>(d->progress);
  if (d->input_scan_number == counter->scan) return;
  counter->scan = d->input_scan_number;
  if (counter->scan > kMaxScans) {
    failWith(cinfo, CodecStatus::kUnsupported, "unsupported: JPEG with more than 500 scans");
  }
  std::uint64_t image = 0;
  for (int c = 0; c < d->num_components; ++c) image += blocksOf(d->comp_info[c]);
  for (int c = 0; c < d->comps_in_scan; ++c) counter->blocks += blocksOf(*d->cur_comp_info[c]);
  if (counter->blocks > std::max(image, kSmallImageBlocks) * kWholeImagePasses) {
    failWith(cinfo, CodecStatus::kUnsupported, "unsupported: JPEG whose scans pass over the image more than 16 times");
  }
}

struct Session {
  Session() {
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = onError;
    errors.pub.emit_message = onMessage;
    errors.pub.output_message = onOutput;
    errors.status = CodecStatus::kCorrupt;
    progress.pub.progress_monitor = onProgress;
    source.pub.init_source = initSource;
    source.pub.fill_input_buffer = fillInput;
    source.pub.skip_input_data = skipInput;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = termSource;
  }
  ~Session() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  ScanCounter progress{};
  MemorySource source{};
  bool created = false;
  // A CMYK file's inks through its profile, when the caller converts colours.
  ColourConversion inks;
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

// Through the file's profile when the session converts its inks, otherwise
// by the plain formula.
void inksToBgr(const Session& s, const JSAMPLE* src, std::uint8_t* dst, std::uint32_t width, bool inverted) {
  if (s.inks.active()) {
    s.inks.convert(src, dst, width);
  } else {
    cmykRowToBgr(src, dst, width, inverted);
  }
}

// After the last row of a single-scan file. Huffman decoding warns when a
// block needs data past the end, but arithmetic decoding reads zeros past a
// marker by design, so for it running out of data is the only sign of a cut.
CodecStatus endOfSequentialData(const Session& s) {
  if (!s.cinfo.arith_code || !s.source.reachedEnd) return CodecStatus::kOk;
  setFailureCause("JPEG data ends early");
  return CodecStatus::kTruncated;
}

// Whether the progressive scans read so far gave every coefficient of every
// component all its bits (libjpeg's coef_bits: -1 for none yet, else the
// lowest bit position still to come).
bool everyCoefficientComplete(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.progressive_mode || cinfo.coef_bits == nullptr) return false;
  for (int c = 0; c < cinfo.num_components; ++c) {
    for (int k = 0; k < DCTSIZE2; ++k) {
      if (cinfo.coef_bits[c][k] != 0) return false;
    }
  }
  return true;
}

// Holds the only setjmp. Nothing here owns a resource: a longjmp lands here
// and returns the status the callback recorded. With a sink, the rows go to
// it a batch at a time through a few rows from libjpeg's own pool, and out
// stays empty.
CodecStatus readImage(Session& s, FileBytes file, DecodedImage& out, RowSink* sink, const ColourTarget* colours,
                      const Budget& budget) {
  if (setjmp(s.errors.jump) != 0) return s.errors.status;

  jpeg_create_decompress(&s.cinfo);
  s.created = true;
  s.cinfo.progress = &s.progress.pub;
  s.source.pub.next_input_byte = file.data();
  s.source.pub.bytes_in_buffer = file.size();
  s.cinfo.src = &s.source.pub;
  jpeg_set_marker_processor(&s.cinfo, JPEG_APP0 + 1, noteSegment);
  jpeg_set_marker_processor(&s.cinfo, JPEG_APP0 + 2, noteSegment);
  jpeg_read_header(&s.cinfo, TRUE);
  if (const CodecStatus noted = factsOf(s.source, out.facts, budget); noted != CodecStatus::kOk) return noted;

  const bool cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
  out.facts.colours = cmyk                                        ? StoredColours::kCmyk
                      : s.cinfo.jpeg_color_space == JCS_GRAYSCALE ? StoredColours::kGrey
                                                                  : StoredColours::kRgb;
  const bool inverted = s.cinfo.saw_Adobe_marker != FALSE;
  if (cmyk && colours != nullptr) {
    const CodecStatus prepared = ColourConversion::forInks(*colours, out.facts, inverted, s.inks);
    if (prepared != CodecStatus::kOk) return prepared;
  }
  // Grey, YCbCr and RGB sources are converted by libjpeg straight to B, G, R.
  s.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  if (sink == nullptr) {
    const CodecStatus allocated = allocateImage(out, s.cinfo.image_width, s.cinfo.image_height, Layout::kBgr24, budget);
    if (allocated != CodecStatus::kOk) return allocated;
  } else {
    // A multi-scan file is held by libjpeg as whole coefficients (two bytes
    // each, up to three per pixel) until its last scan: that is asked of the
    // budget like a decoded image. Rows of a single-scan file are never held.
    if (jpeg_has_multiple_scans(&s.cinfo)) {
      const CodecStatus admitted =
          budget.admitImageWhenRoom(s.cinfo.image_width, s.cinfo.image_height, Layout::kBgr24, 6);
      if (admitted != CodecStatus::kOk) return admitted;
    }
    // Held while the rows go: the batch below (CMYK rows beside their
    // conversion), and libjpeg's own rows of
    // samples, up to two row groups of max_v_samp_factor blocks per component
    // (the context fancy upsampling reads around the group it works on), at
    // most the image's width each.
    const std::uint64_t width = s.cinfo.image_width;
    const std::uint64_t libraryRows = std::uint64_t{2} * static_cast<unsigned>(std::max(s.cinfo.max_v_samp_factor, 1)) *
                                      DCTSIZE * static_cast<unsigned>(std::max(s.cinfo.num_components, 1));
    sink->decoderHolds(kRowBatch + libraryRows, kRowBatch * width * (cmyk ? 7 : 3) + libraryRows * width);
    if (const CodecStatus begun = sink->begin(s.cinfo.image_width, s.cinfo.image_height, Layout::kBgr24, out.facts);
        begun != CodecStatus::kOk) {
      return begun;
    }
    out.width = s.cinfo.image_width;
    out.height = s.cinfo.image_height;
  }

  jpeg_start_decompress(&s.cinfo);
  if (s.cinfo.output_width != out.width || s.cinfo.output_height != out.height) {
    setFailureCause("JPEG: output size differs from the declared size");
    return CodecStatus::kCorrupt;
  }
  // A multi-scan file has been read whole by now. A scan cut inside its data
  // has already failed (the Huffman decoder warned). Running out of data
  // between scans leaves the file without its EOI: it is whole only if the
  // scans read define every coefficient of every component to its last bit.
  // Arithmetic decoding reads zeros past a cut without a warning, and a
  // sequential multi-scan file keeps no such record: both count as cut.
  if (jpeg_has_multiple_scans(&s.cinfo) && s.source.reachedEnd &&
      (s.cinfo.arith_code || !everyCoefficientComplete(s.cinfo))) {
    setFailureCause("JPEG data ends early: scans are missing");
    return CodecStatus::kTruncated;
  }

  if (sink != nullptr) {
    // CMYK rows are read into the first 4 * width bytes and converted behind them.
    const std::size_t inks = cmyk ? std::size_t{s.cinfo.output_width} * 4 : 0;
    JSAMPARRAY batch = (*s.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s.cinfo), JPOOL_IMAGE,
                                                    static_cast<JDIMENSION>(inks + std::size_t{out.width} * 3),
                                                    kRowBatch);
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
      const unsigned count = jpeg_read_scanlines(&s.cinfo, batch, kRowBatch);
      if (count == 0) return CodecStatus::kCorrupt;  // suspension: never here
      for (unsigned i = 0; i < count; ++i) {
        if (cmyk) inksToBgr(s, batch[i], batch[i] + inks, out.width, inverted);
        if (const CodecStatus taken = sink->row(batch[i] + inks); taken != CodecStatus::kOk) return taken;
      }
    }
    return endOfSequentialData(s);
  }

  if (!cmyk) {
    JSAMPROW rows[kRowBatch];
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
      const unsigned first = s.cinfo.output_scanline;
      unsigned count = 0;
      while (count < kRowBatch && first + count < out.height) {
        rows[count] = out.row(first + count);
        ++count;
      }
      if (jpeg_read_scanlines(&s.cinfo, rows, count) == 0) return CodecStatus::kCorrupt;  // suspension: never here
    }
    return endOfSequentialData(s);
  }

  // CMYK rows go through one scratch row from libjpeg's own pool, released
  // with the decompressor.
  JSAMPARRAY scratch = (*s.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s.cinfo), JPOOL_IMAGE,
                                                    s.cinfo.output_width * 4, 1);
  while (s.cinfo.output_scanline < s.cinfo.output_height) {
    const unsigned y = s.cinfo.output_scanline;
    if (jpeg_read_scanlines(&s.cinfo, scratch, 1) != 1) return CodecStatus::kCorrupt;
    inksToBgr(s, scratch[0], out.row(y), out.width, inverted);
  }
  return endOfSequentialData(s);
}

}  // namespace

namespace {

CodecStatus decodeWhole(FileBytes file, DecodedImage& out, const ColourTarget* colours, const Budget& budget) {
  // SOI followed by the first marker.
  if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF) return CodecStatus::kNotThisFormat;
  CodecStatus status;
  {
    Session session;
    status = readImage(session, file, out, nullptr, colours, budget);
  }
  if (status != CodecStatus::kOk) out = DecodedImage{};
  return status;
}

CodecStatus decodeRows(FileBytes file, RowSink& sink, const ColourTarget* colours, const Budget& budget) {
  if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF) return CodecStatus::kNotThisFormat;
  Session session;
  DecodedImage size;  // carries the size and the facts only
  return readImage(session, file, size, &sink, colours, budget);
}

}  // namespace

CodecStatus decodeJpeg(FileBytes file, DecodedImage& out, const Budget& budget) {
  return decodeWhole(file, out, nullptr, budget);
}

CodecStatus decodeJpegRows(FileBytes file, RowSink& sink, const Budget& budget) {
  return decodeRows(file, sink, nullptr, budget);
}

CodecStatus decodeJpegInColours(FileBytes file, DecodedImage& out, const ColourTarget& colours, const Budget& budget) {
  return decodeWhole(file, out, &colours, budget);
}

CodecStatus decodeJpegRowsInColours(FileBytes file, RowSink& sink, const ColourTarget& colours, const Budget& budget) {
  return decodeRows(file, sink, &colours, budget);
}

}  // namespace korvanel::platform
