// The lexicon's file: one per account beside the settings, written through the one
// file writer, never loaded for another account; the seed lists; the edit order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/file_writer.h"
#include "core/lexicon/lexicon.h"
#include "support/failing_file_io.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace orvalis {
namespace {

const Lexicon kDoctorA{{"Lachman", "ménisque", "Kellgren-Lawrence"},
                       {{"la chemin", "Lachman"}, {"cœur", "chœur"}}};
const Lexicon kDoctorB{{"Latarjet", "coiffe des rotateurs"}, {}};

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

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

TEST(LexiconStore, SeededForTheSpecialtyUntilTheAccountSavesItsOwn) {
  test::TempDir dir;
  const Lexicon seeded = lexicon_or_seed(dir.path(), "aaaa000000000001", "hanche_genou");
  EXPECT_EQ(seeded.terms, seed_terms("hanche_genou"));
  EXPECT_TRUE(seeded.corrections.empty());
  save_lexicon(system_file_io(), dir.path(), "aaaa000000000001", kDoctorA);
  EXPECT_EQ(lexicon_or_seed(dir.path(), "aaaa000000000001", "hanche_genou"), kDoctorA);
  EXPECT_EQ(lexicon_or_seed(dir.path(), "bbbb000000000002", "epaule").terms, seed_terms("epaule"));
}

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

TEST(LexiconStore, ADamagedFileIsReportedNotTakenForEmpty) {
  test::TempDir dir;
  const fs::path file = lexicon_path(dir.path(), "aaaa000000000001");
  for (const char* damaged : {"{\"termes\": [\"Lachman\"", "[1, 2]", "{\"termes\": [3]}", "\xff\xfe"}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_THROW(load_lexicon(dir.path(), "aaaa000000000001"), std::runtime_error) << damaged;
  }
}

TEST(LexiconStore, TheFileIsReadableAndNamesNoAddress) {
  test::TempDir dir;
  save_lexicon(system_file_io(), dir.path(), "aaaa000000000001", kDoctorA);
  const fs::path file = lexicon_path(dir.path(), "aaaa000000000001");
  EXPECT_EQ(file.filename(), "lexique-aaaa000000000001.json");
  const std::string text = file_text(file);
  EXPECT_NE(text.find("la chemin → Lachman"), std::string::npos) << text;
  EXPECT_NE(text.find("Kellgren-Lawrence"), std::string::npos) << text;
}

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
