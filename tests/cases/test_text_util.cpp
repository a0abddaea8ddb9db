#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/test_support.h"
#include "core/base/system_error_text.h"
#include "core/base/text_util.h"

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

// ---- System errors in French ----

TEST(SystemErrorsInFrench, CommonCausesInFrenchWordsOthersKeepTheSystemsText) {
  struct Case {
    std::errc code;
    std::string expected;
  } cases[] = {
      {std::errc::no_such_file_or_directory, "fichier ou dossier introuvable"},
      {std::errc::permission_denied, "accès refusé (droits insuffisants)"},
      {std::errc::no_space_on_device, "disque plein"},
      {std::errc::not_a_directory, "un élément du chemin n'est pas un dossier"},
      {std::errc::device_or_resource_busy, "périphérique ou fichier occupé par un autre programme"},
      {std::errc::no_such_device, "périphérique indisponible"},
      {std::errc::connection_refused, "connexion refusée"},
      {std::errc::timed_out, "délai dépassé"},
      {std::errc::read_only_file_system, "disque en lecture seule"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvalis::system_error_fr(std::make_error_code(c.code)), c.expected) << c.expected;
    EXPECT_EQ(orvalis::errno_fr(static_cast<int>(c.code)), c.expected) << c.expected;
    // The same cause reported by the system's own category and code (as std::filesystem
    // and the system's calls do: a Windows error code on Windows).
    EXPECT_EQ(orvalis::system_error_fr(orvalis::test::system_error_for(c.code)), c.expected);
  }
  // The rest: a French lead-in, then the system's text.
  const std::error_code other = std::make_error_code(std::errc::cross_device_link);
  EXPECT_EQ(orvalis::system_error_fr(other), "erreur système : " + other.message());
  EXPECT_EQ(orvalis::errno_fr(0), "erreur inconnue");
}

// What std::filesystem reports through the real calls the program makes.
TEST(SystemErrorsInFrench, FilesystemFailuresReadInFrench) {
  orvalis::test::TempDir tmp;
  orvalis::test::write_file_bytes(tmp.path() / "fichier", "x");
  std::error_code ec;
  std::filesystem::create_directories(tmp.path() / "fichier" / "sous-dossier", ec);
  ASSERT_TRUE(ec);
  EXPECT_TRUE(orvalis::system_error_fr(ec) == "un élément du chemin n'est pas un dossier" ||
              orvalis::system_error_fr(ec) == "le fichier existe déjà")
      << orvalis::system_error_fr(ec);
  (void)std::filesystem::file_size(tmp.path() / "absent", ec);
  EXPECT_EQ(orvalis::system_error_fr(ec), "fichier ou dossier introuvable");
}
