// Lossless conversion between the bytes of a command-line argument and the
// wide strings the option parser and the platform work with.
//
// Linux hands a program bytes, not text: a file name may be in any encoding or
// in none. Valid UTF-8 sequences become their code points; every byte that is
// not part of one becomes U+DC80 + byte, a lone low surrogate, which no valid
// UTF-8 can produce. The reverse conversion restores exactly the bytes typed,
// whatever the locale, so no name is ever refused or altered.
#pragma once

#include <string>
#include <string_view>

namespace korvanel::text {

std::wstring widenArgument(std::string_view bytes);
std::string narrowArgument(std::wstring_view text);

// The same two conversions one unit at a time: a byte as it widens when it
// is not part of valid UTF-8 (bytes below 0x80 stay themselves), and the
// bytes one wide character narrows to (at most 4; returns how many).
wchar_t escapeByte(unsigned char byte);
int narrowCharacter(wchar_t c, char out[4]);

// Messages built from arguments (an option the parser did not know, echoed
// back) carry an escaped byte as the UTF-8 form of its surrogate; this puts
// the byte the user typed back in its place. Valid UTF-8 never holds such a
// sequence, so nothing else changes.
std::string restoreEscapedBytes(std::string_view message);

}  // namespace korvanel::text
