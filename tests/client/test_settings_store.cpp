// The settings file: its exact written form, the read-modify-write rule and the
// silent treatment of unreadable content.
#include <gtest/gtest.h>

#include "core/base/paths.h"
#include "core/service/settings_store.h"
#include "support/test_support.h"

namespace orvalis {
namespace {

using nlohmann::ordered_json;
using test::read_file_bytes;
using test::TempDir;
using test::write_file_bytes;

TEST(SettingsText, WrittenFormByteForByte) {
  struct Case {
    const char* name;
    ordered_json value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty object", ordered_json::object(), "{}"},
      {"login file", ordered_json{{"email", "dr.martin@example.fr"}},
       "{\n  \"email\": \"dr.martin@example.fr\"\n}"},
      {"nested profile with accents and dash",
       ordered_json{{"email", "a@b.fr"},
                    {"profile",
                     {{"specialty", "epaule"},
                      {"doctor_name", "Dr Éloïse Martin"},
                      {"specialty_title", "Chirurgie de l'Épaule — membre"},
                      {"societies", "membre de la SOFCOT"}}}},
       "{\n  \"email\": \"a@b.fr\",\n  \"profile\": {\n    \"specialty\": \"epaule\",\n"
       "    \"doctor_name\": \"Dr \\u00c9lo\\u00efse Martin\",\n"
       "    \"specialty_title\": \"Chirurgie de l'\\u00c9paule \\u2014 membre\",\n"
       "    \"societies\": \"membre de la SOFCOT\"\n  }\n}"},
      {"character beyond U+FFFF as a surrogate pair", ordered_json{{"k", "\xF0\x9F\x98\x80"}},
       "{\n  \"k\": \"\\ud83d\\ude00\"\n}"},
      {"quotes, backslash and control characters", ordered_json{{"k", "a\"b\\c\nd\te\x01"}},
       "{\n  \"k\": \"a\\\"b\\\\c\\nd\\te\\u0001\"\n}"},
      {"empty nested object", ordered_json{{"a", ordered_json::object()}, {"b", 1}},
       "{\n  \"a\": {},\n  \"b\": 1\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settings_text(c.value, "\n"), c.expected);
    // CR LF platforms: every structural line break, and no final one.
    std::string crlf;
    // The CR LF form is derived by replacing each newline byte in the LF form. An escaped newline
    // inside a value is a backslash followed by n, not a newline byte, so it stays as it is and
    // only structural breaks change.
    for (char ch : c.expected) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(settings_text(c.value, "\r\n"), crlf);
  }
}

TEST(SettingsText, PureAsciiOutput) {
  const ordered_json v{{"t", "é — ü ß 中 😀"}};
  // Every byte is checked rather than the whole string, so a failure points at the byte that is
  // not ASCII.
  for (unsigned char c : settings_text(v, "\n")) EXPECT_LT(c, 0x80);
}

// Each test gets a fresh temporary folder, and the settings file in it does not exist until a test
// writes it.
class SettingsFile : public ::testing::Test {
 protected:
  TempDir dir;
  // dir is declared before file, so dir.path() is already valid when file is initialised;
  // reordering the two members would break that.
  std::filesystem::path file = dir.path() / "config.json";
};

TEST_F(SettingsFile, FirstWriteCreatesFileWithOneMember) {
  write_setting(system_file_io(), file, "email", "dr@example.fr");
  // The line end comes from text_line_end(), so the same expectation holds on LF and CR LF
  // platforms.
  EXPECT_EQ(read_file_bytes(file), std::string("{") + text_line_end() +
                                        "  \"email\": \"dr@example.fr\"" + text_line_end() + "}");
  EXPECT_EQ(read_setting(file, "email"), ordered_json("dr@example.fr"));
}

// The file starts as compact one-line JSON with members the program does not set. After the two
// writes, email is replaced where it stood, zeta and theme keep their place and value, and profile
// is appended last.
TEST_F(SettingsFile, RewriteKeepsForeignMembersInPlaceAndAppendsNewOnes) {
  write_file_bytes(file,
                   R"({"zeta": [1, 2], "email": "old@example.fr", "theme": {"x": true}})");
  write_setting(system_file_io(), file, "email", "new@example.fr");
  write_setting(system_file_io(), file, "profile", ordered_json{{"specialty", "main"}});
  const auto s = read_settings(file);
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "email", "theme", "profile"}));
  EXPECT_EQ(s["email"], "new@example.fr");
  EXPECT_EQ(s["zeta"], ordered_json::parse("[1, 2]"));
  EXPECT_EQ(s["theme"], ordered_json::parse(R"({"x": true})"));
}

TEST_F(SettingsFile, UnreadableContentCountsAsEmpty) {
  const std::vector<std::pair<const char*, std::string>> contents = {
      {"not JSON", "email = dr@example.fr"},
      {"empty file", ""},
      {"JSON array", R"(["email", "x"])"},
      {"JSON string", R"("email")"},
      {"truncated object", R"({"email": "dr@exa)"},
      {"not UTF-8", "{\"email\": \"\xE9\"}"},
  };
  // For every kind of bad content, reads give an empty object and a write succeeds. The file then
  // holds only the new member: content that cannot be read is dropped, not kept.
  for (const auto& [name, content] : contents) {
    SCOPED_TRACE(name);
    write_file_bytes(file, content);
    EXPECT_EQ(read_settings(file), ordered_json::object());
    EXPECT_FALSE(read_setting(file, "email").has_value());
    write_setting(system_file_io(), file, "email", "dr@example.fr");
    EXPECT_EQ(read_settings(file), (ordered_json{{"email", "dr@example.fr"}}));
  }
}

TEST_F(SettingsFile, MissingFileHasNoValue) {
  EXPECT_FALSE(read_setting(file, "email").has_value());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SettingsFile, AccentsAndDashAreEscapedAndReadBack) {
  const std::string title = "Chirurgie de l'Épaule — Membre associé";
  write_setting(system_file_io(), file, "profile", ordered_json{{"specialty_title", title}});
  const std::string bytes = read_file_bytes(file);
  EXPECT_NE(bytes.find("\\u00c9paule \\u2014 Membre associ\\u00e9"), std::string::npos) << bytes;
  EXPECT_EQ(read_setting(file, "profile")->at("specialty_title"), title);
}

// A folder in place of the file lets the temporary file be written but makes the final rename
// fail. The folder and its child survive, and listing the parent shows only config.json, so the
// temporary file was removed.
TEST_F(SettingsFile, FailedWriteLeavesOldFileAndNoTemporary) {
  // The target is a folder: the final rename fails after the temporary file is written.
  std::filesystem::create_directory(file);
  write_file_bytes(file / "keep", "x");
  try {
    write_setting(system_file_io(), file, "email", "dr@example.fr");
    FAIL() << "write should fail";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Impossible d'écrire le fichier"), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::exists(file / "keep"));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "config.json") << "left over: " << entry.path();
}

// The write does not create a missing parent folder; it throws instead.
TEST_F(SettingsFile, WriteIntoMissingFolderFails) {
  EXPECT_THROW(write_setting(system_file_io(), dir.path() / "absent" / "config.json", "email", "x"),
               std::runtime_error);
}

// Deleting a file that is absent is accepted without error. Only an entry that exists but cannot
// be removed, here a non-empty folder, throws.
TEST_F(SettingsFile, DeleteWholeFile) {
  EXPECT_NO_THROW(delete_settings_file(file));  // missing: no error
  write_setting(system_file_io(), file, "email", "dr@example.fr");
  delete_settings_file(file);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Something that cannot be deleted (a non-empty folder) is reported.
  std::filesystem::create_directory(file);
  write_file_bytes(file / "x", "x");
  EXPECT_THROW(delete_settings_file(file), std::runtime_error);
}

}  // namespace
}  // namespace orvalis
