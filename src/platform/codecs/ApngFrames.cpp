// The frames of an animated PNG (APNG): acTL declares the animation, each
// fcTL a frame's area, delay, disposal and blending, and the frame's data is
// the image data (IDAT, when an fcTL comes before it) or its fdAT chunks.
// Each frame is decoded as a PNG of its own: the file's header with the
// frame's size, the chunks before the image data that say how to read the
// pixels (PLTE, tRNS, the colour chunks), and the frame's data as IDAT, so
// that libspng and the plain path read it as they read any PNG. The frames
// are composed as the APNG rules say: the canvas starts transparent black;
// OVER blends a frame onto it with the usual "over" of straight alpha,
// SOURCE replaces its area; after a frame is shown, BACKGROUND clears its
// area and PREVIOUS puts back what the area held before it (on the first
// frame, PREVIOUS is BACKGROUND). An image data that comes before any fcTL is
// the picture shown where animation is not, and no frame.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Cause.h"
#include "platform/codecs/PngDeflate.h"
#include "platform/formats/Codec.h"

namespace korvanel::platform {
namespace {

bool chunkIs(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

void putBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void appendChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* body, std::size_t length) {
  putBigEndian32(out, static_cast<std::uint32_t>(length));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body, body + length);
  putBigEndian32(out, chunkCrc(0, out.data() + start, length + 4));
}

struct ApngFrame {
  std::uint32_t width = 0, height = 0, x = 0, y = 0;
  std::uint32_t delayMs = 0;
  std::uint8_t dispose = 0;     // 0 none, 1 background, 2 previous
  std::uint8_t blend = 0;       // 0 source, 1 over
  std::vector<FileBytes> data;  // the zlib stream, in parts
};

// One channel of "over" with straight alpha, rounded: the source at alpha
// sa over the canvas at alpha da, the result's alpha being outA (not 0).
std::uint8_t over(unsigned source, unsigned sa, unsigned canvas, unsigned da, unsigned outA) {
  // In 255ths squared: source * sa * 255 + canvas * da * (255 - sa), over outA * 255.
  const std::uint64_t top = std::uint64_t{source} * sa * 255 + std::uint64_t{canvas} * da * (255 - sa);
  const std::uint64_t bottom = std::uint64_t{outA} * 255;
  return static_cast<std::uint8_t>((top + bottom / 2) / bottom);
}

class PngFrames : public FrameSource {
 public:
  static CodecStatus open(FileBytes file, std::unique_ptr<FrameSource>& source) {
    auto frames = std::unique_ptr<PngFrames>(new PngFrames());
    bool animated = false, dataSeen = false;
    ApngFrame* current = nullptr;
    for (std::size_t at = sizeof kPngSignature; file.size() - at >= 12;) {
      const std::uint32_t length = bigEndian32(file.data() + at);
      if (length > 0x7FFFFFFF || length > file.size() - at - 12) break;
      const std::uint8_t* type = file.data() + at + 4;
      const std::uint8_t* body = type + 4;
      at += 12 + std::size_t{length};
      if (chunkIs(type, "IEND")) break;
      if (chunkIs(type, "IHDR") && length == 13) {
        frames->header_.assign(body, body + 13);
        frames->width_ = bigEndian32(body);
        frames->height_ = bigEndian32(body + 4);
      } else if (chunkIs(type, "acTL") && !dataSeen) {
        animated = length == 8;
      } else if (chunkIs(type, "fcTL") && length == 26) {
        ApngFrame f;
        f.width = bigEndian32(body + 4);
        f.height = bigEndian32(body + 8);
        f.x = bigEndian32(body + 12);
        f.y = bigEndian32(body + 16);
        const unsigned numerator = unsigned{body[20]} << 8 | body[21];
        const unsigned denominator = unsigned{body[22]} << 8 | body[23];
        // A denominator of 0 means hundredths.
        f.delayMs = shownDelay((std::uint64_t{numerator} * 1000 + (denominator == 0 ? 100 : denominator) / 2) /
                               (denominator == 0 ? 100 : denominator));
        f.dispose = body[24];
        f.blend = body[25];
        if (f.dispose > 2 || f.blend > 1 || f.width == 0 || f.height == 0 || f.x > frames->width_ ||
            f.width > frames->width_ - f.x || f.y > frames->height_ || f.height > frames->height_ - f.y) {
          return fail("APNG: a frame's area lies outside the image");
        }
        frames->frames_.push_back(std::move(f));
        current = &frames->frames_.back();
      } else if (chunkIs(type, "IDAT")) {
        dataSeen = true;
        // The image data is a frame only when an fcTL comes before it.
        if (current != nullptr && frames->frames_.size() == 1) current->data.emplace_back(body, length);
      } else if (chunkIs(type, "fdAT") && length > 4) {
        if (current != nullptr) current->data.emplace_back(body + 4, length - 4);
      } else if (!dataSeen && !chunkIs(type, "fcTL") && !chunkIs(type, "acTL") && !chunkIs(type, "fdAT")) {
        // PLTE, tRNS, the colour chunks: how every frame's pixels are read.
        frames->before_.emplace_back(type, std::size_t{length} + 8);
      }
    }
    if (!animated || frames->header_.empty()) return CodecStatus::kOk;
    // A frame whose data the file does not hold is no frame.
    while (!frames->frames_.empty() && frames->frames_.back().data.empty()) frames->frames_.pop_back();
    for (const ApngFrame& f : frames->frames_) {
      if (f.data.empty()) return fail("APNG: a frame has no image data");
    }
    if (frames->frames_.size() < 2) return CodecStatus::kOk;
    source = std::move(frames);
    return CodecStatus::kOk;
  }

  std::uint32_t frameCount() const override { return static_cast<std::uint32_t>(frames_.size()); }

  CodecStatus next(DecodedImage& canvas, std::uint32_t& delayMs) override {
    if (index_ >= frames_.size()) return CodecStatus::kCorrupt;
    if (index_ == 0) {
      if (CodecStatus s = allocateImage(canvas, width_, height_, Layout::kBgra32, true); s != CodecStatus::kOk) {
        return s;
      }
    } else {
      // What the frame before asked for once it had been shown.
      const ApngFrame& before = frames_[index_ - 1];
      if (before.dispose == 1 || (before.dispose == 2 && index_ == 1)) {
        for (std::uint32_t r = 0; r < before.height; ++r) {
          std::memset(canvas.row(before.y + r) + std::size_t{before.x} * 4, 0, std::size_t{before.width} * 4);
        }
      } else if (before.dispose == 2) {
        for (std::uint32_t r = 0; r < before.height; ++r) {
          std::memcpy(canvas.row(before.y + r) + std::size_t{before.x} * 4,
                      covered_.data() + std::size_t{r} * before.width * 4, std::size_t{before.width} * 4);
        }
      }
    }
    const ApngFrame& f = frames_[index_];
    DecodedImage picture;
    if (CodecStatus s = decodeFrame(f, picture); s != CodecStatus::kOk) return s;
    if (f.dispose == 2 && index_ > 0) {
      covered_.resize(std::size_t{f.width} * f.height * 4);
      for (std::uint32_t r = 0; r < f.height; ++r) {
        std::memcpy(covered_.data() + std::size_t{r} * f.width * 4, canvas.row(f.y + r) + std::size_t{f.x} * 4,
                    std::size_t{f.width} * 4);
      }
    }
    const unsigned bpp = bytesPerPixel(picture.layout);
    for (std::uint32_t r = 0; r < f.height; ++r) {
      const std::uint8_t* in = picture.row(r);
      std::uint8_t* out = canvas.row(f.y + r) + std::size_t{f.x} * 4;
      for (std::uint32_t x = 0; x < f.width; ++x, in += bpp, out += 4) {
        const unsigned sa = bpp == 4 ? in[3] : 255;
        if (f.blend == 0 || sa == 255 || out[3] == 0) {
          // SOURCE, or nothing under it to blend with.
          if (f.blend == 1 && sa == 0) continue;
          out[0] = in[0];
          out[1] = in[1];
          out[2] = in[2];
          out[3] = static_cast<std::uint8_t>(sa);
          continue;
        }
        if (sa == 0) continue;
        const unsigned da = out[3];
        const unsigned outA = sa + (da * (255 - sa) + 127) / 255;
        for (int c = 0; c < 3; ++c) out[c] = over(in[c], sa, out[c], da, outA);
        out[3] = static_cast<std::uint8_t>(outA);
      }
    }
    delayMs = f.delayMs;
    ++index_;
    return CodecStatus::kOk;
  }

 private:
  static CodecStatus fail(const char* cause) {
    setFailureCause(cause);
    return CodecStatus::kCorrupt;
  }

  // The frame as a PNG of its own, decoded.
  CodecStatus decodeFrame(const ApngFrame& f, DecodedImage& picture) const {
    std::vector<std::uint8_t> png(kPngSignature, kPngSignature + sizeof kPngSignature);
    std::vector<std::uint8_t> header = header_;
    for (int i = 0; i < 4; ++i) {
      header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(f.width >> (24 - 8 * i));
      header[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(f.height >> (24 - 8 * i));
    }
    appendChunk(png, "IHDR", header.data(), header.size());
    for (const FileBytes chunk : before_) {
      appendChunk(png, reinterpret_cast<const char*>(chunk.data()), chunk.data() + 4, chunk.size() - 8);
    }
    for (const FileBytes part : f.data) appendChunk(png, "IDAT", part.data(), part.size());
    appendChunk(png, "IEND", nullptr, 0);
    const CodecStatus status = decodePng(FileBytes(png.data(), png.size()), picture);
    if (status != CodecStatus::kOk) return describeFailure(status, "APNG");
    if (picture.width != f.width || picture.height != f.height) return fail("APNG: a frame's size is not its own");
    return CodecStatus::kOk;
  }

  std::vector<std::uint8_t> header_;  // IHDR's body
  std::uint32_t width_ = 0, height_ = 0;
  std::vector<FileBytes> before_;  // whole chunks but their length: type, body, CRC
  std::vector<ApngFrame> frames_;
  std::size_t index_ = 0;              // the next frame to draw
  std::vector<std::uint8_t> covered_;  // what a frame to be restored from covered
};

}  // namespace

CodecStatus openPngFrames(FileBytes file, std::unique_ptr<FrameSource>& source) {
  source.reset();
  if (file.size() < sizeof kPngSignature || std::memcmp(file.data(), kPngSignature, sizeof kPngSignature) != 0) {
    return CodecStatus::kNotThisFormat;
  }
  return PngFrames::open(file, source);
}

}  // namespace korvanel::platform
