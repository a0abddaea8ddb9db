// The lexicon's file: one per account beside the settings, written through the one
// file writer, never loaded for another account; the seed lists; the edit order.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/file_writer.h"
#include "core/base/folders.h"
#include "core/lexicon/lexicon.h"
#include "support/failing_file_io.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace orvalis {
namespace {

// Both lexicons hold accented and hyphenated terms, so a save and load round trip checks UTF-8
// text. Doctor B has no corrections.
const Lexicon kDoctorA{{"Lachman", "ménisque", "Kellgren-Lawrence"},
                       {{"la chemin", "Lachman"}, {"cœur", "chœur"}}};
const Lexicon kDoctorB{{"Latarjet", "coiffe des rotateurs"}, {}};

// Binary read, so the bytes compared are exactly those on disk.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// With an empty account there is nothing to load, and saving throws. The count of two files shows
// that the failed save created nothing.
TEST(LexiconStore, EachAccountLoadsItsOwnLexiconOnly) {
  test::TempDir dir;
  save_lexicon(system_file_io(), dir.path(), "aaaa000000000001", kDoctorA);
  // Another doctor of the same PC: nothing of A's, before and after saving their own.
  EXPECT_FALSE(load_lexicon(dir.path(), "bbbb000000000002").has_value());
  save_lexicon(system_file_io(), dir.path(), "bbbb000000000002", kDoctorB);
  EXPECT_EQ(load_lexicon(dir.path(), "aaaa000000000001"), kDoctorA);
  EXPECT_EQ(load_lexicon(dir.path(), "bbbb000000000002"), kDoctorB);
  // No session: nothing loads, nothing can be saved.
  EXPECT_FALSE(load_lexicon(dir.path(), "").has_value());
  EXPECT_THROW(save_lexicon(system_file_io(), dir.path(), "", kDoctorA), std::runtime_error);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// With no file, the specialty's seed terms come back with no corrections and an empty message.
// save_lexicon returns the path of a copy set aside, and it returns none here because nothing
// stood there before. Doctor A's save gives B nothing: B gets the "epaule" seed.
TEST(LexiconStore, SeededForTheSpecialtyUntilTheAccountSavesItsOwn) {
  test::TempDir dir;
  const LexiconOrSeed seeded = lexicon_or_seed(dir.path(), "aaaa000000000001", "hanche_genou");
  EXPECT_EQ(seeded.lexicon.terms, seed_terms("hanche_genou"));
  EXPECT_TRUE(seeded.lexicon.corrections.empty());
  EXPECT_EQ(seeded.unreadable, "") << "no file yet is no unreadable file";
  EXPECT_FALSE(save_lexicon(system_file_io(), dir.path(), "aaaa000000000001", kDoctorA).has_value());
  const LexiconOrSeed own = lexicon_or_seed(dir.path(), "aaaa000000000001", "hanche_genou");
  EXPECT_EQ(own.lexicon, kDoctorA);
  EXPECT_EQ(own.unreadable, "");
  EXPECT_EQ(lexicon_or_seed(dir.path(), "bbbb000000000002", "epaule").lexicon.terms, seed_terms("epaule"));
}

// For each of the three faults, the save throws FileWriteError and the I/O reports exactly one
// failure. The file still holds A's bytes and still loads as A's lexicon.
TEST(LexiconStore, AFailedWriteKeepsTheOldFileWhole) {
  test::TempDir dir;
  save_lexicon(system_file_io(), dir.path(), "aaaa000000000001", kDoctorA);
  const fs::path file = lexicon_path(dir.path(), "aaaa000000000001");
  const std::string before = file_text(file);
  for (const auto fault : {test::WriteFault::short_write, test::WriteFault::flush, test::WriteFault::close}) {
    test::FailingFileIo io("lexique-", fault, 10);
    EXPECT_THROW(save_lexicon(io, dir.path(), "aaaa000000000001", kDoctorB), FileWriteError);
    EXPECT_EQ(io.failures(), 1);
    EXPECT_EQ(file_text(file), before);
    EXPECT_EQ(load_lexicon(dir.path(), "aaaa000000000001"), kDoctorA);
  }
}

// Truncating before each write makes every round start from just that content. Each one must make
// the load throw rather than return nothing or an empty lexicon.
TEST(LexiconStore, ADamagedFileIsReportedNotTakenForEmpty) {
  test::TempDir dir;
  const fs::path file = lexicon_path(dir.path(), "aaaa000000000001");
  for (const char* damaged : {"{\"termes\": [\"Lachman\"", "[1, 2]", "{\"termes\": [3]}", "\xff\xfe"}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_THROW(load_lexicon(dir.path(), "aaaa000000000001"), std::runtime_error) << damaged;
  }
}

// bytes are written to the file, and why is a phrase the error message must contain.
struct Damaged {
  const char* bytes;
  const char* why;  // in the message
};

// Files a doctor's lexicon may turn into: cut short by a crash of another
// program, edited by hand, written by something else.
const Damaged kDamaged[] = {
    {"{\"termes\": [\"Lachman\", \"ménisque\"", "n'est pas un fichier JSON complet"},
    {"[\"Lachman\", \"ménisque\"]", "n'a pas la forme d'un lexique"},
    {"{\"termes\": [\"Lachman\", 3]}", "n'a pas la forme d'un lexique"},
    {"{\"termes\": [\"Lachman\"], \"corrections\": \"la chemin → Lachman\"}", "n'a pas la forme d'un lexique"},
    {"{\"termes\": [\"Lachman\xff\"]}", "texte UTF-8 invalide"},
};

// For each damaged file, the seed list stands in with no corrections. The message starts with
// "Lexique illisible : " and names the file's path and the reason.
TEST(LexiconStore, AnUnreadableFileIsSaidWithWhyAndTheSeedStandsIn) {
  test::TempDir dir;
  const fs::path file = lexicon_path(dir.path(), "aaaa000000000001");
  for (const Damaged& d : kDamaged) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << d.bytes;
    const LexiconOrSeed got = lexicon_or_seed(dir.path(), "aaaa000000000001", "hanche_genou");
    EXPECT_EQ(got.lexicon, (Lexicon{seed_terms("hanche_genou"), {}})) << d.bytes;
    EXPECT_TRUE(got.unreadable.starts_with("Lexique illisible : ")) << got.unreadable;
    EXPECT_NE(got.unreadable.find(path_utf8(file)), std::string::npos) << got.unreadable;
    EXPECT_NE(got.unreadable.find(d.why), std::string::npos) << got.unreadable;
    EXPECT_EQ(file_text(file), d.bytes) << "reading changes nothing";
  }
}

// Saving over an unreadable file keeps a copy of it first, byte for byte, beside
// it and named after the moment; the next save, over a readable file, keeps none.
TEST(LexiconStore, AnUnreadableFileIsCopiedAsideBeforeItIsWrittenOver) {
  const std::time_t when = 1736843412;  // 2025-01-14, about 09:30
  // A fresh directory for each damaged content, so exactly one copy is expected each time.
  for (const Damaged& d : kDamaged) {
    test::TempDir dir;
    const fs::path file = lexicon_path(dir.path(), "aaaa000000000001");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << d.bytes;
    // A fixed time makes the copy's name predictable. The returned optional holds the copy's path.
    const auto kept = save_lexicon(system_file_io(), dir.path(), "aaaa000000000001", kDoctorA, when);
    ASSERT_TRUE(kept.has_value()) << d.bytes;
    EXPECT_EQ(*kept, dir.path() / ("lexique-aaaa000000000001-illisible-" + folder_name_for(when) + ".json"));
    EXPECT_EQ(file_text(*kept), d.bytes);
    EXPECT_EQ(load_lexicon(dir.path(), "aaaa000000000001"), kDoctorA);
    // The file is readable now, so this save keeps no copy. The directory still holds just the
    // file and the one copy.
    EXPECT_FALSE(save_lexicon(system_file_io(), dir.path(), "aaaa000000000001", kDoctorB, when).has_value());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
  // A copy of the same moment already there is not written over.
  test::TempDir dir;
  const fs::path file = lexicon_path(dir.path(), "aaaa000000000001");
  // Two unreadable contents saved at the same moment: the second copy gets "_2" before ".json", so
  // the first one, "premier", is not overwritten.
  for (const char* bytes : {"premier", "second"}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    save_lexicon(system_file_io(), dir.path(), "aaaa000000000001", kDoctorA, when);
  }
  EXPECT_EQ(file_text(dir.path() / ("lexique-aaaa000000000001-illisible-" + folder_name_for(when) + ".json")),
            "premier");
  EXPECT_EQ(file_text(dir.path() / ("lexique-aaaa000000000001-illisible-" + folder_name_for(when) + "_2.json")),
            "second");
}

// The copy goes through the one writer: when it cannot be made whole, nothing is
// written over the unreadable file and the error says what to do.
TEST(LexiconStore, ACopyThatCannotBeMadeLeavesTheUnreadableFileAsItWas) {
  test::TempDir dir;
  const fs::path file = lexicon_path(dir.path(), "aaaa000000000001");
  const std::string damaged = "{\"termes\": [\"Lachman\", \"ménisque\"";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
  for (const auto fault : {test::WriteFault::short_write, test::WriteFault::flush, test::WriteFault::close}) {
    // Only writes whose names start with the copy's prefix fail, so the copy breaks while the
    // lexicon file itself would be writable.
    test::FailingFileIo io("lexique-aaaa000000000001-illisible-", fault, 5);
    // A save that returns without throwing would have written over the file with no copy kept.
    try {
      save_lexicon(io, dir.path(), "aaaa000000000001", kDoctorA);
      ADD_FAILURE() << "saved over an unreadable file without its copy";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("n'a pas pu être mis de côté"), std::string::npos) << what;
      EXPECT_NE(what.find("enregistrez de nouveau"), std::string::npos) << what;
    }
    EXPECT_EQ(io.failures(), 1);
    EXPECT_EQ(file_text(file), damaged);
    // One file left means the broken copy left nothing behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// The name is "lexique-" plus the account plus ".json". Corrections are stored as "heard →
// written" text, so the file can be read by hand.
TEST(LexiconStore, TheFileIsReadableAndNamesNoAddress) {
  test::TempDir dir;
  save_lexicon(system_file_io(), dir.path(), "aaaa000000000001", kDoctorA);
  const fs::path file = lexicon_path(dir.path(), "aaaa000000000001");
  EXPECT_EQ(file.filename(), "lexique-aaaa000000000001.json");
  const std::string text = file_text(file);
  EXPECT_NE(text.find("la chemin → Lachman"), std::string::npos) << text;
  EXPECT_NE(text.find("Kellgren-Lawrence"), std::string::npos) << text;
}

// Terms not in before come first, in edited order. Old terms that remain keep their old order, and
// removed ones are dropped. For example, {"c","x","a","y"} over {"a","b","c"} gives
// {"x","y","a","c"}. Lines are trimmed, and blank lines and repeats are dropped: {"  b
// ","","\t","b","z","z"} over {"a","b"} gives {"z","b"}.
TEST(LexiconEdit, NewTermsComeFirstAndOldOnesKeepTheirOrder) {
  struct Case {
    std::vector<std::string> before, edited, after;
  };
  const Case cases[] = {
      {{"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}},
      {{"a", "b", "c"}, {"a", "b", "c", "Lachman"}, {"Lachman", "a", "b", "c"}},
      {{"a", "b", "c"}, {"c", "x", "a", "y"}, {"x", "y", "a", "c"}},
      {{"a", "b"}, {"  b ", "", "\t", "b", "z", "z"}, {"z", "b"}},
      {{}, {"Lachman", "LCA"}, {"Lachman", "LCA"}},
      {{"a"}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(terms_after_edit(c.before, c.edited), c.after);
}

// The line is split at the first arrow, "→" or "->", and both sides are trimmed. "a -> b -> c"
// gives "a" and "b -> c". A missing arrow or an empty side gives nullopt. correction_line's output
// parses back to the same correction.
TEST(LexiconEdit, CorrectionLinesTakeEitherArrow) {
  struct Case {
    const char* line;
    std::optional<Correction> parsed;
  };
  const Case cases[] = {
      {"la chemin → Lachman", Correction{"la chemin", "Lachman"}},
      {"  la chemin->Lachman  ", Correction{"la chemin", "Lachman"}},
      {"a -> b -> c", Correction{"a", "b -> c"}},
      {"la chemin Lachman", std::nullopt},
      {" → Lachman", std::nullopt},
      {"la chemin → ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_correction_line(c.line), c.parsed) << c.line;
  EXPECT_EQ(parse_correction_line(correction_line({"cœur", "chœur"})), (Correction{"cœur", "chœur"}));
}

// An unknown key gives the common list alone. Each listed specialty starts with the common list in
// the same order, adds at least one term, and repeats none.
TEST(SeedTerms, EverySpecialtyGetsTheCommonListAndItsOwnWithoutRepeats) {
  const std::vector<std::string> common = seed_terms("inconnue");
  EXPECT_NE(std::find(common.begin(), common.end(), "Lachman"), common.end());
  for (const char* key : {"hanche_genou", "epaule", "main", "rachis", "pediatrique"}) {
    const std::vector<std::string> terms = seed_terms(key);
    EXPECT_GT(terms.size(), common.size()) << key;
    EXPECT_TRUE(std::equal(common.begin(), common.end(), terms.begin())) << key;
    EXPECT_EQ(std::set<std::string>(terms.begin(), terms.end()).size(), terms.size()) << key;
  }
}

}  // namespace
}  // namespace orvalis
