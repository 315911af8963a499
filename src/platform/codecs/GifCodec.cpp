// GIF decoding: giflib walks the records, the LZW data of each image block is
// decoded here. The result is the first frame on the logical screen:
// - a frame begins at a Graphics Control Extension; every image block up to
//   the next one belongs to it, each drawn over the last with its own colour
//   map (tiled pictures, the many-palette "true colour" trick). A file that
//   calls itself an animation (NETSCAPE2.0 looping extension) and has no
//   Graphics Control Extension at all shows one block per frame;
// - blocks are clipped to the screen; a screen of zero size takes the first
//   block's size and origin;
// - screen pixels that no block covers are transparent black, and so are the
//   pixels of a block whose data ends early or that has no area: the file is
//   not refused for them. A file cut inside an image block is;
// - the transparent index of the frame's Graphics Control Extension applies
//   to its first block: alpha 0 there, the index's palette colour kept;
// - the result is kBgr24 when the first block covers the whole screen with
//   opaque pixels, kBgra32 otherwise;
// - an index beyond the colour map is black; a block without any colour map
//   shows its indexes as grey levels.
// LZW: the full 12-bit code space, and a full table that goes on without a
// clear code (the "deferred clear" some encoders write) keeps its entries.
// Nothing is allocated from a block's declared size, and decoding stops once
// the block's last row on the screen is drawn.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "platform/Cause.h"
#include "platform/Codec.h"

namespace korvanel::platform {
namespace {

struct MemoryReader {
  FileBytes file;
  std::size_t position = 0;
  bool shortRead = false;  // giflib asked for bytes beyond the end
};

int readFromMemory(GifFileType* gif, GifByteType* buffer, int size) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  if (size <= 0) return 0;
  const std::size_t left = reader->file.size() - reader->position;
  const std::size_t count = std::min(left, static_cast<std::size_t>(size));
  if (count < static_cast<std::size_t>(size)) reader->shortRead = true;
  std::memcpy(buffer, reader->file.data() + reader->position, count);
  reader->position += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

CodecStatus fail(CodecStatus status, const char* cause) {
  setFailureCause(cause);
  return status;
}

// giflib reports a short read and a refused header field alike (and DGifOpen
// folds every screen-descriptor failure into one code), so whether the file
// ran out decides truncation.
CodecStatus statusOf(int gifError, const MemoryReader& reader) {
  if (gifError == D_GIF_ERR_NOT_ENOUGH_MEM) return CodecStatus::kOutOfMemory;
  if (reader.shortRead) return fail(CodecStatus::kTruncated, "GIF data ends early");
  const char* text = GifErrorString(gifError);
  const std::string cause = std::string("GIF: ") + (text != nullptr ? text : "damaged data");
  setFailureCause(cause);
  return gifError == D_GIF_ERR_NOT_GIF_FILE ? CodecStatus::kNotThisFormat : CodecStatus::kCorrupt;
}

CodecStatus failureOf(const GifFileType* gif) {
  return statusOf(gif->Error, *static_cast<const MemoryReader*>(gif->UserData));
}

struct Colour {
  std::uint8_t b = 0, g = 0, r = 0;
};

// The 256 colours an index can name; entries beyond the map stay black.
std::array<Colour, 256> paletteOf(const ColorMapObject* map) {
  std::array<Colour, 256> palette{};
  if (map == nullptr || map->Colors == nullptr) {
    for (unsigned i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      palette[i] = {v, v, v};
    }
    return palette;
  }
  const int count = std::clamp(map->ColorCount, 0, 256);
  for (int i = 0; i < count; ++i) {
    const GifColorType& c = map->Colors[i];
    palette[static_cast<std::size_t>(i)] = {c.Blue, c.Green, c.Red};
  }
  return palette;
}

// What an extension record tells the frame.
struct ExtensionFacts {
  bool graphicControl = false;
  int transparentIndex = -1;  // of a Graphics Control Extension
  bool looping = false;       // NETSCAPE2.0 / ANIMEXTS1.0 application extension
};

// Reads the extension at the reader's position. A Graphics Control Extension
// too short to hold a transparent index counts as one without.
CodecStatus readExtension(GifFileType* gif, ExtensionFacts& facts) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return failureOf(gif);
  if (code == GRAPHICS_EXT_FUNC_CODE) {
    facts.graphicControl = true;
    // block[0] is the sub-block's length; then packed flags, delay (2), index.
    facts.transparentIndex = block != nullptr && block[0] >= 4 && (block[1] & 0x01) ? block[4] : -1;
  } else if (code == APPLICATION_EXT_FUNC_CODE && block != nullptr && block[0] == 11) {
    facts.looping = std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0;
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return failureOf(gif);
  }
  return CodecStatus::kOk;
}

// Whether a Graphics Control Extension comes anywhere in the records from
// `at` on (the introducer of a record). Walks the structure without decoding.
bool graphicControlFollows(FileBytes file, std::size_t at) {
  const std::size_t size = file.size();
  auto skipSubBlocks = [&](std::size_t& p) {
    while (p < size) {
      const std::size_t length = file[p++];
      if (length == 0) return;
      p += length;
    }
  };
  while (at < size) {
    const std::uint8_t introducer = file[at++];
    if (introducer == 0x21) {
      if (at >= size) return false;
      if (file[at++] == GRAPHICS_EXT_FUNC_CODE) return true;
      skipSubBlocks(at);
    } else if (introducer == 0x2C) {
      if (at + 9 > size) return false;
      const std::uint8_t packed = file[at + 8];
      at += 9;
      if (packed & 0x80) at += std::size_t{3} << ((packed & 7) + 1);
      ++at;  // LZW minimum code size
      skipSubBlocks(at);
    } else {
      return false;  // trailer or garbage
    }
  }
  return false;
}

// LZW as GIF uses it: codes of 3 to 12 bits, least significant bit first.
class LzwDecoder {
 public:
  enum class Result { kMore, kEnd, kBadCode, kSinkDone };

  explicit LzwDecoder(unsigned minCodeSize) : minCodeSize_(minCodeSize), clear_(1u << minCodeSize) { restart(); }

  // Sink::put(pixels, count) takes decoded indexes and returns false once it
  // wants no more.
  template <typename Sink>
  Result feed(const std::uint8_t* data, std::size_t size, Sink& sink) {
    for (std::size_t i = 0; i < size; ++i) {
      bits_ |= std::uint32_t{data[i]} << bitCount_;
      bitCount_ += 8;
      while (bitCount_ >= codeSize_) {
        const unsigned code = bits_ & ((1u << codeSize_) - 1u);
        bits_ >>= codeSize_;
        bitCount_ -= codeSize_;
        if (const Result r = step(code, sink); r != Result::kMore) return r;
      }
    }
    return Result::kMore;
  }

 private:
  static constexpr unsigned kCodes = 4096;

  void restart() {
    codeSize_ = minCodeSize_ + 1;
    next_ = clear_ + 2;
    previous_ = -1;
  }

  template <typename Sink>
  Result step(unsigned code, Sink& sink) {
    if (code == clear_) {
      restart();
      return Result::kMore;
    }
    if (code == clear_ + 1) return Result::kEnd;
    std::size_t top = stack_.size();
    if (previous_ < 0) {
      // The first code after a clear names a single index.
      if (code > clear_) return Result::kBadCode;
      first_ = static_cast<std::uint8_t>(code);
      stack_[--top] = first_;
    } else {
      if (code > next_ || (code == next_ && next_ >= kCodes)) return Result::kBadCode;
      unsigned c = code;
      if (code == next_) {  // the string just being defined: previous + its first index
        stack_[--top] = first_;
        c = static_cast<unsigned>(previous_);
      }
      // Every entry's prefix is an older entry, so the chain ends.
      while (c > clear_) {
        stack_[--top] = suffix_[c];
        c = prefix_[c];
      }
      first_ = static_cast<std::uint8_t>(c);
      stack_[--top] = first_;
      // A full table takes no more entries until the next clear code.
      if (next_ < kCodes) {
        prefix_[next_] = static_cast<std::uint16_t>(previous_);
        suffix_[next_] = first_;
        ++next_;
      }
    }
    previous_ = static_cast<int>(code);
    if (next_ >= (1u << codeSize_) && codeSize_ < 12) ++codeSize_;
    return sink.put(stack_.data() + top, stack_.size() - top) ? Result::kMore : Result::kSinkDone;
  }

  const unsigned minCodeSize_;
  const unsigned clear_;
  unsigned codeSize_ = 0;
  unsigned next_ = 0;
  int previous_ = -1;
  std::uint8_t first_ = 0;
  std::uint32_t bits_ = 0;
  unsigned bitCount_ = 0;
  std::array<std::uint16_t, kCodes> prefix_{};
  std::array<std::uint8_t, kCodes> suffix_{};
  std::array<std::uint8_t, kCodes + 1> stack_{};
};

// Draws one image block's indexes, line by line, onto the screen.
class BlockPainter {
 public:
  BlockPainter(DecodedImage& image, std::uint8_t* line, std::int64_t left, std::int64_t top, int width, int height,
               bool interlaced, const std::array<Colour, 256>& palette, int transparentIndex)
      : image_(image),
        line_(line),
        left_(left),
        top_(top),
        width_(width),
        height_(height),
        interlaced_(interlaced),
        palette_(palette),
        transparentIndex_(transparentIndex) {
    const std::int64_t firstRow = std::max<std::int64_t>(0, -top);
    const std::int64_t endRow = std::min<std::int64_t>(height, std::int64_t{image.height} - top);
    visibleRows_ = width > 0 && endRow > firstRow ? endRow - firstRow : 0;
    if (interlaced_) row_ = 0;
  }

  bool done() const { return drawn_ == visibleRows_; }

  // Draws what arrived of a line the data stopped in.
  void finish() {
    if (x_ == 0 || done()) return;
    const std::int64_t y = top_ + row_;
    if (y >= 0 && y < image_.height) drawLine(image_.row(static_cast<std::uint32_t>(y)), x_);
  }

  bool put(const std::uint8_t* indexes, std::size_t count) {
    while (count > 0) {
      const std::size_t take = std::min<std::size_t>(count, static_cast<std::size_t>(width_ - x_));
      std::memcpy(line_ + x_, indexes, take);
      x_ += static_cast<int>(take);
      indexes += take;
      count -= take;
      if (x_ == width_) {
        finishLine();
        if (done()) return false;
      }
    }
    return true;
  }

 private:
  void finishLine() {
    x_ = 0;
    const std::int64_t y = top_ + row_;
    if (y >= 0 && y < image_.height) {
      drawLine(image_.row(static_cast<std::uint32_t>(y)), width_);
      ++drawn_;
    }
    // Interlaced: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    static constexpr int kStart[] = {0, 4, 2, 1, 0};
    static constexpr int kStep[] = {8, 8, 4, 2, 1};
    row_ += interlaced_ ? kStep[pass_] : 1;
    while (interlaced_ && row_ >= height_ && pass_ < 3) row_ = kStart[++pass_];
  }

  void drawLine(std::uint8_t* p, int count) {
    const unsigned bpp = bytesPerPixel(image_.layout);
    const bool alpha = bpp == 4;
    const std::int64_t from = std::max<std::int64_t>(0, -left_);
    const std::int64_t to = std::min<std::int64_t>(count, std::int64_t{image_.width} - left_);
    p += static_cast<std::size_t>(left_ + from) * bpp;
    for (std::int64_t x = from; x < to; ++x, p += bpp) {
      const std::uint8_t index = line_[x];
      const Colour& c = palette_[index];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      if (alpha) p[3] = index == transparentIndex_ ? 0 : 255;
    }
  }

  DecodedImage& image_;
  std::uint8_t* line_;
  const std::int64_t left_, top_;
  const int width_, height_;
  const bool interlaced_;
  const std::array<Colour, 256>& palette_;
  const int transparentIndex_;
  std::int64_t visibleRows_ = 0;
  std::int64_t drawn_ = 0;
  int x_ = 0;
  int row_ = 0;
  int pass_ = 0;
};

// Draws the first frame. `withAlpha` forces kBgra32; `needsAlpha` tells the
// caller that a kBgr24 attempt found the first block short of the screen.
CodecStatus decodeFrame(FileBytes file, DecodedImage& out, bool withAlpha, bool& needsAlpha) {
  MemoryReader reader{file};
  int error = 0;
  GifHandle gif(DGifOpen(&reader, readFromMemory, &error));
  if (!gif) {
    const CodecStatus status = statusOf(error, reader);
    // The signature was there, so a refusal at the stamp is damage, not another format.
    return status == CodecStatus::kNotThisFormat ? CodecStatus::kCorrupt : status;
  }

  DecodedImage image;
  PixelBuffer lineBuffer;
  ExtensionFacts facts;
  bool sawGraphicControl = false;
  int blocks = 0;
  std::int64_t originX = 0, originY = 0;  // the first block's origin on a screen of zero size
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
      if (blocks > 0) break;  // what follows the frame does not matter
      return failureOf(gif.get());
    }
    if (record == TERMINATE_RECORD_TYPE) {
      if (blocks > 0) break;
      return fail(CodecStatus::kCorrupt, "GIF holds no image");
    }
    if (record == EXTENSION_RECORD_TYPE) {
      ExtensionFacts next = facts;
      next.graphicControl = false;
      if (const CodecStatus status = readExtension(gif.get(), next); status != CodecStatus::kOk) {
        if (blocks > 0) break;
        return status;
      }
      if (next.graphicControl && blocks > 0) break;  // the next frame begins
      sawGraphicControl = sawGraphicControl || next.graphicControl;
      facts.looping = next.looping || facts.looping;
      if (next.graphicControl) facts.transparentIndex = next.transparentIndex;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) {
      if (blocks > 0) break;
      return fail(CodecStatus::kCorrupt, "GIF: unknown record");
    }
    // An animation without any Graphics Control Extension: one block per frame.
    if (blocks > 0 && facts.looping && !sawGraphicControl && !graphicControlFollows(file, reader.position - 1)) break;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return failureOf(gif.get());
    const GifImageDesc& desc = gif->Image;
    if (desc.Left < 0 || desc.Top < 0 || desc.Width < 0 || desc.Height < 0) {
      return fail(CodecStatus::kCorrupt, "GIF image block with a negative size");
    }
    int minCodeSize = 0;
    GifByteType* data = nullptr;
    if (DGifGetCode(gif.get(), &minCodeSize, &data) == GIF_ERROR) return failureOf(gif.get());
    if (minCodeSize < 1 || minCodeSize > 8) return fail(CodecStatus::kCorrupt, "GIF: LZW code size out of range");

    if (blocks == 0) {
      std::uint64_t width = static_cast<std::uint64_t>(std::max(gif->SWidth, 0));
      std::uint64_t height = static_cast<std::uint64_t>(std::max(gif->SHeight, 0));
      if (width == 0 || height == 0) {
        width = static_cast<std::uint64_t>(desc.Width);
        height = static_cast<std::uint64_t>(desc.Height);
        originX = desc.Left;
        originY = desc.Top;
      }
      if (width == 0 || height == 0) return fail(CodecStatus::kCorrupt, "GIF screen and first image have no area");
      const bool coversScreen = desc.Left - originX <= 0 && desc.Top - originY <= 0 &&
                                desc.Left - originX + desc.Width >= static_cast<std::int64_t>(width) &&
                                desc.Top - originY + desc.Height >= static_cast<std::int64_t>(height);
      withAlpha = withAlpha || facts.transparentIndex >= 0 || !coversScreen;
      if (const CodecStatus status =
              allocateImage(image, width, height, withAlpha ? Layout::kBgra32 : Layout::kBgr24, true);
          status != CodecStatus::kOk) {
        return status;
      }
      lineBuffer = PixelBuffer::allocate(65536);
      if (lineBuffer.empty()) return CodecStatus::kOutOfMemory;
    }

    const std::array<Colour, 256> palette = paletteOf(desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap);
    // Only the block the Graphics Control Extension precedes has transparent pixels.
    const int transparentIndex = blocks == 0 ? facts.transparentIndex : -1;
    BlockPainter painter(image, lineBuffer.data(), desc.Left - originX, desc.Top - originY, desc.Width, desc.Height,
                         desc.Interlace, palette, transparentIndex);
    LzwDecoder lzw(static_cast<unsigned>(minCodeSize));
    bool decoding = !painter.done();
    while (data != nullptr) {
      if (decoding) {
        switch (lzw.feed(data + 1, data[0], painter)) {
          case LzwDecoder::Result::kMore: break;
          case LzwDecoder::Result::kBadCode: return fail(CodecStatus::kCorrupt, "GIF: LZW code out of range");
          default: decoding = false;  // the end code, or every row on the screen drawn
        }
      }
      if (DGifGetCodeNext(gif.get(), &data) == GIF_ERROR) return failureOf(gif.get());
    }
    painter.finish();
    // A block short of its last row leaves the rest uncovered: that needs alpha.
    if (blocks == 0 && !painter.done() && image.layout == Layout::kBgr24) {
      needsAlpha = true;
      return CodecStatus::kOk;
    }
    ++blocks;
  }
  out = std::move(image);
  return CodecStatus::kOk;
}

}  // namespace

CodecStatus decodeGif(FileBytes file, DecodedImage& out) {
  static constexpr char kSignature87[] = "GIF87a";
  static constexpr char kSignature89[] = "GIF89a";
  if (file.size() < 6 || (std::memcmp(file.data(), kSignature87, 6) != 0 &&
                          std::memcmp(file.data(), kSignature89, 6) != 0)) {
    return CodecStatus::kNotThisFormat;
  }
  bool needsAlpha = false;
  CodecStatus status = decodeFrame(file, out, false, needsAlpha);
  // Rare: the first block promised the whole screen but its data ended early.
  if (status == CodecStatus::kOk && needsAlpha) status = decodeFrame(file, out, true, needsAlpha);
  return status;
}

}  // namespace korvanel::platform
