// WebP through libwebp: lossy, lossless, with or without alpha. A still image
// is decoded straight into the image rows; an animation yields its first
// frame as composited on the canvas, which is what a still view of it shows.
// An extended file's ICCP and EXIF chunks are carried as its facts.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "pixels/Swizzle.h"
#include "platform/memory/Budget.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/codecs/Exif.h"
#include "platform/codecs/WebpTables.h"

namespace korvanel::platform {
namespace {

struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};
using AnimDecoder = std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete>;

struct DemuxDelete {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

// Frees the output buffer only when libwebp allocated it (never ours).
struct DecBufferFree {
  void operator()(WebPDecBuffer* buffer) const { WebPFreeDecBuffer(buffer); }
};

CodecStatus statusFromVp8(VP8StatusCode code) {
  switch (code) {
    case VP8_STATUS_UNSUPPORTED_FEATURE: setFailureCause("unsupported: a WebP feature libwebp does not decode"); break;
    case VP8_STATUS_NOT_ENOUGH_DATA: setFailureCause("WebP data ends early"); break;
    case VP8_STATUS_BITSTREAM_ERROR: setFailureCause("WebP: damaged bitstream"); break;
    case VP8_STATUS_INVALID_PARAM: setFailureCause("WebP: invalid parameters in the header"); break;
    default: break;
  }
  switch (code) {
    case VP8_STATUS_OK:
      return CodecStatus::kOk;
    case VP8_STATUS_OUT_OF_MEMORY:
      return CodecStatus::kOutOfMemory;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return CodecStatus::kUnsupported;
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return CodecStatus::kTruncated;
    default:
      return CodecStatus::kCorrupt;
  }
}

// What libwebp allocates at once for a lossless stream's prefix codes, which
// no count of pixels bounds (WebpTables.h). Walked only for an image within
// the pixel limit, whose sub-images are then small; beyond it the budget
// refuses the image itself.
std::uint64_t losslessTableBytes(FileBytes file, const WebPBitstreamFeatures& features, const Budget& budget) {
  const std::uint64_t limit = budget.maxPixels();
  if (limit != 0 && static_cast<std::uint64_t>(features.width) * static_cast<std::uint64_t>(features.height) > limit) {
    return 0;
  }
  return webpTableBytes(file, budget);
}

CodecStatus decodeStill(FileBytes file, const WebPBitstreamFeatures& features, DecodedImage& out,
                        const Budget& budget) {
  const Layout layout = features.has_alpha ? Layout::kBgra32 : Layout::kBgr24;
  // libwebp has no allocator hook: its tables are admitted before it runs,
  // so that a memory limit ends in a refusal, never in the kernel's kill.
  if (const std::uint64_t tables = losslessTableBytes(file, features, budget); tables != 0) {
    if (CodecStatus s = budget.admitImageWhenRoom(static_cast<std::uint32_t>(features.width),
                                                  static_cast<std::uint32_t>(features.height), layout, 0, tables);
        s != CodecStatus::kOk) {
      return s;
    }
  }
  const CodecStatus allocated = allocateImage(out, static_cast<std::uint32_t>(features.width),
                                              static_cast<std::uint32_t>(features.height), layout, budget);
  if (allocated != CodecStatus::kOk) return allocated;

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return CodecStatus::kUnsupported;
  config.output.colorspace = features.has_alpha ? MODE_BGRA : MODE_BGR;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(static_cast<std::size_t>(out.width) * bytesPerPixel(layout));
  config.output.u.RGBA.size = static_cast<std::size_t>(out.width) * out.height * bytesPerPixel(layout);
  const std::unique_ptr<WebPDecBuffer, DecBufferFree> release(&config.output);
  return statusFromVp8(WebPDecode(file.data(), file.size(), &config));
}

CodecStatus decodeFirstFrame(FileBytes file, const WebPBitstreamFeatures& features, DecodedImage& out,
                             const Budget& budget) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return CodecStatus::kUnsupported;
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;

  const Layout layout = features.has_alpha ? Layout::kBgra32 : Layout::kBgr24;
  // libwebp keeps two BGRA canvases of its own beside ours while it decodes:
  // the frame being drawn and the one before it; and the first frame's
  // prefix-code tables, when it is lossless.
  if (CodecStatus s = budget.admitImageWhenRoom(static_cast<std::uint32_t>(features.width),
                                                static_cast<std::uint32_t>(features.height), layout, 8,
                                                losslessTableBytes(file, features, budget));
      s != CodecStatus::kOk) {
    return s;
  }
  const CodecStatus allocated = allocateImage(out, static_cast<std::uint32_t>(features.width),
                                              static_cast<std::uint32_t>(features.height), layout, budget);
  if (allocated != CodecStatus::kOk) return allocated;

  const WebPData data{file.data(), file.size()};
  {
    // The animation decoder only says yes or no; the demuxer tells a cut
    // file from a malformed one.
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    const std::unique_ptr<WebPDemuxer, DemuxDelete> demuxer(WebPDemuxPartial(&data, &state));
    if (state == WEBP_DEMUX_PARSE_ERROR) return CodecStatus::kCorrupt;
    if (state != WEBP_DEMUX_DONE) return CodecStatus::kTruncated;
  }
  AnimDecoder decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return CodecStatus::kCorrupt;
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return CodecStatus::kCorrupt;
  if (info.canvas_width != out.width || info.canvas_height != out.height) return CodecStatus::kCorrupt;
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) {
    return CodecStatus::kCorrupt;
  }

  if (layout == Layout::kBgra32) {
    std::memcpy(out.pixels.data(), canvas, static_cast<std::size_t>(out.width) * out.height * 4);
  } else {
    for (std::uint32_t y = 0; y < out.height; ++y) {
      pixels::bgraToBgrRow(canvas + std::size_t{y} * out.width * 4, out.row(y), out.width);
    }
  }
  return CodecStatus::kOk;
}

// An extended (VP8X) file's facts, from its chunks: the first ICCP and
// EXIF, and an animation's frames. Simple files carry none.
CodecStatus readFacts(FileBytes file, FileFacts& facts, const Budget& budget) {
  const std::vector<RiffChunk> chunks = riffChunks(riffForm(file));
  if (chunks.empty() || std::strcmp(chunks[0].tag, "VP8X") != 0) return CodecStatus::kOk;
  bool profileSeen = false, exifSeen = false;
  std::uint32_t frames = 0;
  for (const RiffChunk& chunk : chunks) {
    if (std::strcmp(chunk.tag, "ICCP") == 0 && !profileSeen) {
      profileSeen = true;
      if (chunk.payload.size() > kMaxIccProfileBytes) continue;
      if (const CodecStatus s = admitProfile(chunk.payload.size(), budget); s != CodecStatus::kOk) return s;
      facts.iccProfile.assign(chunk.payload.begin(), chunk.payload.end());
    } else if (std::strcmp(chunk.tag, "EXIF") == 0 && !exifSeen) {
      exifSeen = true;
      facts.orientation = exifOrientation(chunk.payload);
    } else if (std::strcmp(chunk.tag, "ANMF") == 0) {
      ++frames;
    }
  }
  if (frames != 0) facts.frameCount = frames;
  return CodecStatus::kOk;
}

// An animation's frames as libwebp's animation decoder composes them (its
// disposal and blending), each shown until the next one's timestamp.
class WebpFrames : public FrameSource {
 public:
  static CodecStatus open(FileBytes file, std::unique_ptr<FrameSource>& source) {
    WebPBitstreamFeatures features;
    if (CodecStatus s = statusFromVp8(WebPGetFeatures(file.data(), file.size(), &features)); s != CodecStatus::kOk) {
      return s;
    }
    if (!features.has_animation) return CodecStatus::kOk;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return CodecStatus::kUnsupported;
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    auto frames = std::unique_ptr<WebpFrames>(new WebpFrames(file));
    frames->decoder_.reset(WebPAnimDecoderNew(&frames->data_, &options));
    if (!frames->decoder_) return CodecStatus::kCorrupt;
    if (!WebPAnimDecoderGetInfo(frames->decoder_.get(), &frames->info_)) return CodecStatus::kCorrupt;
    if (frames->info_.frame_count < 2) return CodecStatus::kOk;
    source = std::move(frames);
    return CodecStatus::kOk;
  }

  std::uint32_t frameCount() const override { return info_.frame_count; }

  CodecStatus next(DecodedImage& canvas, std::uint32_t& delayMs) override {
    if (canvas.pixels.empty()) {
      // libwebp keeps two BGRA canvases of its own beside ours.
      if (CodecStatus s = Budget::current().admitImageWhenRoom(info_.canvas_width, info_.canvas_height, Layout::kBgra32, 8);
          s != CodecStatus::kOk) {
        return s;
      }
      if (CodecStatus s = allocateImage(canvas, info_.canvas_width, info_.canvas_height, Layout::kBgra32);
          s != CodecStatus::kOk) {
        return s;
      }
    }
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder_.get(), &pixels, &timestamp) || pixels == nullptr) {
      return describeFailure(CodecStatus::kCorrupt, "WebP");
    }
    std::memcpy(canvas.pixels.data(), pixels, std::size_t{canvas.width} * canvas.height * 4);
    delayMs = shownDelay(timestamp > previous_ ? static_cast<std::uint64_t>(timestamp - previous_) : 0);
    previous_ = timestamp;
    return CodecStatus::kOk;
  }

 private:
  explicit WebpFrames(FileBytes file) : data_{file.data(), file.size()} {}

  WebPData data_;
  AnimDecoder decoder_;
  WebPAnimInfo info_{};
  int previous_ = 0;  // the last frame's timestamp: when it ends, in milliseconds
};

}  // namespace

CodecStatus decodeWebp(FileBytes file, DecodedImage& out, const Budget& budget) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WEBP", 4) != 0) {
    return CodecStatus::kNotThisFormat;
  }
  WebPBitstreamFeatures features;
  CodecStatus status = statusFromVp8(WebPGetFeatures(file.data(), file.size(), &features));
  if (status == CodecStatus::kOk) {
    status = features.has_animation ? decodeFirstFrame(file, features, out, budget)
                                    : decodeStill(file, features, out, budget);
  }
  if (status == CodecStatus::kOk) {
    try {
      status = readFacts(file, out.facts, budget);
    } catch (const std::bad_alloc&) {
      status = CodecStatus::kOutOfMemory;
    }
  }
  if (status != CodecStatus::kOk) out = DecodedImage{};
  return describeFailure(status, "WebP");
}

}  // namespace korvanel::platform

namespace korvanel::platform {

CodecStatus openWebpFrames(FileBytes file, std::unique_ptr<FrameSource>& source) {
  source.reset();
  return WebpFrames::open(file, source);
}

}  // namespace korvanel::platform
