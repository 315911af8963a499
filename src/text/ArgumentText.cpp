/*
 * Turns argument bytes into wide characters and back. widenArgument takes the length of each
 * sequence from validSequence and falls back to escapeByte when that is 0; narrowArgument passes
 * each character to narrowCharacter, which writes an escape as its single byte. The round trip
 * holds because validSequence refuses surrogates, so decoded text can never look like an escape.
 */
#include "text/ArgumentText.h"

#include <cstdint>

namespace korvanel::text {
namespace {

constexpr char32_t kEscapeBase = 0xDC00;  // bytes 0x80-0xFF map to U+DC80-U+DCFF

// Length of the valid UTF-8 sequence at the start of s, or 0 when none.
// Overlong forms, surrogates and values above U+10FFFF are not valid.
std::size_t validSequence(std::string_view s, char32_t& cp) {
  // s must not be empty: b(0) is read before the size check. The cast keeps bytes from 0x80 up
  // from going negative where char is signed.
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = b(0);
  std::size_t len;
  char32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // C0 AF decodes to 0x2F, below min 0x80; if accepted, it would narrow to the single byte 2F and
  // the round trip would be lost.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

wchar_t escapeByte(unsigned char byte) {
  return byte < 0x80 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(kEscapeBase + byte);
}

int narrowCharacter(wchar_t c, char out[4]) {
  auto cp = static_cast<char32_t>(c);
  // Must come before the surrogate check below, which would replace escapes too.
  if (cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) {
    out[0] = static_cast<char>(cp - kEscapeBase);
    return 1;
  }
  // Not produced by widenArgument; written as the replacement character
  // rather than as bytes no decoder would take back.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

std::wstring widenArgument(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t cp = 0;
    std::size_t len = validSequence(bytes, cp);
    if (len == 0) {
      // Only one byte is consumed, so decoding resumes at the very next one: E2 82 41 becomes
      // U+DCE2, U+DC82, U+0041.
      cp = static_cast<char32_t>(escapeByte(static_cast<std::uint8_t>(bytes[0])));
      len = 1;
    }
    out += static_cast<wchar_t>(cp);
    bytes.remove_prefix(len);
  }
  return out;
}

std::string narrowArgument(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(narrowCharacter(wc, bytes)));
  }
  return out;
}

std::string restoreEscapedBytes(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(message[k]); };
    // U+DC80-U+DCFF is ED B2 80 - ED B3 BF.
    if (b(i) == 0xED && i + 2 < message.size() && (b(i + 1) == 0xB2 || b(i + 1) == 0xB3) &&
        (b(i + 2) & 0xC0) == 0x80) {
      // ED B3 A9 gives 0xD000 | 0xCC0 | 0x29 = 0xDCE9, so byte E9.
      const unsigned cp = 0xD000u | (static_cast<unsigned>(b(i + 1) & 0x3F) << 6) | static_cast<unsigned>(b(i + 2) & 0x3F);
      out += static_cast<char>(cp - kEscapeBase);
      // The loop's own ++i steps over the third byte.
      i += 2;
    } else {
      out += message[i];
    }
  }
  return out;
}

}  // namespace korvanel::text
