#include "text/ArgumentText.h"

#include <gtest/gtest.h>

#include <string>

namespace korvanel::text {
namespace {

TEST(ArgumentText, EveryByteStringSurvivesTheRoundTrip) {
  const std::string cases[] = {
      "plain.png",
      "caf\xC3\xA9.png",               // UTF-8
      "caf\xE9.png",                   // Latin-1, not valid UTF-8
      "\xFF\xFE\x80",                  // no valid sequence at all
      "\xED\xA0\x80",                  // an encoded surrogate is not valid UTF-8
      "\xC0\xAF",                      // overlong '/'
      "\xF0\x9F\x98\x80 \xE2\x82",     // a 4-byte sequence, then a cut one
      "\xF4\x90\x80\x80",              // beyond U+10FFFF
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(narrowArgument(widenArgument(bytes)), bytes) << bytes;
  }
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(narrowArgument(widenArgument(all)), all);
}

TEST(ArgumentText, ValidUtf8BecomesItsCodePointsAndOtherBytesAreEscaped) {
  EXPECT_EQ(widenArgument("f\xC3\xBC\xC3\x9F"), L"f\u00FC\u00DF");
  EXPECT_EQ(widenArgument("a\xE9"), std::wstring(L"a") + static_cast<wchar_t>(0xDCE9));
}

TEST(ArgumentText, EscapedBytesInAMessageAreRestored) {
  // What the option parser makes of "--caf\xE9" in its message.
  const std::string escaped = "unrecognised option '--caf\xED\xB3\xA9'";
  EXPECT_EQ(restoreEscapedBytes(escaped), "unrecognised option '--caf\xE9'");
  const std::string valid = "f\xC3\xBC\xC3\x9F \xED\x9F\xBF";  // U+D7FF is valid and stays
  EXPECT_EQ(restoreEscapedBytes(valid), valid);
}

}  // namespace
}  // namespace korvanel::text
