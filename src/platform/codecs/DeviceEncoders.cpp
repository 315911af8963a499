// Outputs a device takes as they are: the R5G6B5 words with no header, in
// either byte order, and the same words as a C array to compile into firmware.
// With an alpha plane beside the words (RGB565A8, as LVGL 9 reads it) the
// alpha bytes follow the words: a second block of the raw file, a second
// array of the C file. The words are the bitmap's own, never re-packed.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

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

CodecStatus encodeRaw565(const ImageView& image, ByteSink& out, bool bigEndian) {
  if (!writable(image)) return CodecStatus::kUnsupported;
  ChunkWriter writer(out);
  if (!writer.ready()) return CodecStatus::kOutOfMemory;
  // Whole chunks are swapped at a time, so a row wider than a chunk goes in parts.
  constexpr std::size_t kWordsPerPart = kChunkSize / 2;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.row(y);
    if (!bigEndian) {
      if (!writer.put(row, std::size_t{image.width} * 2)) return CodecStatus::kWriteFailed;
      continue;
    }
    for (std::size_t done = 0; done < image.width;) {
      const std::size_t words = std::min<std::size_t>(image.width - done, kWordsPerPart);
      std::uint8_t* d = writer.reserve(words * 2);
      if (d == nullptr) return CodecStatus::kWriteFailed;
      swapPairs(row + done * 2, d, words);
      done += words;
    }
  }
  if (!putAlphaPlane(image, writer)) return CodecStatus::kWriteFailed;
  return writer.flush() ? CodecStatus::kOk : CodecStatus::kWriteFailed;
}

// ---- C source ----

constexpr unsigned kWordsPerLine = 12;   // "  0xABCD, " ... 97 columns
constexpr unsigned kAlphaPerLine = 16;   // "  0xAB, " ... 97 columns

// Two upper-case hex digits for every byte, so a word costs two look-ups.
struct HexPairs {
  char digits[256][2];
};
constexpr HexPairs makeHexPairs() {
  HexPairs t{};
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 256; ++i) {
    t.digits[i][0] = kDigits[i >> 4];
    t.digits[i][1] = kDigits[i & 15];
  }
  return t;
}
constexpr HexPairs kHex = makeHexPairs();

// Writes one plane's values as the body of an initialiser: a fixed number per
// line, each "0x" and its digits, commas between them. ValueAt(x, y) gives the
// value of a pixel; Digits is 4 for words and 2 for bytes.
template <unsigned Digits, unsigned PerLine, typename ValueAt>
bool putArrayBody(std::uint32_t width, std::uint32_t height, ValueAt valueAt, ChunkWriter& writer) {
  constexpr std::size_t kElement = 2 + Digits + 2;  // "0x", the digits, ", " or ",\n"
  const std::uint64_t total = std::uint64_t{width} * height;
  std::uint64_t done = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  while (done < total) {
    const auto count = static_cast<unsigned>(std::min<std::uint64_t>(PerLine, total - done));
    const bool last = done + count == total;
    // The final value has no comma after it.
    char* p = reinterpret_cast<char*>(writer.reserve(2 + count * kElement - (last ? 1 : 0)));
    if (p == nullptr) return false;
    *p++ = ' ';
    *p++ = ' ';
    for (unsigned i = 0; i < count; ++i) {
      const unsigned v = valueAt(x, y);
      if (++x == width) {
        x = 0;
        ++y;
      }
      *p++ = '0';
      *p++ = 'x';
      if constexpr (Digits == 4) {
        std::memcpy(p, kHex.digits[v >> 8], 2);
        p += 2;
      }
      std::memcpy(p, kHex.digits[v & 0xFF], 2);
      p += 2;
      if (i + 1 < count) {
        *p++ = ',';
        *p++ = ' ';
      } else if (!last) {
        *p++ = ',';
        *p++ = '\n';
      } else {
        *p++ = '\n';
      }
    }
    done += count;
  }
  return true;
}

bool putText(ChunkWriter& writer, std::string_view text) {
  return writer.put(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Keywords of C (up to C23) and C++ (up to C++20): an array of such a name
// would not compile in one language or the other.
constexpr std::string_view kKeywords[] = {
    "_Alignas", "_Alignof", "_Atomic", "_BitInt", "_Bool", "_Complex", "_Decimal128", "_Decimal32",
    "_Decimal64", "_Generic", "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local", "alignas",
    "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch", "char",
    "char16_t", "char32_t", "char8_t", "class", "co_await", "co_return", "co_yield", "compl", "concept",
    "const", "const_cast", "consteval", "constexpr", "constinit", "continue", "decltype", "default",
    "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false",
    "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
    "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
    "register", "reinterpret_cast", "requires", "restrict", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
    "try", "typedef", "typeid", "typename", "typeof", "typeof_unqual", "union", "unsigned", "using",
    "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
};

// A macro <stdint.h> may define: INT8_MAX, UINT16_C, SIZE_WIDTH, ...
bool stdintMacro(std::string_view name) {
  constexpr std::string_view kPrefixes[] = {"INT", "UINT", "PTRDIFF", "SIG_ATOMIC", "SIZE", "WCHAR", "WINT"};
  constexpr std::string_view kSuffixes[] = {"_MIN", "_MAX", "_WIDTH", "_C"};
  const bool prefixed = std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                                    [&](std::string_view p) { return name.starts_with(p); });
  return prefixed && std::any_of(std::begin(kSuffixes), std::end(kSuffixes),
                                 [&](std::string_view s) { return name.ends_with(s); });
}

bool nameTaken(const std::string& name) {
  if (std::find(std::begin(kKeywords), std::end(kKeywords), name) != std::end(kKeywords)) return true;
  // Type names (int8_t, uint16_t, ... and every other "_t" name POSIX keeps),
  // and the macros, NAME_WIDTH included.
  return name.ends_with("_t") || stdintMacro(name) || stdintMacro(name + "_WIDTH");
}

bool identifierChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

CodecStatus encodeRaw565Le(const ImageView& image, ByteSink& out) { return encodeRaw565(image, out, false); }
CodecStatus encodeRaw565Be(const ImageView& image, ByteSink& out) { return encodeRaw565(image, out, true); }

std::string cArrayName(std::string_view baseName) {
  std::string name;
  bool inMultiByte = false;
  for (const char ch : baseName) {
    const auto c = static_cast<unsigned char>(ch);
    // A character of several UTF-8 bytes becomes one '_'.
    const bool continuation = inMultiByte && (c & 0xC0) == 0x80;
    inMultiByte = c >= 0x80;
    if (continuation) continue;
    name += identifierChar(c) ? ch : '_';
  }
  if (name.empty()) return "image";
  if (name[0] >= '0' && name[0] <= '9') name.insert(name.begin(), '_');
  if (nameTaken(name)) name += '_';
  return name;
}

CodecStatus encodeCArray(const ImageView& image, ByteSink& out, const EncoderContext& context) {
  if (!writable(image)) return CodecStatus::kUnsupported;
  // NAME_WIDTH * NAME_HEIGHT is an int expression in the file.
  if (std::uint64_t{image.width} * image.height > 0x7FFFFFFF) return CodecStatus::kTooLarge;
  ChunkWriter writer(out);
  if (!writer.ready()) return CodecStatus::kOutOfMemory;

  const std::string name = cArrayName(context.baseName);
  const std::string size = "[" + name + "_WIDTH * " + name + "_HEIGHT] = {\n";
  const std::string head = "#include <stdint.h>\n\n#define " + name + "_WIDTH " + std::to_string(image.width) +
                           "\n#define " + name + "_HEIGHT " + std::to_string(image.height) +
                           "\n\nstatic const uint16_t " + name + size;
  if (!putText(writer, head)) return CodecStatus::kWriteFailed;
  const auto word = [&image](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.row(y) + std::size_t{x} * 2;
    return static_cast<unsigned>(p[0] | (p[1] << 8));
  };
  if (!putArrayBody<4, kWordsPerLine>(image.width, image.height, word, writer)) return CodecStatus::kWriteFailed;
  if (!putText(writer, "};\n")) return CodecStatus::kWriteFailed;

  if (image.alphaTop != nullptr) {
    if (!putText(writer, "\nstatic const uint8_t " + name + "_alpha" + size)) return CodecStatus::kWriteFailed;
    const auto alpha = [&image](std::uint32_t x, std::uint32_t y) { return unsigned{image.alphaRow(y)[x]}; };
    if (!putArrayBody<2, kAlphaPerLine>(image.width, image.height, alpha, writer)) return CodecStatus::kWriteFailed;
    if (!putText(writer, "};\n")) return CodecStatus::kWriteFailed;
  }
  return writer.flush() ? CodecStatus::kOk : CodecStatus::kWriteFailed;
}

}  // namespace korvanel::platform
