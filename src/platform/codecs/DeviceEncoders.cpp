// Outputs a device takes as they are: the R5G6B5 words with no header, in
// either byte order; the same words as a C array to compile into firmware; and
// LVGL 9's own image forms, a C file with its image descriptor and a binary
// file with its 12-byte header. With an alpha plane beside the words
// (RGB565A8, as LVGL 9 reads it) the alpha bytes follow the words: a second
// block of the raw and binary files and of LVGL's array, a second array of the
// plain C file. The words are the bitmap's own, never re-packed.

#include <dlfcn.h>
#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Library.h"
#include "platform/memory/Budget.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/formats/OutputFormats.h"
#include "platform/codecs/ChunkWriter.h"

namespace korvanel::platform {
namespace {

// Only 565 words can be written; an alpha plane needs positive strides that
// hold a whole row.
bool writable(const ImageView& image) {
  if (image.layout != Layout::kRgb565 || image.width == 0 || image.height == 0 || image.top == nullptr) {
    return false;
  }
  const auto rowBytes = static_cast<std::ptrdiff_t>(image.width) * 2;
  if ((image.stride < 0 ? -image.stride : image.stride) < rowBytes) return false;
  return image.alphaTop == nullptr || image.alphaStride >= static_cast<std::ptrdiff_t>(image.width);
}

bool putAlphaPlane(const ImageView& image, ChunkWriter& writer) {
  if (image.alphaTop == nullptr) return true;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (!writer.put(image.alphaRow(y), image.width)) return false;
  }
  return true;
}

// Big-endian words: the two bytes of every word change places.
void swapPairs(const std::uint8_t* in, std::uint8_t* out, std::size_t words) {
  for (std::size_t i = 0; i < words; ++i, in += 2, out += 2) {
    out[0] = in[1];
    out[1] = in[0];
  }
}

// The words, top row first, without row padding, then the alpha plane.
bool putPlanes(const ImageView& image, ChunkWriter& writer, bool bigEndian) {
  // Whole chunks are swapped at a time, so a row wider than a chunk goes in parts.
  constexpr std::size_t kWordsPerPart = kChunkSize / 2;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.row(y);
    if (!bigEndian) {
      if (!writer.put(row, std::size_t{image.width} * 2)) return false;
      continue;
    }
    for (std::size_t done = 0; done < image.width;) {
      const std::size_t words = std::min<std::size_t>(image.width - done, kWordsPerPart);
      std::uint8_t* d = writer.reserve(words * 2);
      if (d == nullptr) return false;
      swapPairs(row + done * 2, d, words);
      done += words;
    }
  }
  return putAlphaPlane(image, writer);
}

CodecStatus encodeRaw565(const ImageView& image, ByteSink& out, bool bigEndian) {
  if (!writable(image)) return CodecStatus::kUnsupported;
  ChunkWriter writer(out);
  if (!writer.ready()) return CodecStatus::kOutOfMemory;
  if (!putPlanes(image, writer, bigEndian)) return CodecStatus::kWriteFailed;
  return writer.flush() ? CodecStatus::kOk : CodecStatus::kWriteFailed;
}

// ---- LVGL 9 ----

// LVGL 9's image header (lv_image_header_t), as its binary files store it:
// magic, colour format, flags, width, height, stride, reserved.
constexpr std::uint8_t kLvglMagic = 0x19;        // LV_IMAGE_HEADER_MAGIC
constexpr std::uint8_t kLvglRgb565 = 0x12;       // LV_COLOR_FORMAT_RGB565
constexpr std::uint8_t kLvglRgb565A8 = 0x14;     // LV_COLOR_FORMAT_RGB565A8
constexpr std::uint8_t kLvglRgb565Swapped = 0x1B;  // LV_COLOR_FORMAT_RGB565_SWAPPED
constexpr std::size_t kLvglHeaderSize = 12;

// The header keeps width, height and stride (2 bytes a pixel) in 16 bits
// each, and a descriptor the data size in 32.
bool fitsLvgl(const ImageView& image) {
  const std::uint64_t bytes = std::uint64_t{image.width} * image.height * (image.alphaTop != nullptr ? 3 : 2);
  if (image.width * std::uint64_t{2} <= 0xFFFF && image.height <= 0xFFFF && bytes <= 0xFFFFFFFF) return true;
  setFailureCause("an LVGL image is at most 32767 pixels wide, 65535 high and 4 GiB large");
  return false;
}

void putLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// LVGL 9 draws RGB565_SWAPPED, but has no swapped form of RGB565A8.
bool lvglSwapWritable(const ImageView& image, const EncoderParameters& parameters) {
  if (!parameters.swappedWords || image.alphaTop == nullptr) return true;
  setFailureCause("LVGL 9 has no RGB565A8 with swapped words (only RGB565_SWAPPED, without alpha)");
  return false;
}

constexpr std::uint16_t kLvglFlagPremultiplied = 0x0001;  // LV_IMAGE_FLAGS_PREMULTIPLIED
constexpr std::uint16_t kLvglFlagCompressed = 0x0008;     // LV_IMAGE_FLAGS_COMPRESSED

// An LVGL 9 image's data as the parameters lay it out: rows of the words
// padded with zeros to the stride, then (RGB565A8) the alpha plane in rows of
// half the stride, as LVGL reads it (lv_draw_sw_img.c).
struct LvglLayout {
  std::uint8_t colourFormat = kLvglRgb565;
  std::uint32_t stride = 0;
  std::uint32_t alphaStride = 0;  // 0 without an alpha plane
  std::uint64_t size = 0;         // the whole data, uncompressed
  bool swapped = false;
  bool premultiplied = false;
};

LvglLayout lvglLayout(const ImageView& image, const EncoderParameters& parameters) {
  LvglLayout layout;
  const bool alpha = image.alphaTop != nullptr;
  layout.colourFormat = alpha ? kLvglRgb565A8 : parameters.swappedWords ? kLvglRgb565Swapped : kLvglRgb565;
  const std::uint64_t align = parameters.strideAlign == 0 ? 1 : parameters.strideAlign;
  const std::uint64_t stride = (std::uint64_t{image.width} * 2 + align - 1) / align * align;
  layout.stride = static_cast<std::uint32_t>(std::min<std::uint64_t>(stride, 0xFFFFFFFF));
  layout.alphaStride = alpha ? layout.stride / 2 : 0;
  layout.size = (std::uint64_t{layout.stride} + layout.alphaStride) * image.height;
  layout.swapped = parameters.swappedWords;
  layout.premultiplied = parameters.premultiplied && alpha;
  return layout;
}

// The header keeps the stride in 16 bits; the data size is 32 bits in a
// descriptor, and the compressed sizes are 32 bits too.
bool fitsLvglLayout(const LvglLayout& layout) {
  if (layout.stride <= 0xFFFF && layout.size <= 0xFFFFFFFF) return true;
  setFailureCause(
      "an LVGL image's rows are at most 65535 bytes (the width's bytes rounded up to the row "
      "alignment) and its data 4 GiB");
  return false;
}

// LVGL's own premultiplication of a 16-bit colour (lv_color16_premultiply):
// alpha 255 keeps the word, 0 makes it black, and otherwise each field is
// (field * alpha) >> 8.
std::uint16_t premultiplyWord(std::uint16_t word, std::uint8_t alpha) {
  if (alpha == 255) return word;
  if (alpha == 0) return 0;
  const unsigned a = alpha;
  const unsigned red = (unsigned{word} >> 11) * a >> 8;
  const unsigned green = (unsigned{word} >> 5 & 0x3F) * a >> 8;
  const unsigned blue = (unsigned{word} & 0x1F) * a >> 8;
  return static_cast<std::uint16_t>(red << 11 | green << 5 | blue);
}

// Row y of the words as the layout stores it (stride bytes), and of the alpha
// plane (alphaStride bytes).
void lvglWordRow(const ImageView& image, const LvglLayout& layout, std::uint32_t y, std::uint8_t* out) {
  const std::uint8_t* words = image.row(y);
  if (layout.swapped) {
    swapPairs(words, out, image.width);
  } else if (layout.premultiplied) {
    const std::uint8_t* alpha = image.alphaRow(y);
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const auto word = static_cast<std::uint16_t>(words[2 * x] | words[2 * x + 1] << 8);
      putLe16(out + 2 * x, premultiplyWord(word, alpha[x]));
    }
  } else {
    std::memcpy(out, words, std::size_t{image.width} * 2);
  }
  std::memset(out + std::size_t{image.width} * 2, 0, layout.stride - std::size_t{image.width} * 2);
}
void lvglAlphaRow(const ImageView& image, const LvglLayout& layout, std::uint32_t y, std::uint8_t* out) {
  std::memcpy(out, image.alphaRow(y), image.width);
  std::memset(out + image.width, 0, layout.alphaStride - image.width);
}

// LVGL's RLE (src/libs/rle/lv_rle.c) in blocks of two bytes, a pixel's word
// (the alpha plane too is read two bytes at a time): a control byte with bit 7
// set is followed by that many (up to 127) blocks as they are, any other by
// one block to repeat that many times. A last, odd byte goes in a literal
// block of its own padded with a zero: LVGL copies only the bytes it needs of
// a literal block at the end, where it would leave the end of a repeated one
// unwritten.
std::vector<std::uint8_t> rleCompress(const std::vector<std::uint8_t>& data) {
  constexpr std::size_t kBlock = 2;
  constexpr std::size_t kMaxRun = 127;
  std::vector<std::uint8_t> out;
  out.reserve(data.size() / 2);
  const std::size_t blocks = data.size() / kBlock;
  const auto same = [&](std::size_t a, std::size_t b) {
    return data[a * kBlock] == data[b * kBlock] && data[a * kBlock + 1] == data[b * kBlock + 1];
  };
  std::size_t i = 0;
  while (i < blocks) {
    std::size_t run = 1;
    while (i + run < blocks && run < kMaxRun && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(run));
      out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i * kBlock),
                 data.begin() + static_cast<std::ptrdiff_t>((i + 1) * kBlock));
      i += run;
      continue;
    }
    // Literal blocks up to the next pair of equal ones.
    std::size_t literal = 1;
    while (i + literal < blocks && literal < kMaxRun &&
           !(i + literal + 1 < blocks && same(i + literal, i + literal + 1))) {
      ++literal;
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | literal));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i * kBlock),
               data.begin() + static_cast<std::ptrdiff_t>((i + literal) * kBlock));
    i += literal;
  }
  if (data.size() % kBlock != 0) {
    out.insert(out.end(), {0x81, data.back(), 0});
  }
  return out;
}

// liblz4 is opened the first time an image is compressed with it, so that a
// run that never asks for LZ4 maps no more libraries than before. The library
// stays open for the rest of the run.
struct Lz4Library {
  int (*compressBound)(int) = nullptr;
  int (*compressHC)(const char*, char*, int, int, int) = nullptr;
};

const Lz4Library& lz4Library() {
  static const Lz4Library library = [] {
    Lz4Library l;
    void* handle = openLibrary("liblz4.so.1");
    if (handle == nullptr) return l;
    l.compressBound = reinterpret_cast<int (*)(int)>(dlsym(handle, "LZ4_compressBound"));
    l.compressHC = reinterpret_cast<int (*)(const char*, char*, int, int, int)>(dlsym(handle, "LZ4_compress_HC"));
    return l;
  }();
  return library;
}

// A raw LZ4 block (LZ4_decompress_safe reads it), at LZ4 HC's default level;
// left empty when the data is beyond what LZ4 takes. False when liblz4
// cannot be opened.
bool lz4Compress(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
  const Lz4Library& lz4 = lz4Library();
  if (lz4.compressBound == nullptr || lz4.compressHC == nullptr) {
    setFailureCause("LZ4 compression needs liblz4.so.1 (Debian's package liblz4-1), which cannot be opened");
    return false;
  }
  out.clear();
  if (data.size() > LZ4_MAX_INPUT_SIZE) return true;
  const int size = static_cast<int>(data.size());
  out.resize(static_cast<std::size_t>(lz4.compressBound(size)));
  const int written = lz4.compressHC(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(out.data()),
                                     size, static_cast<int>(out.size()), LZ4HC_CLEVEL_DEFAULT);
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return true;
}

// What an LVGL 9 file holds after its header: the data in the layout, or
// (when asked and smaller) the compression header (method, compressed size,
// decompressed size: 32 bits each, little-endian) and the compressed data.
struct LvglData {
  std::uint16_t flags = 0;
  LvglCompression compression = LvglCompression::kNone;  // the method written
  std::uint64_t uncompressedSize = 0;
  std::array<std::uint8_t, 12> compressionHeader{};
  std::vector<std::uint8_t> compressed;  // empty when not compressed

  std::uint64_t compressedFileBytes() const { return compressionHeader.size() + compressed.size(); }
};

void putLe32(std::uint8_t* p, std::uint32_t v) {
  putLe16(p, v & 0xFFFF);
  putLe16(p + 2, v >> 16);
}

// Each row of the data in the layout, through put(bytes, count); with an
// alpha plane, beforeAlpha() is called once between the words and it.
template <typename Put, typename BeforeAlpha>
bool putLvglRows(const ImageView& image, const LvglLayout& layout, Put&& put, BeforeAlpha&& beforeAlpha) {
  std::vector<std::uint8_t> row(layout.stride);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    lvglWordRow(image, layout, y, row.data());
    if (!put(row.data(), layout.stride)) return false;
  }
  if (layout.alphaStride == 0) return true;
  beforeAlpha();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    lvglAlphaRow(image, layout, y, row.data());
    if (!put(row.data(), layout.alphaStride)) return false;
  }
  return true;
}
template <typename Put>
bool putLvglRows(const ImageView& image, const LvglLayout& layout, Put&& put) {
  return putLvglRows(image, layout, std::forward<Put>(put), [] {});
}

// Compresses the data when asked; kOutOfMemory when it cannot be held.
CodecStatus lvglData(const ImageView& image, const LvglLayout& layout, LvglCompression compression, LvglData& data) {
  data.flags = layout.premultiplied ? kLvglFlagPremultiplied : 0;
  data.uncompressedSize = layout.size;
  if (compression == LvglCompression::kNone) return CodecStatus::kOk;
  // The whole data and its compressed form are held at once: the data's bytes
  // a pixel (row padding included) each, and a byte more for LZ4's bound.
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;  // not 0: the image is writable
  const auto dataPerPixel = static_cast<unsigned>((layout.size + pixels - 1) / pixels);
  const unsigned bytesPerPixel = 2 * dataPerPixel + 1;
  if (Budget::current().admitImageWhenRoom(image.width, image.height, Layout::kBgra32, bytesPerPixel) !=
      CodecStatus::kOk) {
    return CodecStatus::kOutOfMemory;
  }
  std::vector<std::uint8_t> whole;
  std::vector<std::uint8_t> packed;
  try {
    whole.reserve(layout.size);
    putLvglRows(image, layout, [&whole](const std::uint8_t* bytes, std::size_t count) {
      whole.insert(whole.end(), bytes, bytes + count);
      return true;
    });
    if (compression == LvglCompression::kRle) {
      packed = rleCompress(whole);
    } else if (!lz4Compress(whole, packed)) {
      return CodecStatus::kUnsupported;
    }
  } catch (const std::bad_alloc&) {
    return CodecStatus::kOutOfMemory;
  }
  // Compressed only when that is smaller, its header included.
  if (packed.empty() || packed.size() + data.compressionHeader.size() >= whole.size()) return CodecStatus::kOk;
  putLe32(data.compressionHeader.data(), static_cast<std::uint32_t>(compression));
  putLe32(data.compressionHeader.data() + 4, static_cast<std::uint32_t>(packed.size()));
  putLe32(data.compressionHeader.data() + 8, static_cast<std::uint32_t>(whole.size()));
  data.compressed = std::move(packed);
  data.flags |= kLvglFlagCompressed;
  data.compression = compression;
  return CodecStatus::kOk;
}

// ---- C source ----

// Every byte as ", 0xAB": a value in a line costs one copy.
struct HexBytes {
  char text[256][6];
};
constexpr HexBytes makeHexBytes() {
  HexBytes t{};
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 256; ++i) {
    const char s[6] = {',', ' ', '0', 'x', kDigits[i >> 4], kDigits[i & 15]};
    for (int k = 0; k < 6; ++k) t.text[i][k] = s[k];
  }
  return t;
}
constexpr HexBytes kHex = makeHexBytes();

// The values of an array's initialiser, a fixed number to a line, each "0x"
// and its digits, a comma between two values. The separator is written before
// each value, so no value has to know whether another follows.
class InitialiserWriter {
 public:
  InitialiserWriter(ChunkWriter& writer, unsigned perLine) : writer_(writer), perLine_(perLine) {}

  // One value a byte.
  bool putBytes(const std::uint8_t* bytes, std::size_t count) {
    return putValues(count, 2, [&bytes](char* p, bool lineStart) {
      std::memcpy(p, kHex.text[*bytes] + (lineStart ? 2 : 0), lineStart ? 4 : 6);
      ++bytes;
      return p + (lineStart ? 4 : 6);
    });
  }

  // One value a pair of bytes, low byte first; high byte first when swapped.
  bool putWords(const std::uint8_t* pairs, std::size_t count, bool swapped) {
    return putValues(count, 4, [&pairs, swapped](char* p, bool lineStart) {
      const std::uint8_t high = swapped ? pairs[0] : pairs[1];
      const std::uint8_t low = swapped ? pairs[1] : pairs[0];
      pairs += 2;
      std::memcpy(p, kHex.text[high] + (lineStart ? 2 : 0), lineStart ? 4 : 6);
      p += lineStart ? 4 : 6;
      std::memcpy(p, kHex.text[low] + 4, 2);
      return p + 2;
    });
  }

  // The next value starts a new line, after a line holding this comment.
  void breakLine(std::string comment) {
    inLine_ = 0;
    comment_ = std::move(comment);
  }

  // The line end after the last value.
  bool finish() { return first_ || writer_.put(reinterpret_cast<const std::uint8_t*>("\n"), 1); }

 private:
  // putValue(p, lineStart) writes one value at p (", 0x..." within a line,
  // "0x..." at its start) and returns the end.
  template <typename PutValue>
  bool putValues(std::size_t count, unsigned digits, PutValue putValue) {
    while (count > 0) {
      const auto n = static_cast<unsigned>(std::min<std::size_t>(perLine_ - inLine_, count));
      // A line starts with "  " (",\n  " after an earlier line) and the comment.
      const std::size_t start = inLine_ > 0 ? 0 : (first_ ? 2 : 4) + (comment_.empty() ? 0 : comment_.size() + 3);
      const std::size_t size = start + std::size_t{n} * (4 + digits) - (inLine_ > 0 ? 0 : 2);
      char* p = reinterpret_cast<char*>(writer_.reserve(size));
      if (p == nullptr) return false;
      unsigned i = 0;
      if (inLine_ == 0) {
        if (!first_) {
          std::memcpy(p, ",\n", 2);
          p += 2;
        }
        if (!comment_.empty()) {
          std::memcpy(p, "  ", 2);
          std::memcpy(p + 2, comment_.data(), comment_.size());
          p += 2 + comment_.size();
          *p++ = '\n';
          comment_.clear();
        }
        std::memcpy(p, "  ", 2);
        p = putValue(p + 2, true);
        i = 1;
      }
      for (; i < n; ++i) p = putValue(p, false);
      first_ = false;
      inLine_ = (inLine_ + n) % perLine_;
      count -= n;
    }
    return true;
  }

  ChunkWriter& writer_;
  unsigned perLine_;
  unsigned inLine_ = 0;
  bool first_ = true;
  std::string comment_;
};

// An LVGL image's data uncompressed as C initialisers: the words, then the
// alpha plane under its comment.
bool putLvglValues(InitialiserWriter& values, const ImageView& image, const LvglLayout& layout) {
  return putLvglRows(
      image, layout, [&values](const std::uint8_t* bytes, std::size_t count) { return values.putBytes(bytes, count); },
      [&values] { values.breakLine("/* alpha, one byte a pixel */"); });
}

constexpr unsigned kWordsPerLine = 12;  // "  0xABCD, " ... 97 columns
constexpr unsigned kBytesPerLine = 16;  // "  0xAB, " ... 97 columns

bool putText(ChunkWriter& writer, std::string_view text) {
  return writer.put(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Each row's words, then (when asked) the alpha plane after a line of its own.
bool putWordValues(const ImageView& image, InitialiserWriter& values, bool swapped) {
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (!values.putWords(image.row(y), image.width, swapped)) return false;
  }
  return true;
}
bool putAlphaValues(const ImageView& image, InitialiserWriter& values) {
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (!values.putBytes(image.alphaRow(y), image.width)) return false;
  }
  return true;
}

std::string upperCase(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The head of a plain C file: its guard, and on AVR the program memory where
// Adafruit GFX's drawRGBBitmap and TFT_eSPI's pushImage read with pgm_read_word.
std::string cArrayHead(const std::string& name, const ImageView& image) {
  return "#ifndef KORVANEL_" + name + "_H\n#define KORVANEL_" + name +
         "_H\n"
         "\n"
         "#include <stdint.h>\n"
         "\n"
         "/* In program memory (flash) on AVR. KORVANEL_IMAGE_ATTRIBUTE may place the arrays elsewhere:\n"
         "   a section, an alignment, as a GCC attribute. */\n"
         "#ifdef __AVR__\n"
         "#include <avr/pgmspace.h>\n"
         "#define KORVANEL_PROGMEM PROGMEM\n"
         "#else\n"
         "#define KORVANEL_PROGMEM\n"
         "#endif\n"
         "#ifndef KORVANEL_IMAGE_ATTRIBUTE\n"
         "#define KORVANEL_IMAGE_ATTRIBUTE\n"
         "#endif\n"
         "\n"
         "#define " + name + "_WIDTH " + std::to_string(image.width) + "\n#define " + name + "_HEIGHT " +
         std::to_string(image.height) + "\n";
}

std::string cArrayDeclaration(const std::string& type, const std::string& name, const std::string& arrayName) {
  return "\nstatic const KORVANEL_PROGMEM KORVANEL_IMAGE_ATTRIBUTE " + type + " " + arrayName + "[" + name +
         "_WIDTH * " + name + "_HEIGHT] = {\n";
}

CodecStatus writeCArray(const ImageView& image, ByteSink& out, const EncoderContext& context, bool swapped) {
  if (!writable(image)) return CodecStatus::kUnsupported;
  // NAME_WIDTH * NAME_HEIGHT is an int expression in the file.
  if (std::uint64_t{image.width} * image.height > 0x7FFFFFFF) return CodecStatus::kTooLarge;
  ChunkWriter writer(out);
  if (!writer.ready()) return CodecStatus::kOutOfMemory;

  const std::string name = cArrayName(context.baseName);
  if (!putText(writer, cArrayHead(name, image) + cArrayDeclaration("uint16_t", name, name))) {
    return CodecStatus::kWriteFailed;
  }
  InitialiserWriter words(writer, kWordsPerLine);
  if (!putWordValues(image, words, swapped) || !words.finish() || !putText(writer, "};\n")) {
    return CodecStatus::kWriteFailed;
  }
  if (image.alphaTop != nullptr) {
    if (!putText(writer, cArrayDeclaration("uint8_t", name, name + "_alpha"))) return CodecStatus::kWriteFailed;
    InitialiserWriter alpha(writer, kBytesPerLine);
    if (!putAlphaValues(image, alpha) || !alpha.finish() || !putText(writer, "};\n")) {
      return CodecStatus::kWriteFailed;
    }
  }
  if (!putText(writer, "\n#endif\n")) return CodecStatus::kWriteFailed;
  return writer.flush() ? CodecStatus::kOk : CodecStatus::kWriteFailed;
}

// LVGL's header: on the include path (LV_LVGL_H_INCLUDE_SIMPLE) or in the
// project's lvgl folder.
constexpr std::string_view kLvglInclude =
    "#if defined(LV_LVGL_H_INCLUDE_SIMPLE)\n"
    "#include \"lvgl.h\"\n"
    "#else\n"
    "#include \"lvgl/lvgl.h\"\n"
    "#endif\n";

// Empty defaults for the attributes an LVGL project may define for its image
// arrays, and for this image's own one (hook).
std::string lvglAttributes(const std::string& hook) {
  return "#ifndef LV_ATTRIBUTE_MEM_ALIGN\n"
         "#define LV_ATTRIBUTE_MEM_ALIGN\n"
         "#endif\n"
         "#ifndef LV_ATTRIBUTE_LARGE_CONST\n"
         "#define LV_ATTRIBUTE_LARGE_CONST\n"
         "#endif\n"
         "#ifndef " + hook + "\n#define " + hook + "\n#endif\n";
}

// The text of an LVGL 9 C file before its first array: its comment, LVGL's
// header, a clear stop for an older LVGL, and LVGL's placement hooks.
std::string lvglPreamble(const std::string& comment, const std::string& hook, std::string_view versionCheck) {
  return comment + "\n" + std::string(kLvglInclude) +
         "\n"
         "#if LVGL_VERSION_MAJOR < 9\n"
         "#error \"This image is for LVGL 9 or later (lv_image_dsc_t); the project's LVGL is older\"\n"
         "#endif\n" +
         std::string(versionCheck) + "\n" + lvglAttributes(hook) + "\n";
}
std::string lvglMapOpening(const std::string& hook, const std::string& mapName) {
  return "static const LV_ATTRIBUTE_MEM_ALIGN LV_ATTRIBUTE_LARGE_CONST " + hook + " uint8_t " + mapName + "[] = {\n";
}
// The text of an LVGL 9 C image before its bytes: the preamble and the
// array's declaration.
std::string lvglHead(const std::string& name, const ImageView& image, const char* format,
                     std::string_view versionCheck = {}) {
  const std::string hook = "LV_ATTRIBUTE_" + upperCase(name);
  return lvglPreamble("/* " + name + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                          " pixels, LVGL 9 image in " + format + ". Use: LV_IMAGE_DECLARE(" + name +
                          "); lv_image_set_src(img, &" + name + "); */\n",
                      hook, versionCheck) +
         lvglMapOpening(hook, name + "_map");
}
// The public descriptor. C takes designated initialisers; C++ before C++20
// takes none, and C++20 only in declaration order, which LVGL reverses on
// big-endian systems: there the fields are set one by one in a lambda whose
// call is a constant expression (C++17), so the descriptor is still constant
// data. The extern declaration first gives it external linkage in C++ too.
std::string lvglDescriptor(const std::string& name, const ImageView& image, const char* format,
                           std::uint32_t strideBytes, const std::string& flags) {
  const std::string w = std::to_string(image.width);
  const std::string h = std::to_string(image.height);
  const std::string stride = std::to_string(strideBytes);
  return "};\n"
         "\n"
         "extern const lv_image_dsc_t " + name + ";\n"
         "\n"
         "#ifdef __cplusplus\n"
         "const lv_image_dsc_t " + name + " = [] {\n"
         "  lv_image_dsc_t dsc = {};\n"
         "  dsc.header.magic = LV_IMAGE_HEADER_MAGIC;\n"
         "  dsc.header.cf = " + format + ";\n"
         "  dsc.header.flags = " + flags + ";\n"
         "  dsc.header.w = " + w + ";\n"
         "  dsc.header.h = " + h + ";\n"
         "  dsc.header.stride = " + stride + ";\n"
         "  dsc.data_size = sizeof(" + name + "_map);\n"
         "  dsc.data = " + name + "_map;\n"
         "  return dsc;\n"
         "}();\n"
         "#else\n"
         "const lv_image_dsc_t " + name + " = {\n"
         "  .header.magic = LV_IMAGE_HEADER_MAGIC,\n"
         "  .header.cf = " + format + ",\n"
         "  .header.flags = " + flags + ",\n"
         "  .header.w = " + w + ",\n"
         "  .header.h = " + h + ",\n"
         "  .header.stride = " + stride + ",\n"
         "  .data_size = sizeof(" + name + "_map),\n"
         "  .data = " + name + "_map,\n"
         "};\n"
         "#endif\n";
}

}  // namespace

CodecStatus encodeRaw565Le(const ImageView& image, ByteSink& out) { return encodeRaw565(image, out, false); }
CodecStatus encodeRaw565Be(const ImageView& image, ByteSink& out) { return encodeRaw565(image, out, true); }

CodecStatus encodeLvglBin(const ImageView& image, ByteSink& out, const EncoderParameters& parameters) {
  if (!writable(image)) return CodecStatus::kUnsupported;
  if (!fitsLvgl(image) || !lvglSwapWritable(image, parameters)) return CodecStatus::kUnsupported;
  const LvglLayout layout = lvglLayout(image, parameters);
  if (!fitsLvglLayout(layout)) return CodecStatus::kUnsupported;
  LvglData data;
  if (CodecStatus s = lvglData(image, layout, parameters.compression, data); s != CodecStatus::kOk) return s;
  ChunkWriter writer(out);
  if (!writer.ready()) return CodecStatus::kOutOfMemory;
  std::uint8_t* h = writer.reserve(kLvglHeaderSize);
  if (h == nullptr) return CodecStatus::kWriteFailed;
  h[0] = kLvglMagic;
  h[1] = layout.colourFormat;
  putLe16(h + 2, data.flags);
  putLe16(h + 4, image.width);
  putLe16(h + 6, image.height);
  putLe16(h + 8, layout.stride);  // of the words; the alpha plane's is half of it
  putLe16(h + 10, 0);             // reserved
  const bool plainRows = layout.stride == image.width * 2 && !layout.premultiplied;
  const bool written =
      data.compression != LvglCompression::kNone
          ? writer.put(data.compressionHeader.data(), data.compressionHeader.size()) &&
                writer.put(data.compressed.data(), data.compressed.size())
      : plainRows ? putPlanes(image, writer, layout.swapped)
                  : putLvglRows(image, layout, [&writer](const std::uint8_t* bytes, std::size_t count) {
                      return writer.put(bytes, count);
                    });
  if (!written) return CodecStatus::kWriteFailed;
  return writer.flush() ? CodecStatus::kOk : CodecStatus::kWriteFailed;
}

CodecStatus encodeLvglC(const ImageView& image, ByteSink& out, const EncoderContext& context) {
  if (!writable(image)) return CodecStatus::kUnsupported;
  const EncoderParameters& parameters = context.parameters;
  if (!fitsLvgl(image) || !lvglSwapWritable(image, parameters)) return CodecStatus::kUnsupported;
  const LvglLayout layout = lvglLayout(image, parameters);
  if (!fitsLvglLayout(layout)) return CodecStatus::kUnsupported;
  LvglData data;
  if (CodecStatus s = lvglData(image, layout, parameters.compression, data); s != CodecStatus::kOk) return s;
  ChunkWriter writer(out);
  if (!writer.ready()) return CodecStatus::kOutOfMemory;

  const std::string name = cArrayName(context.baseName);
  const bool alpha = image.alphaTop != nullptr;
  const bool swapped = parameters.swappedWords;
  const char* format = alpha     ? "LV_COLOR_FORMAT_RGB565A8"
                       : swapped ? "LV_COLOR_FORMAT_RGB565_SWAPPED"
                                 : "LV_COLOR_FORMAT_RGB565";
  std::string formatName = alpha ? "RGB565A8" : swapped ? "RGB565_SWAPPED" : "RGB565";
  std::string checks;
  // LVGL draws RGB565_SWAPPED images since 9.3.
  if (swapped) {
    checks +=
        "#if LVGL_VERSION_MAJOR == 9 && LVGL_VERSION_MINOR < 3\n"
        "#error \"This image is in RGB565_SWAPPED, which LVGL draws since 9.3; the project's LVGL is older\"\n"
        "#endif\n";
  }
  if (layout.premultiplied) formatName += ", premultiplied";
  if (layout.stride != image.width * 2) formatName += ", rows of " + std::to_string(layout.stride) + " bytes";
  const char* method = parameters.compression == LvglCompression::kRle ? "RLE" : "LZ4";
  if (data.compression != LvglCompression::kNone) {
    formatName += std::string(", ") + method + "-compressed (" + std::to_string(data.compressedFileBytes()) + " of " +
                  std::to_string(data.uncompressedSize) + " bytes; LVGL decompresses it whole into RAM)";
    // LVGL's binary decoder reads compressed images only when it loads them
    // whole (decode_compressed), and only with the method built in.
    checks +=
        "#if !LV_BIN_DECODER_RAM_LOAD\n"
        "#error \"This image is compressed: LVGL decodes it only with LV_BIN_DECODER_RAM_LOAD 1\"\n"
        "#endif\n";
    checks += data.compression == LvglCompression::kRle
                  ? "#if !LV_USE_RLE\n#error \"This image is RLE-compressed: the project needs LV_USE_RLE 1\"\n#endif\n"
                  : "#if !LV_USE_LZ4\n#error \"This image is LZ4-compressed: the project needs LV_USE_LZ4_INTERNAL 1 "
                    "(or LV_USE_LZ4_EXTERNAL 1)\"\n#endif\n";
  } else if (parameters.compression != LvglCompression::kNone) {
    formatName += std::string(", uncompressed (") + method + " would not be smaller)";
  }
  if (!putText(writer, lvglHead(name, image, formatName.c_str(), checks))) return CodecStatus::kWriteFailed;
  InitialiserWriter values(writer, kBytesPerLine);
  if (data.compression != LvglCompression::kNone) {
    values.breakLine("/* method, compressed size, decompressed size (32 bits each), then the compressed data */");
    if (!values.putBytes(data.compressionHeader.data(), data.compressionHeader.size()) ||
        !values.putBytes(data.compressed.data(), data.compressed.size())) {
      return CodecStatus::kWriteFailed;
    }
  } else if (!putLvglValues(values, image, layout)) {
    return CodecStatus::kWriteFailed;
  }
  std::string flags;
  if (data.flags & kLvglFlagPremultiplied) flags = "LV_IMAGE_FLAGS_PREMULTIPLIED";
  if (data.flags & kLvglFlagCompressed) flags += std::string(flags.empty() ? "" : " | ") + "LV_IMAGE_FLAGS_COMPRESSED";
  if (flags.empty()) flags = "0";
  if (!values.finish() || !putText(writer, lvglDescriptor(name, image, format, layout.stride, flags))) {
    return CodecStatus::kWriteFailed;
  }
  return writer.flush() ? CodecStatus::kOk : CodecStatus::kWriteFailed;
}

CodecStatus encodeCArray(const ImageView& image, ByteSink& out, const EncoderContext& context) {
  return writeCArray(image, out, context, false);
}
CodecStatus encodeCArraySwapped(const ImageView& image, ByteSink& out, const EncoderContext& context) {
  return writeCArray(image, out, context, true);
}

// ---- Frames ----

CodecStatus encodeRaw565Frames(std::span<const ImageView> frames, ByteSink& out, bool bigEndian) {
  for (const ImageView& frame : frames) {
    if (CodecStatus s = encodeRaw565(frame, out, bigEndian); s != CodecStatus::kOk) return s;
  }
  return CodecStatus::kOk;
}

CodecStatus encodeLvglBinFrames(std::span<const ImageView> frames, ByteSink& out, const EncoderParameters& parameters) {
  for (const ImageView& frame : frames) {
    if (CodecStatus s = encodeLvglBin(frame, out, parameters); s != CodecStatus::kOk) return s;
  }
  return CodecStatus::kOk;
}

namespace {

std::string delayList(std::span<const std::uint32_t> delaysMs) {
  std::string list;
  for (std::size_t i = 0; i < delaysMs.size(); ++i) list += (i == 0 ? "" : ", ") + std::to_string(delaysMs[i]);
  return list;
}

std::string frameComment(std::size_t index, std::uint32_t delayMs) {
  return "/* frame " + std::to_string(index) + ", " + std::to_string(delayMs) + " ms */";
}

}  // namespace

CodecStatus encodeCArrayFrames(std::span<const ImageView> frames, std::span<const std::uint32_t> delaysMs,
                               ByteSink& out, const EncoderContext& context, bool swapped) {
  if (frames.empty() || frames.size() != delaysMs.size()) return CodecStatus::kUnsupported;
  const ImageView& first = frames[0];
  for (const ImageView& frame : frames) {
    if (!writable(frame)) return CodecStatus::kUnsupported;
  }
  // NAME_FRAMES * NAME_WIDTH * NAME_HEIGHT is an int expression's worth of elements.
  if (std::uint64_t{first.width} * first.height * frames.size() > 0x7FFFFFFF) return CodecStatus::kTooLarge;
  ChunkWriter writer(out);
  if (!writer.ready()) return CodecStatus::kOutOfMemory;
  const std::string name = cArrayName(context.baseName);
  const std::string count = std::to_string(frames.size());
  const auto declaration = [&](const std::string& type, const std::string& arrayName) {
    return "\nstatic const KORVANEL_PROGMEM KORVANEL_IMAGE_ATTRIBUTE " + type + " " + arrayName + "[" + name +
           "_FRAMES][" + name + "_WIDTH * " + name + "_HEIGHT] = {\n";
  };
  const std::string head = cArrayHead(name, first) + "#define " + name + "_FRAMES " + count + "\n\n/* " + name +
                           "[f] is frame f of " + count + ", shown for " + name +
                           "_DELAYS_MS[f] milliseconds. */\n"
                           "static const KORVANEL_PROGMEM uint32_t " +
                           name + "_DELAYS_MS[" + name + "_FRAMES] = {" + delayList(delaysMs) + "};\n";
  if (!putText(writer, head)) return CodecStatus::kWriteFailed;
  // Each frame in braces of its own: C's -Wmissing-braces asks for them.
  const auto putFrames = [&](const std::string& type, const std::string& arrayName, bool alpha) {
    if (!putText(writer, declaration(type, arrayName))) return false;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      if (!putText(writer, "  {" + frameComment(f, delaysMs[f]) + "\n")) return false;
      InitialiserWriter values(writer, alpha ? kBytesPerLine : kWordsPerLine);
      if (!(alpha ? putAlphaValues(frames[f], values) : putWordValues(frames[f], values, swapped)) ||
          !values.finish() || !putText(writer, f + 1 < frames.size() ? "  },\n" : "  }\n")) {
        return false;
      }
    }
    return putText(writer, "};\n");
  };
  if (!putFrames("uint16_t", name, false)) return CodecStatus::kWriteFailed;
  if (first.alphaTop != nullptr && !putFrames("uint8_t", name + "_alpha", true)) return CodecStatus::kWriteFailed;
  if (!putText(writer, "\n#endif\n")) return CodecStatus::kWriteFailed;
  return writer.flush() ? CodecStatus::kOk : CodecStatus::kWriteFailed;
}

CodecStatus encodeLvglCFrames(std::span<const ImageView> frames, std::span<const std::uint32_t> delaysMs, ByteSink& out,
                              const EncoderContext& context) {
  if (frames.empty() || frames.size() != delaysMs.size()) return CodecStatus::kUnsupported;
  const EncoderParameters& parameters = context.parameters;
  // LVGL decompresses a compressed image whole for every draw: an animation's
  // frames are stored as they are.
  if (parameters.compression != LvglCompression::kNone) return CodecStatus::kUnsupported;
  const ImageView& first = frames[0];
  for (const ImageView& frame : frames) {
    if (!writable(frame)) return CodecStatus::kUnsupported;
    if (!fitsLvgl(frame) || !lvglSwapWritable(frame, parameters)) return CodecStatus::kUnsupported;
  }
  const LvglLayout layout = lvglLayout(first, parameters);
  if (!fitsLvglLayout(layout)) return CodecStatus::kUnsupported;
  ChunkWriter writer(out);
  if (!writer.ready()) return CodecStatus::kOutOfMemory;
  const std::string name = cArrayName(context.baseName);
  const bool alpha = first.alphaTop != nullptr;
  const bool swapped = parameters.swappedWords;
  const char* format = alpha     ? "LV_COLOR_FORMAT_RGB565A8"
                       : swapped ? "LV_COLOR_FORMAT_RGB565_SWAPPED"
                                 : "LV_COLOR_FORMAT_RGB565";
  std::string formatName = alpha ? "RGB565A8" : swapped ? "RGB565_SWAPPED" : "RGB565";
  if (layout.premultiplied) formatName += ", premultiplied";
  if (layout.stride != first.width * 2) formatName += ", rows of " + std::to_string(layout.stride) + " bytes";
  std::string checks;
  if (swapped) {
    checks +=
        "#if LVGL_VERSION_MAJOR == 9 && LVGL_VERSION_MINOR < 3\n"
        "#error \"This image is in RGB565_SWAPPED, which LVGL draws since 9.3; the project's LVGL is older\"\n"
        "#endif\n";
  }
  std::uint64_t total = 0;
  for (const std::uint32_t delay : delaysMs) total += delay;
  const bool even = std::all_of(delaysMs.begin(), delaysMs.end(), [&](std::uint32_t d) { return d == delaysMs[0]; });
  const std::string count = std::to_string(frames.size());
  const std::string comment =
      "/* " + name + ": " + count + " frames of " + std::to_string(first.width) + " x " + std::to_string(first.height) +
      " pixels, LVGL 9 images in " + formatName + ", shown for " + delayList(delaysMs) +
      " ms. Use with lv_animimg:\n"
      "     extern const lv_image_dsc_t * const " +
      name +
      "_frames[];\n"
      "     lv_animimg_set_src(obj, (const void **) " +
      name + "_frames, " + name +
      "_FRAMES);\n"
      "     lv_animimg_set_duration(obj, " +
      name +
      "_DURATION_MS);\n"
      "     lv_animimg_set_repeat_count(obj, LV_ANIM_REPEAT_INFINITE);\n"
      "     lv_animimg_start(obj);\n"
      "   with " +
      name + "_FRAMES " + count + " and " + name + "_DURATION_MS " + std::to_string(total) +
      " (defined below). lv_animimg shows every frame for the same time, the duration over the frames" +
      (even ? ""
            : ": these frames' own delays differ, and " + name +
                  "_delays_ms holds them for a timer of the project's own") +
      ". Each frame is an image too: LV_IMAGE_DECLARE(" + name + "_frame_0); lv_image_set_src(img, &" + name +
      "_frame_0); */\n";
  const std::string hook = "LV_ATTRIBUTE_" + upperCase(name);
  if (!putText(writer, lvglPreamble(comment, hook, checks) + "#define " + name + "_FRAMES " + count + "\n#define " +
                           name + "_DURATION_MS " + std::to_string(total) + "\n")) {
    return CodecStatus::kWriteFailed;
  }
  const std::string flags = layout.premultiplied ? "LV_IMAGE_FLAGS_PREMULTIPLIED" : "0";
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const ImageView& frame = frames[f];
    const std::string frameName = name + "_frame_" + std::to_string(f);
    if (!putText(writer, "\n" + frameComment(f, delaysMs[f]) + "\n" + lvglMapOpening(hook, frameName + "_map"))) {
      return CodecStatus::kWriteFailed;
    }
    InitialiserWriter values(writer, kBytesPerLine);
    if (!putLvglValues(values, frame, layout)) return CodecStatus::kWriteFailed;
    if (!values.finish() || !putText(writer, lvglDescriptor(frameName, frame, format, layout.stride, flags))) {
      return CodecStatus::kWriteFailed;
    }
  }
  // The arrays' extern declarations first give them external linkage in C++ too.
  std::string tail = "\nextern const lv_image_dsc_t * const " + name + "_frames[" + name + "_FRAMES];\n" +
                     "const lv_image_dsc_t * const " + name + "_frames[" + name + "_FRAMES] = {";
  for (std::size_t f = 0; f < frames.size(); ++f) {
    tail += std::string(f == 0 ? "" : ", ") + "&" + name + "_frame_" + std::to_string(f);
  }
  tail += "};\n\nextern const uint32_t " + name + "_delays_ms[" + name + "_FRAMES];\nconst uint32_t " + name +
          "_delays_ms[" + name + "_FRAMES] = {" + delayList(delaysMs) + "};\n";
  if (!putText(writer, tail)) return CodecStatus::kWriteFailed;
  return writer.flush() ? CodecStatus::kOk : CodecStatus::kWriteFailed;
}

// ---- LVGL 8 ----

namespace {

// LVGL 8's image header (lv_img_header_t): one 32-bit word, the colour format
// in bits 0-4, zeros in 5-7 (so the first byte is never a printable
// character, which LVGL takes for a file name), 2 reserved bits, then the
// width and the height in 11 bits each.
constexpr std::uint32_t kLvgl8TrueColor = 4;       // LV_IMG_CF_TRUE_COLOR
constexpr std::uint32_t kLvgl8TrueColorAlpha = 5;  // LV_IMG_CF_TRUE_COLOR_ALPHA

bool fitsLvgl8(const ImageView& image) {
  if (image.width <= kLvgl8MaxSide && image.height <= kLvgl8MaxSide) return true;
  setFailureCause("an LVGL 8 image is at most 2047 pixels wide and 2047 high (its header keeps 11 bits each)");
  return false;
}

std::size_t lvgl8PixelBytes(const ImageView& image) { return image.alphaTop != nullptr ? 3 : 2; }

// One row as LVGL 8 keeps it at 16-bit depth: each word low byte first, or
// high byte first as a project built with LV_COLOR_16_SWAP holds its colours,
// and with an alpha plane that pixel's alpha after its word.
void lvgl8Row(const ImageView& image, std::uint32_t y, bool swapped, std::uint8_t* out) {
  const std::uint8_t* words = image.row(y);
  const std::uint8_t* alpha = image.alphaTop != nullptr ? image.alphaRow(y) : nullptr;
  for (std::uint32_t x = 0; x < image.width; ++x, words += 2) {
    *out++ = swapped ? words[1] : words[0];
    *out++ = swapped ? words[0] : words[1];
    if (alpha != nullptr) *out++ = alpha[x];
  }
}

// The text of an LVGL 8 C image before its bytes: LVGL's header, clear stops
// for another LVGL and another colour depth, LVGL's placement hooks, and the
// array's declaration.
std::string lvgl8Head(const std::string& name, const ImageView& image, bool alpha) {
  const std::string hook = "LV_ATTRIBUTE_IMG_" + upperCase(name);
  return "/* " + name + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) +
         " pixels, LVGL 8 image in " + (alpha ? "TRUE_COLOR_ALPHA" : "TRUE_COLOR") +
         " for 16-bit colour, either LV_COLOR_16_SWAP. Use: LV_IMG_DECLARE(" + name + "); lv_img_set_src(img, &" +
         name + "); */\n"
         "\n"
         + std::string(kLvglInclude) +
         "\n"
         "#if LVGL_VERSION_MAJOR != 8\n"
         "#error \"This image is for LVGL 8 (lv_img_dsc_t); the project's LVGL is another version\"\n"
         "#endif\n"
         "#if LV_COLOR_DEPTH != 16\n"
         "#error \"This image holds 16-bit colours: the project needs LV_COLOR_DEPTH 16\"\n"
         "#endif\n"
         "\n" +
         lvglAttributes(hook) +
         "\n"
         "/* Each word low byte first, or high byte first with LV_COLOR_16_SWAP" +
         (alpha ? ", then its pixel's alpha" : "") + ". */\n"
         "static const LV_ATTRIBUTE_MEM_ALIGN LV_ATTRIBUTE_LARGE_CONST " + hook + " uint8_t " + name + "_map[] = {\n";
}

// The public descriptor, its fields in declaration order (C and every C++
// take that without designated initialisers), which LVGL reverses in the
// header of a big-endian system. The extern declaration first gives it
// external linkage in C++ too.
std::string lvgl8Descriptor(const std::string& name, const ImageView& image, bool alpha) {
  const std::string w = std::to_string(image.width);
  const std::string h = std::to_string(image.height);
  const char* cf = alpha ? "LV_IMG_CF_TRUE_COLOR_ALPHA" : "LV_IMG_CF_TRUE_COLOR";
  return "};\n"
         "\n"
         "extern const lv_img_dsc_t " + name + ";\n"
         "\n"
         "const lv_img_dsc_t " + name + " = {\n"
         "#if LV_BIG_ENDIAN_SYSTEM\n"
         "  {" + h + ", " + w + ", 0, 0, " + cf + "}, /* header: h, w, reserved, always_zero, cf */\n"
         "#else\n"
         "  {" + cf + ", 0, 0, " + w + ", " + h + "}, /* header: cf, always_zero, reserved, w, h */\n"
         "#endif\n"
         "  sizeof(" + name + "_map), /* data_size */\n"
         "  " + name + "_map,         /* data */\n"
         "};\n";
}

}  // namespace

CodecStatus encodeLvgl8Bin(const ImageView& image, ByteSink& out, const EncoderParameters& parameters) {
  if (!writable(image)) return CodecStatus::kUnsupported;
  if (!fitsLvgl8(image)) return CodecStatus::kUnsupported;
  ChunkWriter writer(out);
  if (!writer.ready()) return CodecStatus::kOutOfMemory;
  std::uint8_t* h = writer.reserve(4);
  if (h == nullptr) return CodecStatus::kWriteFailed;
  const std::uint32_t header =
      (image.alphaTop != nullptr ? kLvgl8TrueColorAlpha : kLvgl8TrueColor) | image.width << 10 | image.height << 21;
  putLe16(h, header & 0xFFFF);
  putLe16(h + 2, header >> 16);
  // A row of at most 2047 pixels, 3 bytes each, fits a chunk.
  const std::size_t rowBytes = std::size_t{image.width} * lvgl8PixelBytes(image);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* row = writer.reserve(rowBytes);
    if (row == nullptr) return CodecStatus::kWriteFailed;
    lvgl8Row(image, y, parameters.swappedWords, row);
  }
  return writer.flush() ? CodecStatus::kOk : CodecStatus::kWriteFailed;
}

CodecStatus encodeLvgl8C(const ImageView& image, ByteSink& out, const EncoderContext& context) {
  if (!writable(image)) return CodecStatus::kUnsupported;
  if (!fitsLvgl8(image)) return CodecStatus::kUnsupported;
  ChunkWriter writer(out);
  if (!writer.ready()) return CodecStatus::kOutOfMemory;

  const std::string name = cArrayName(context.baseName);
  const bool alpha = image.alphaTop != nullptr;
  if (!putText(writer, lvgl8Head(name, image, alpha))) return CodecStatus::kWriteFailed;
  std::string row(std::size_t{image.width} * lvgl8PixelBytes(image), '\0');
  auto* rowBytes = reinterpret_cast<std::uint8_t*>(row.data());
  // Both byte orders; the project's LV_COLOR_16_SWAP compiles one.
  for (const bool swapped : {false, true}) {
    if (!putText(writer, swapped ? "#else\n" : "#if LV_COLOR_16_SWAP == 0\n")) return CodecStatus::kWriteFailed;
    InitialiserWriter values(writer, kBytesPerLine);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      lvgl8Row(image, y, swapped, rowBytes);
      if (!values.putBytes(rowBytes, row.size())) return CodecStatus::kWriteFailed;
    }
    if (!values.finish()) return CodecStatus::kWriteFailed;
  }
  if (!putText(writer, "#endif\n" + lvgl8Descriptor(name, image, alpha))) return CodecStatus::kWriteFailed;
  return writer.flush() ? CodecStatus::kOk : CodecStatus::kWriteFailed;
}

}  // namespace korvanel::platform
