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

}  // namespace korvanel::text
