#include "cli/Console.h"

#include <cwchar>
#include <iostream>
#include <locale>

#include "text/ArgumentText.h"

namespace korvanel::cli {
namespace {

// Bytes widen and narrow as command-line arguments do (text/ArgumentText.h):
// bytes 0x80-0xFF become U+DC80-U+DCFF and are written back as the same byte,
// ASCII stays itself, and any other wide character is written as UTF-8.
class ByteWideningCtype : public std::ctype<wchar_t> {
 protected:
  wchar_t do_widen(char c) const override { return text::escapeByte(static_cast<unsigned char>(c)); }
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
      const int n = text::narrowCharacter(*from, bytes);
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
  std::wcerr.imbue(bytes);
}

}  // namespace korvanel::cli
