// Outputs a device takes as they are: the R5G6B5 words with no header, in
// either byte order; the same words as a C array to compile into firmware; and
// LVGL 9's own image forms, a C file with its image descriptor and a binary
// file with its 12-byte header. With an alpha plane beside the words
// (RGB565A8, as LVGL 9 reads it) the alpha bytes follow the words: a second
// block of the raw and binary files and of LVGL's array, a second array of the
// plain C file. The words are the bitmap's own, never re-packed.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Cause.h"
#include "platform/Codec.h"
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

// The text of an LVGL 9 C image before its bytes: LVGL's header, a clear stop
// for an older LVGL, LVGL's placement hooks, and the array's declaration.
std::string lvglHead(const std::string& name, const ImageView& image, const char* format) {
  const std::string hook = "LV_ATTRIBUTE_" + upperCase(name);
  return "/* " + name + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) +
         " pixels, LVGL 9 image in " + format +
         ". Use: LV_IMAGE_DECLARE(" + name + "); lv_image_set_src(img, &" + name + "); */\n"
         "\n"
         "#if defined(LV_LVGL_H_INCLUDE_SIMPLE)\n"
         "#include \"lvgl.h\"\n"
         "#else\n"
         "#include \"lvgl/lvgl.h\"\n"
         "#endif\n"
         "\n"
         "#if LVGL_VERSION_MAJOR < 9\n"
         "#error \"This image is for LVGL 9 or later (lv_image_dsc_t); the project's LVGL is older\"\n"
         "#endif\n"
         "\n"
         "#ifndef LV_ATTRIBUTE_MEM_ALIGN\n"
         "#define LV_ATTRIBUTE_MEM_ALIGN\n"
         "#endif\n"
         "#ifndef LV_ATTRIBUTE_LARGE_CONST\n"
         "#define LV_ATTRIBUTE_LARGE_CONST\n"
         "#endif\n"
         "#ifndef " + hook + "\n#define " + hook + "\n#endif\n"
         "\n"
         "static const LV_ATTRIBUTE_MEM_ALIGN LV_ATTRIBUTE_LARGE_CONST " + hook + " uint8_t " + name + "_map[] = {\n";
}

// The public descriptor. C takes designated initialisers; C++ before C++20
// takes none, and C++20 only in declaration order, which LVGL reverses on
// big-endian systems: there the fields are set one by one in a lambda whose
// call is a constant expression (C++17), so the descriptor is still constant
// data. The extern declaration first gives it external linkage in C++ too.
std::string lvglDescriptor(const std::string& name, const ImageView& image, const char* format) {
  const std::string w = std::to_string(image.width);
  const std::string h = std::to_string(image.height);
  const std::string stride = std::to_string(std::uint64_t{image.width} * 2);
  return "};\n"
         "\n"
         "extern const lv_image_dsc_t " + name + ";\n"
         "\n"
         "#ifdef __cplusplus\n"
         "const lv_image_dsc_t " + name + " = [] {\n"
         "  lv_image_dsc_t dsc = {};\n"
         "  dsc.header.magic = LV_IMAGE_HEADER_MAGIC;\n"
         "  dsc.header.cf = " + format + ";\n"
         "  dsc.header.flags = 0;\n"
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
         "  .header.flags = 0,\n"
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

CodecStatus encodeLvglBin(const ImageView& image, ByteSink& out) {
  if (!writable(image)) return CodecStatus::kUnsupported;
  if (!fitsLvgl(image)) return CodecStatus::kUnsupported;
  ChunkWriter writer(out);
  if (!writer.ready()) return CodecStatus::kOutOfMemory;
  std::uint8_t* h = writer.reserve(kLvglHeaderSize);
  if (h == nullptr) return CodecStatus::kWriteFailed;
  h[0] = kLvglMagic;
  h[1] = image.alphaTop != nullptr ? kLvglRgb565A8 : kLvglRgb565;
  putLe16(h + 2, 0);                // flags
  putLe16(h + 4, image.width);
  putLe16(h + 6, image.height);
  putLe16(h + 8, image.width * 2);  // stride of the words; the alpha plane's is the width
  putLe16(h + 10, 0);               // reserved
  if (!putPlanes(image, writer, false)) return CodecStatus::kWriteFailed;
  return writer.flush() ? CodecStatus::kOk : CodecStatus::kWriteFailed;
}

CodecStatus encodeLvglC(const ImageView& image, ByteSink& out, const EncoderContext& context) {
  if (!writable(image)) return CodecStatus::kUnsupported;
  if (!fitsLvgl(image)) return CodecStatus::kUnsupported;
  ChunkWriter writer(out);
  if (!writer.ready()) return CodecStatus::kOutOfMemory;

  const std::string name = cArrayName(context.baseName);
  const bool alpha = image.alphaTop != nullptr;
  const char* format = alpha ? "LV_COLOR_FORMAT_RGB565A8" : "LV_COLOR_FORMAT_RGB565";
  if (!putText(writer, lvglHead(name, image, alpha ? "RGB565A8" : "RGB565"))) return CodecStatus::kWriteFailed;
  InitialiserWriter values(writer, kBytesPerLine);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (!values.putBytes(image.row(y), std::size_t{image.width} * 2)) return CodecStatus::kWriteFailed;
  }
  if (alpha) {
    values.breakLine("/* alpha, one byte a pixel */");
    if (!putAlphaValues(image, values)) return CodecStatus::kWriteFailed;
  }
  if (!values.finish() || !putText(writer, lvglDescriptor(name, image, format))) return CodecStatus::kWriteFailed;
  return writer.flush() ? CodecStatus::kOk : CodecStatus::kWriteFailed;
}

CodecStatus encodeCArray(const ImageView& image, ByteSink& out, const EncoderContext& context) {
  return writeCArray(image, out, context, false);
}
CodecStatus encodeCArraySwapped(const ImageView& image, ByteSink& out, const EncoderContext& context) {
  return writeCArray(image, out, context, true);
}

}  // namespace korvanel::platform
