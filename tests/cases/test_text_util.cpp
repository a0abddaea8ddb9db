#include <gtest/gtest.h>

#include <string>

#include "transcript_claude_vps/cases/text_util.h"

using orvalis::is_valid_utf8;
using orvalis::strip_ws;
using orvalis::utf8_length;

TEST(StripWs, RemovesAsciiAndUnicodeSpacesAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  suivi \n", "suivi"},
      {"a b\nc", "a b\nc"},                            // inner spaces and breaks stay
      {"\xC2\xA0" "Dr X\xE2\x80\xAF", "Dr X"},         // no-break spaces (U+00A0, U+202F)
      {"\xE3\x80\x80" "é\xE2\x80\x83", "é"},           // ideographic space, em space
      {"\xC3\xA9 ", "\xC3\xA9"},                       // a trailing 2-byte letter is kept
      {"x\xC2\xA0", "x"},
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},        // zero-width space is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ws(c.in), c.out) << "input: " << c.in;
}

TEST(StripWs, LeavesBrokenUtf8Alone) {
  EXPECT_EQ(strip_ws(" \xC3"), "\xC3");  // a cut character is not white space
  EXPECT_EQ(strip_ws("\xFF "), "\xFF");
}

TEST(Utf8, CountsCharactersNotBytes) {
  EXPECT_EQ(utf8_length(""), 0u);
  EXPECT_EQ(utf8_length("suivi"), 5u);
  EXPECT_EQ(utf8_length("Épaule"), 6u);
  EXPECT_EQ(utf8_length("🦵  Hanche"), 9u);
}

TEST(Utf8, ValidatesStrictly) {
  EXPECT_TRUE(is_valid_utf8("é — 🦵"));
  EXPECT_FALSE(is_valid_utf8("\xE9t\xE9"));          // Latin-1
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));           // overlong '/'
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));       // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));   // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("abc\xE2\x80"));        // cut short
}
