#include "cli/Console.h"

#include <cwchar>
#include <iostream>
#include <locale>

namespace korvanel::cli {
namespace {

// Bytes 0x80-0xFF widen to U+DC80-U+DCFF and are written back as the same
// byte; ASCII stays itself. Any other wide character is written as UTF-8.
constexpr wchar_t kEscapeBase = 0xDC00;

class ByteWideningCtype : public std::ctype<wchar_t> {
 protected:
  wchar_t do_widen(char c) const override {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(kEscapeBase + byte);
  }
  const char* do_widen(const char* from, const char* to, wchar_t* dest) const override {
    for (; from != to; ++from, ++dest) *dest = do_widen(*from);
    return to;
  }
};

class ByteCodecvt : public std::codecvt<wchar_t, char, std::mbstate_t> {
 protected:
  result do_out(std::mbstate_t&, const wchar_t* from, const wchar_t* fromEnd, const wchar_t*& fromNext, char* to,
                char* toEnd, char*& toNext) const override {
    while (from != fromEnd) {
      char bytes[4];
      int n = encode(static_cast<char32_t>(*from), bytes);
      if (toEnd - to < n) break;
      for (int i = 0; i < n; ++i) *to++ = bytes[i];
      ++from;
    }
    fromNext = from;
    toNext = to;
    return from == fromEnd ? ok : partial;
  }
  result do_unshift(std::mbstate_t&, char* to, char*, char*& toNext) const override {
    toNext = to;
    return noconv;
  }
  int do_encoding() const noexcept override { return 0; }
  bool do_always_noconv() const noexcept override { return false; }
  int do_max_length() const noexcept override { return 4; }

 private:
  static int encode(char32_t c, char* out) {
    if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
      out[0] = static_cast<char>(c - kEscapeBase);
      return 1;
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out[0] = static_cast<char>(c);
      return 1;
    }
    if (c < 0x800) {
      out[0] = static_cast<char>(0xC0 | (c >> 6));
      out[1] = static_cast<char>(0x80 | (c & 0x3F));
      return 2;
    }
    if (c < 0x10000) {
      out[0] = static_cast<char>(0xE0 | (c >> 12));
      out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (c & 0x3F));
      return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
  }
};

}  // namespace

void setUpConsole() {
  // Unsynchronised streams write through C++ buffers of their own, so the wide
  // stream's conversion is the facet below rather than the C library's, and a
  // byte-oriented stdout cannot refuse wide output. Each message ends with
  // std::endl, which flushes, so nothing interleaves.
  std::ios_base::sync_with_stdio(false);
  std::locale bytes(std::locale(std::locale::classic(), new ByteWideningCtype), new ByteCodecvt);
  std::wcout.imbue(bytes);
}

}  // namespace korvanel::cli
