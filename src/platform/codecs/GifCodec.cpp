// GIF decoding: giflib reads the header (screen descriptor and global colour
// map); the records after it are walked and their LZW data decoded here,
// since giflib's record reader refuses code sizes its own decoder cannot take.
// The result is the picture a player shows first:
// - the first frame ends after the first image whose Graphics Control
//   Extension has a non-zero delay: images of zero or no delay are drawn and
//   at once covered by the next, so they all belong to it (tiled pictures,
//   the many-palette "true colour" trick). A file whose images all have zero
//   or no delay shows them all, unless it loops (NETSCAPE2.0 extension): a
//   loop of such images shows its first;
// - between the images of the frame, each image's disposal applies: restore
//   to background clears its area, restore to previous puts back what it
//   covered;
// - images are clipped to the screen; a screen of zero size takes the first
//   image's size and origin;
// - screen pixels that no image covers are transparent black, and so are the
//   pixels of an image whose data ends early or that has no area: the file
//   is not refused for them, nor for having no image at all. A file cut
//   inside an image is; an image of no area has nothing to read, so neither
//   its code size nor its colour map (which some writers flag but leave out)
//   is required;
// - an image's transparent index leaves the screen under it as it was (on
//   the empty screen: alpha 0 there, the index's palette colour kept);
// - the result is kBgr24 when the first image covers the whole screen with
//   opaque pixels and nothing of the frame clears it again, kBgra32 otherwise;
// - an index beyond the colour map is black; an image without any colour
//   map shows its indexes as grey levels.
// LZW: minimum code sizes 1 to 11 (a 12-bit code space from the first code,
// as browsers decode), and a full table that goes on without a clear code
// (the "deferred clear" some encoders write) keeps its entries. Nothing is
// allocated from an image's declared size, and decoding stops once its last
// row on the screen is drawn. Every record is walked once.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Cause.h"
#include "platform/formats/Codec.h"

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

struct Colour {
  std::uint8_t b = 0, g = 0, r = 0;
};

// Colour map entries beyond 256, and indexes an LZW code space wider than 8
// bits can name, are black.
constexpr std::size_t kIndexes = 4096;
using Palette = std::array<Colour, kIndexes>;

// The colours an index can name, from a map's R, G, B triplets; without a
// map, indexes are grey levels.
void fillPalette(Palette& palette, const std::uint8_t* map, std::size_t entries) {
  palette.fill(Colour{});
  if (map == nullptr) {
    for (unsigned i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      palette[i] = {v, v, v};
    }
    return;
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(entries, 256); ++i) {
    palette[i] = {map[i * 3 + 2], map[i * 3 + 1], map[i * 3]};
  }
}

// The records after the header, read in place.
class RecordWalk {
 public:
  RecordWalk(FileBytes file, std::size_t at) : file_(file), at_(at) {}
  std::size_t at() const { return at_; }
  bool has(std::size_t bytes) const { return file_.size() - at_ >= bytes; }
  const std::uint8_t* take(std::size_t bytes) {
    const std::uint8_t* p = file_.data() + at_;
    at_ += bytes;
    return p;
  }
  // Steps over a chain of sub-blocks up to its terminator; false when the file
  // ends first.
  bool skipSubBlocks() {
    while (has(1)) {
      const std::size_t length = *take(1);
      if (length == 0) return true;
      if (!has(length)) return false;
      at_ += length;
    }
    return false;
  }

 private:
  FileBytes file_;
  std::size_t at_;
};

// One image of the file: where its descriptor starts and what the Graphics
// Control Extension before it says.
struct ImageRecord {
  std::size_t at = 0;
  unsigned delay = 0;
  unsigned disposal = 0;
  int transparentIndex = -1;
};

// The images of the first frame, or of the whole file, found by one walk
// over the records.
struct FramePlan {
  std::vector<ImageRecord> images;
  bool cut = false;      // the file ends inside a record before the frame is complete
  bool unknown = false;  // a record that is no GIF record, before the frame is complete
  bool looping = false;  // a NETSCAPE2.0 (or ANIMEXTS1.0) extension asks for a loop
};

// An image descriptor (after its introducer) of zero width or height.
bool hasNoArea(const std::uint8_t* descriptor) {
  return (descriptor[4] | descriptor[5]) == 0 || (descriptor[6] | descriptor[7]) == 0;
}

bool startsRecord(std::uint8_t byte) { return byte == 0x21 || byte == 0x2C || byte == 0x3B; }

// wholeFile: every image whose data the file holds whole, up to the trailer,
// the end of the file or a record that is no GIF record.
FramePlan planImages(FileBytes file, std::size_t at, bool wholeFile) {
  FramePlan plan;
  RecordWalk walk(file, at);
  ImageRecord next;
  bool& looping = plan.looping;
  // An image cut short is no frame of an animation.
  const auto cutImage = [&] {
    plan.cut = true;
    if (wholeFile) plan.images.pop_back();
  };
  for (;;) {
    if (!walk.has(1)) {
      plan.cut = true;
      break;
    }
    const std::uint8_t introducer = *walk.take(1);
    if (introducer == 0x3B) break;
    if (introducer == 0x21) {
      if (!walk.has(2)) {
        plan.cut = true;
        break;
      }
      const std::uint8_t label = *walk.take(1);
      const std::size_t length = file[walk.at()];
      if (walk.has(1 + length)) {
        const std::uint8_t* block = file.data() + walk.at() + 1;
        if (label == 0xF9 && length >= 4) {
          // Packed flags (disposal in bits 2-4, transparency in bit 0), the
          // delay in hundredths, the transparent index.
          next.disposal = (block[0] >> 2) & 7;
          next.delay = block[1] | (unsigned{block[2]} << 8);
          next.transparentIndex = block[0] & 1 ? block[3] : -1;
        } else if (label == 0xFF && length == 11) {
          looping = looping || std::memcmp(block, "NETSCAPE2.0", 11) == 0 || std::memcmp(block, "ANIMEXTS1.0", 11) == 0;
        }
      }
      if (!walk.skipSubBlocks()) {
        plan.cut = true;
        break;
      }
      continue;
    }
    if (introducer != 0x2C) {
      plan.unknown = true;
      break;
    }
    // An image joins the frame only with its whole descriptor: drawing reads
    // its area and flags from the file.
    if (!walk.has(9)) {
      plan.cut = true;
      break;
    }
    next.at = walk.at() - 1;
    plan.images.push_back(next);
    if (next.delay != 0 && !wholeFile) return plan;  // the frame is complete
    next = ImageRecord{};
    const std::uint8_t* descriptor = walk.take(9);
    const std::uint8_t packed = descriptor[8];
    const std::size_t map = packed & 0x80 ? std::size_t{3} << ((packed & 7) + 1) : 0;
    if (hasNoArea(descriptor)) {
      // No pixels, so nothing to read: its colour map, as far as the file
      // holds it, is passed over, and so is its data when it has any (a code
      // size is never a record's introducer).
      if (!walk.has(map)) break;
      walk.take(map);
      if (!walk.has(1) || startsRecord(file[walk.at()])) continue;
      walk.take(1);
      if (!walk.skipSubBlocks()) {
        cutImage();
        break;
      }
      continue;
    }
    // The local colour map, the LZW code size, the data.
    if (!walk.has(map + 1)) {
      cutImage();
      break;
    }
    walk.take(map + 1);
    if (!walk.skipSubBlocks()) {
      cutImage();
      break;
    }
  }
  // Images without delay: all of them, or the first when they loop.
  if (!wholeFile && looping && plan.images.size() > 1) {
    plan.images.resize(1);
    plan.cut = plan.unknown = false;
  }
  return plan;
}

// LZW as GIF uses it: codes of up to 12 bits, least significant bit first.
class LzwDecoder {
 public:
  enum class Result { kMore, kEnd, kBadCode, kSinkDone };

  explicit LzwDecoder(unsigned minCodeSize) : minCodeSize_(minCodeSize), clear_(1u << minCodeSize) { restart(); }

  // Sink::put(indexes, count) takes decoded indexes and returns false once it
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
      first_ = static_cast<std::uint16_t>(code);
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
      first_ = static_cast<std::uint16_t>(c);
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
  std::uint16_t first_ = 0;
  std::uint32_t bits_ = 0;
  unsigned bitCount_ = 0;
  std::array<std::uint16_t, kCodes> prefix_{};
  std::array<std::uint16_t, kCodes> suffix_{};
  std::array<std::uint16_t, kCodes + 1> stack_{};
};

// Where an image lies on the screen.
struct Area {
  std::int64_t left, top, width, height;
};

// Draws one image's indexes, line by line, onto the screen.
class ImagePainter {
 public:
  ImagePainter(DecodedImage& image, std::uint16_t* line, const Area& area, bool interlaced, const Palette& palette,
               int transparentIndex, bool onEmptyScreen)
      : image_(image),
        line_(line),
        area_(area),
        interlaced_(interlaced),
        palette_(palette),
        transparentIndex_(transparentIndex),
        onEmptyScreen_(onEmptyScreen) {
    const std::int64_t firstRow = std::max<std::int64_t>(0, -area.top);
    const std::int64_t endRow = std::min<std::int64_t>(area.height, std::int64_t{image.height} - area.top);
    visibleRows_ = area.width > 0 && endRow > firstRow ? endRow - firstRow : 0;
  }

  bool done() const { return drawn_ == visibleRows_; }

  // Draws what arrived of a line the data stopped in.
  void finish() {
    if (x_ == 0 || done()) return;
    const std::int64_t y = area_.top + row_;
    if (y >= 0 && y < image_.height) drawLine(image_.row(static_cast<std::uint32_t>(y)), x_);
  }

  bool put(const std::uint16_t* indexes, std::size_t count) {
    while (count > 0) {
      const std::size_t take = std::min<std::size_t>(count, static_cast<std::size_t>(area_.width - x_));
      std::memcpy(line_ + x_, indexes, take * sizeof *indexes);
      x_ += static_cast<std::int64_t>(take);
      indexes += take;
      count -= take;
      if (x_ == area_.width) {
        finishLine();
        if (done()) return false;
      }
    }
    return true;
  }

 private:
  void finishLine() {
    x_ = 0;
    const std::int64_t y = area_.top + row_;
    if (y >= 0 && y < image_.height) {
      drawLine(image_.row(static_cast<std::uint32_t>(y)), area_.width);
      ++drawn_;
    }
    // Interlaced: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    static constexpr int kStart[] = {0, 4, 2, 1, 0};
    static constexpr int kStep[] = {8, 8, 4, 2, 1};
    row_ += interlaced_ ? kStep[pass_] : 1;
    while (interlaced_ && row_ >= area_.height && pass_ < 3) row_ = kStart[++pass_];
  }

  void drawLine(std::uint8_t* p, std::int64_t count) {
    const unsigned bpp = bytesPerPixel(image_.layout);
    const bool alpha = bpp == 4;
    const std::int64_t from = std::max<std::int64_t>(0, -area_.left);
    const std::int64_t to = std::min<std::int64_t>(count, std::int64_t{image_.width} - area_.left);
    p += static_cast<std::size_t>(area_.left + from) * bpp;
    for (std::int64_t x = from; x < to; ++x, p += bpp) {
      const std::uint16_t index = line_[x];
      const bool transparent = index == transparentIndex_;
      // A transparent pixel shows what is under it.
      if (transparent && !onEmptyScreen_) continue;
      const Colour& c = palette_[index];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      if (alpha) p[3] = transparent ? 0 : 255;
    }
  }

  DecodedImage& image_;
  std::uint16_t* line_;
  const Area area_;
  const bool interlaced_;
  const Palette& palette_;
  const int transparentIndex_;
  const bool onEmptyScreen_;
  std::int64_t visibleRows_ = 0;
  std::int64_t drawn_ = 0;
  std::int64_t x_ = 0;
  std::int64_t row_ = 0;
  int pass_ = 0;
};

// The part of the screen an area covers, as rows of bytes.
struct Clip {
  std::size_t x = 0, y = 0, width = 0, height = 0;
};
Clip clipToScreen(const DecodedImage& image, const Area& area) {
  const std::int64_t left = std::max<std::int64_t>(area.left, 0);
  const std::int64_t top = std::max<std::int64_t>(area.top, 0);
  const std::int64_t right = std::min<std::int64_t>(area.left + area.width, image.width);
  const std::int64_t bottom = std::min<std::int64_t>(area.top + area.height, image.height);
  if (right <= left || bottom <= top) return {};
  return {static_cast<std::size_t>(left), static_cast<std::size_t>(top), static_cast<std::size_t>(right - left),
          static_cast<std::size_t>(bottom - top)};
}

// Copies the screen's pixels under an area into `saved`, or back from it.
void copyArea(DecodedImage& image, const Clip& clip, std::vector<std::uint8_t>& saved, bool restore) {
  const std::size_t bpp = bytesPerPixel(image.layout);
  const std::size_t rowBytes = clip.width * bpp;
  if (!restore) saved.resize(rowBytes * clip.height);
  for (std::size_t r = 0; r < clip.height; ++r) {
    std::uint8_t* row = image.row(static_cast<std::uint32_t>(clip.y + r)) + clip.x * bpp;
    std::uint8_t* keep = saved.data() + r * rowBytes;
    if (restore) {
      std::memcpy(row, keep, rowBytes);
    } else {
      std::memcpy(keep, row, rowBytes);
    }
  }
}

void clearArea(DecodedImage& image, const Clip& clip) {
  const std::size_t bpp = bytesPerPixel(image.layout);
  for (std::size_t r = 0; r < clip.height; ++r) {
    std::memset(image.row(static_cast<std::uint32_t>(clip.y + r)) + clip.x * bpp, 0, clip.width * bpp);
  }
}

// What the file says about the screen beside its size.
struct Screen {
  const std::uint8_t* globalMap;  // null when the file has none
  std::size_t globalMapBytes;
  std::int64_t originX, originY;  // where the screen lies when it takes the first image's area

  Area area(const std::uint8_t* descriptor) const {
    const std::uint8_t* d = descriptor;
    return Area{static_cast<std::int64_t>(d[0] | (d[1] << 8)) - originX,
                static_cast<std::int64_t>(d[2] | (d[3] << 8)) - originY, static_cast<std::int64_t>(d[4] | (d[5] << 8)),
                static_cast<std::int64_t>(d[6] | (d[7] << 8))};
  }
};

// How one image met the screen.
struct DrawnImage {
  bool hasArea = false;   // false: an image of no area, which draws and clears nothing
  bool complete = false;  // every row of it on the screen was drawn
  Clip clip;              // the part of the screen it covers
};

// Draws one image of the file onto the screen; with saveCovered, what it
// covers is copied there first (to be restored after it).
CodecStatus drawImage(FileBytes file, const ImageRecord& record, const Screen& screen, DecodedImage& image,
                      std::uint16_t* line, Palette& palette, std::vector<std::uint8_t>* saveCovered, bool onEmptyScreen,
                      DrawnImage& drawn) {
  RecordWalk walk(file, record.at + 1);
  if (!walk.has(9)) return fail(CodecStatus::kTruncated, "GIF data ends early");
  const std::uint8_t* descriptor = walk.take(9);
  if (hasNoArea(descriptor)) return CodecStatus::kOk;
  drawn.hasArea = true;
  const Area a = screen.area(descriptor);
  const std::uint8_t packed = descriptor[8];
  const std::size_t mapBytes = packed & 0x80 ? std::size_t{3} << ((packed & 7) + 1) : 0;
  if (!walk.has(mapBytes + 1)) return fail(CodecStatus::kTruncated, "GIF data ends early");
  const std::uint8_t* localMap = walk.take(mapBytes);
  const unsigned minCodeSize = *walk.take(1);
  if (minCodeSize == 0 || minCodeSize >= 12) {
    char cause[96];
    std::snprintf(cause, sizeof cause, "GIF: LZW minimum code size %u (1 to 11 can be decoded)", minCodeSize);
    return fail(CodecStatus::kCorrupt, cause);
  }
  if (mapBytes > 0) {
    fillPalette(palette, localMap, mapBytes / 3);
  } else {
    fillPalette(palette, screen.globalMap, screen.globalMapBytes / 3);
  }
  drawn.clip = clipToScreen(image, a);
  if (saveCovered != nullptr) copyArea(image, drawn.clip, *saveCovered, false);

  ImagePainter painter(image, line, a, (packed & 0x40) != 0, palette, record.transparentIndex, onEmptyScreen);
  LzwDecoder lzw(minCodeSize);
  bool decoding = !painter.done();
  bool ended = false;
  while (walk.has(1)) {
    const std::size_t length = *walk.take(1);
    if (length == 0) {
      ended = true;
      break;
    }
    if (!walk.has(length)) break;
    const std::uint8_t* data = walk.take(length);
    if (decoding) {
      switch (lzw.feed(data, length, painter)) {
        case LzwDecoder::Result::kMore:
          break;
        case LzwDecoder::Result::kBadCode:
          return fail(CodecStatus::kCorrupt, "GIF: LZW code out of range");
        default:
          decoding = false;  // the end code, or every row on the screen drawn
      }
    }
  }
  if (!ended) return fail(CodecStatus::kTruncated, "GIF data ends early");
  painter.finish();
  drawn.complete = painter.done();
  return CodecStatus::kOk;
}

// Draws the first frame. `withAlpha` forces kBgra32; `needsAlpha` tells the
// caller that a kBgr24 attempt found the first image short of the screen.
CodecStatus decodeFrame(FileBytes file, DecodedImage& out, bool withAlpha, bool& needsAlpha, const Budget& budget) {
  MemoryReader reader{file};
  int error = 0;
  GifHandle gif(DGifOpen(&reader, readFromMemory, &error));
  if (!gif) {
    const CodecStatus status = statusOf(error, reader);
    // The signature was there, so a refusal at the stamp is damage, not another format.
    return status == CodecStatus::kNotThisFormat ? CodecStatus::kCorrupt : status;
  }
  const std::size_t screenMap = file[10] & 0x80 ? std::size_t{3} << ((file[10] & 7) + 1) : 0;
  const std::uint8_t* globalMap = screenMap > 0 ? file.data() + 13 : nullptr;
  const FramePlan plan = planImages(file, reader.position, false);
  if (plan.images.empty()) {
    if (plan.cut) return fail(CodecStatus::kTruncated, "GIF data ends early");
    if (plan.unknown) return fail(CodecStatus::kCorrupt, "GIF: unknown record");
  }

  // The screen: the logical screen, or the first image's area when it has none.
  std::uint64_t width = static_cast<std::uint64_t>(std::max(gif->SWidth, 0));
  std::uint64_t height = static_cast<std::uint64_t>(std::max(gif->SHeight, 0));
  std::int64_t originX = 0, originY = 0;
  const std::uint8_t* first = plan.images.empty() ? nullptr : file.data() + plan.images[0].at + 1;
  const auto area = [&](const std::uint8_t* d) {
    return Area{static_cast<std::int64_t>(d[0] | (d[1] << 8)) - originX,
                static_cast<std::int64_t>(d[2] | (d[3] << 8)) - originY, static_cast<std::int64_t>(d[4] | (d[5] << 8)),
                static_cast<std::int64_t>(d[6] | (d[7] << 8))};
  };
  if ((width == 0 || height == 0) && first != nullptr) {
    const Area a = area(first);
    width = static_cast<std::uint64_t>(a.width);
    height = static_cast<std::uint64_t>(a.height);
    originX = a.left;
    originY = a.top;
  }
  if (width == 0 || height == 0) return fail(CodecStatus::kCorrupt, "GIF screen and first image have no area");
  if (first == nullptr) {
    withAlpha = true;  // no image: nothing covers the screen
  } else {
    const Area a = area(first);
    const bool coversScreen = a.left <= 0 && a.top <= 0 && a.left + a.width >= static_cast<std::int64_t>(width) &&
                              a.top + a.height >= static_cast<std::int64_t>(height);
    withAlpha = withAlpha || plan.images[0].transparentIndex >= 0 || !coversScreen;
    // An image of the frame that clears its area again before the next.
    for (std::size_t i = 0; i + 1 < plan.images.size(); ++i) {
      withAlpha = withAlpha || plan.images[i].disposal == 2 || plan.images[i].disposal == 3;
    }
  }
  DecodedImage image;
  if (const CodecStatus status =
          allocateImage(image, width, height, withAlpha ? Layout::kBgra32 : Layout::kBgr24, budget, true);
      status != CodecStatus::kOk) {
    return status;
  }
  PixelBuffer lineBuffer = PixelBuffer::allocate(65536 * sizeof(std::uint16_t));
  if (lineBuffer.empty()) return CodecStatus::kOutOfMemory;
  auto* line = reinterpret_cast<std::uint16_t*>(lineBuffer.data());

  Palette palette;
  std::vector<std::uint8_t> covered;  // what an image to be restored from covered
  const Screen screen{globalMap, screenMap, originX, originY};
  for (std::size_t i = 0; i < plan.images.size(); ++i) {
    const ImageRecord& record = plan.images[i];
    const bool restoreLater = record.disposal == 3 && i + 1 < plan.images.size();
    DrawnImage drawn;
    if (const CodecStatus s =
            drawImage(file, record, screen, image, line, palette, restoreLater ? &covered : nullptr, i == 0, drawn);
        s != CodecStatus::kOk) {
      return s;
    }
    if (!drawn.hasArea) continue;  // nothing drawn, nothing to clear
    // A first image short of its last row leaves the rest uncovered: that needs alpha.
    if (i == 0 && !drawn.complete && image.layout == Layout::kBgr24) {
      needsAlpha = true;
      return CodecStatus::kOk;
    }
    if (i + 1 < plan.images.size()) {
      if (record.disposal == 2) clearArea(image, drawn.clip);
      if (restoreLater) copyArea(image, drawn.clip, covered, true);
    }
  }
  out = std::move(image);
  return CodecStatus::kOk;
}

// The frames of a GIF: an image with a delay ends a frame, and the images of
// no delay before it are drawn with it, as for the first frame. Where no
// image has a delay, a file that loops shows each image as a frame of its
// own, one that does not shows them all as one. Images after the last one
// with a delay make a last frame. Each image's disposal applies before the
// next image is drawn, across frames as within them.
class GifFrames : public FrameSource {
 public:
  static CodecStatus open(FileBytes file, std::unique_ptr<FrameSource>& source) {
    MemoryReader reader{file};
    int error = 0;
    GifHandle gif(DGifOpen(&reader, readFromMemory, &error));
    if (!gif) return statusOf(error, reader);
    auto frames = std::unique_ptr<GifFrames>(new GifFrames(file));
    frames->plan_ = planImages(file, reader.position, true);
    const std::vector<ImageRecord>& images = frames->plan_.images;
    const bool anyDelay = std::any_of(images.begin(), images.end(), [](const ImageRecord& r) { return r.delay != 0; });
    for (std::size_t i = 0; i < images.size(); ++i) {
      const bool last = i + 1 == images.size();
      if (anyDelay ? images[i].delay != 0 || last : frames->plan_.looping || last) frames->ends_.push_back(i + 1);
    }
    if (frames->ends_.size() < 2) return CodecStatus::kOk;  // one picture: decodeGif shows it
    const std::size_t screenMap = file[10] & 0x80 ? std::size_t{3} << ((file[10] & 7) + 1) : 0;
    frames->screen_ = Screen{screenMap > 0 ? file.data() + 13 : nullptr, screenMap, 0, 0};
    frames->width_ = static_cast<std::uint64_t>(std::max(gif->SWidth, 0));
    frames->height_ = static_cast<std::uint64_t>(std::max(gif->SHeight, 0));
    // The screen: the logical screen, or the first image's area when it has none.
    if (frames->width_ == 0 || frames->height_ == 0) {
      const Area a = frames->screen_.area(file.data() + images[0].at + 1);
      frames->width_ = static_cast<std::uint64_t>(a.width);
      frames->height_ = static_cast<std::uint64_t>(a.height);
      frames->screen_.originX = a.left;
      frames->screen_.originY = a.top;
    }
    if (frames->width_ == 0 || frames->height_ == 0) {
      return fail(CodecStatus::kCorrupt, "GIF screen and first image have no area");
    }
    source = std::move(frames);
    return CodecStatus::kOk;
  }

  std::uint32_t frameCount() const override { return static_cast<std::uint32_t>(ends_.size()); }

  CodecStatus next(DecodedImage& canvas, std::uint32_t& delayMs) override {
    if (frame_ >= ends_.size()) return CodecStatus::kCorrupt;
    if (frame_ == 0) {
      if (CodecStatus s = allocateImage(canvas, width_, height_, Layout::kBgra32, true); s != CodecStatus::kOk) {
        return s;
      }
      lineBuffer_ = PixelBuffer::allocate(65536 * sizeof(std::uint16_t));
      if (lineBuffer_.empty()) return CodecStatus::kOutOfMemory;
    }
    auto* line = reinterpret_cast<std::uint16_t*>(lineBuffer_.data());
    const std::size_t end = ends_[frame_];
    for (; image_ < end; ++image_) {
      // What the image before this one asked for once it had been shown.
      if (pending_.hasArea) {
        if (pendingDisposal_ == 2) clearArea(canvas, pending_.clip);
        if (pendingDisposal_ == 3) copyArea(canvas, pending_.clip, covered_, true);
      }
      const ImageRecord& record = plan_.images[image_];
      DrawnImage drawn;
      if (CodecStatus s = drawImage(file_, record, screen_, canvas, line, palette_,
                                    record.disposal == 3 ? &covered_ : nullptr, image_ == 0, drawn);
          s != CodecStatus::kOk) {
        return s;
      }
      pending_ = drawn;
      pendingDisposal_ = record.disposal;
    }
    delayMs = shownDelay(std::uint64_t{plan_.images[end - 1].delay} * 10);
    ++frame_;
    return CodecStatus::kOk;
  }

 private:
  explicit GifFrames(FileBytes file) : file_(file) {}

  FileBytes file_;
  FramePlan plan_;
  std::vector<std::size_t> ends_;  // one past the last image of each frame
  Screen screen_{};
  std::uint64_t width_ = 0, height_ = 0;
  std::size_t frame_ = 0;  // the next frame to draw
  std::size_t image_ = 0;  // the next image to draw
  DrawnImage pending_;     // the last image drawn, whose disposal is still to apply
  unsigned pendingDisposal_ = 0;
  std::vector<std::uint8_t> covered_;  // what an image to be restored from covered
  Palette palette_;
  PixelBuffer lineBuffer_;
};

}  // namespace

CodecStatus decodeGif(FileBytes file, DecodedImage& out, const Budget& budget) {
  static constexpr char kSignature87[] = "GIF87a";
  static constexpr char kSignature89[] = "GIF89a";
  if (file.size() < 6 || (std::memcmp(file.data(), kSignature87, 6) != 0 &&
                          std::memcmp(file.data(), kSignature89, 6) != 0)) {
    return CodecStatus::kNotThisFormat;
  }
  bool needsAlpha = false;
  CodecStatus status = decodeFrame(file, out, false, needsAlpha, budget);
  // Rare: the first block promised the whole screen but its data ended early.
  if (status == CodecStatus::kOk && needsAlpha) status = decodeFrame(file, out, true, needsAlpha, budget);
  // A GIF declares no count of its frames: they are known only by reading
  // them all.
  if (status == CodecStatus::kOk) out.facts.frameCount = 0;
  return status;
}

}  // namespace korvanel::platform

namespace korvanel::platform {

CodecStatus openGifFrames(FileBytes file, std::unique_ptr<FrameSource>& source) {
  source.reset();
  return GifFrames::open(file, source);
}

}  // namespace korvanel::platform
