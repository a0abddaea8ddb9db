/*
 * Tests for the transcript listing that _list_all_transcripts builds from the storage tree the
 * CasesTree fixture lays out. Each test writes files under data()/consultations and data()/tests
 * with put, optionally giving an age, then checks the entries' labels, paths and groups, the
 * per-group counts and the line from transcript_listing_journal_line. The order expected
 * throughout is every consultation before any test, newest transcript first within each group, and
 * ties left in the order find_files_named returns. The last test checks that transcript_group_of
 * decides the group from where a path lies.
 */
#include <gtest/gtest.h>

#include "cases_fixture.h"
#include "core/consultations/file_search.h"
#include "core/consultations/transcript_listing.h"

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;

class TranscriptListingTest : public CasesTree {
 protected:
  // Gathers the labels in listing order, so one comparison checks both the rows and their order.
  static std::vector<std::string> labels(const TranscriptListing& l) {
    std::vector<std::string> out;
    for (const auto& e : l.entries) out.push_back(e.label);
    return out;
  }
};

// A missing consultations folder and an empty one must both give zero counts rather than an error,
// with the same journal line.
TEST_F(TranscriptListingTest, NoFolderGivesAnEmptyListAndZeroCounts) {
  auto l = _list_all_transcripts(storage());
  EXPECT_TRUE(l.entries.empty());
  EXPECT_EQ(transcript_listing_journal_line(l),
            "[Test] 0 transcription(s) — 0 consultation(s), 0 test(s).");

  fs::create_directories(data() / "consultations");  // present but empty
  l = _list_all_transcripts(storage());
  EXPECT_EQ(transcript_listing_journal_line(l),
            "[Test] 0 transcription(s) — 0 consultation(s), 0 test(s).");
}

TEST_F(TranscriptListingTest, BadgeFollowsTheTypeFile) {
  struct Case {
    const char* folder;
    const char* type;  // nullptr: no type file
    const char* label;
  };
  // The badge rules shown here: no type file gives no badge; text equal to "suivi" once
  // surrounding spaces, CR and LF are dropped gives 🔁; anything else gives 🆕, including an empty
  // file, another word, the same word in capitals, or bytes that are not valid UTF-8.
  const Case cases[] = {
      {"20250101_000001", nullptr, "📋  20250101_000001"},
      {"20250101_000002", "suivi", "📋  20250101_000002 🔁"},
      {"20250101_000003", "suivi\n", "📋  20250101_000003 🔁"},
      {"20250101_000004", " \r\nsuivi\r\n", "📋  20250101_000004 🔁"},
      {"20250101_000005", "", "📋  20250101_000005 🆕"},
      {"20250101_000006", "premiere", "📋  20250101_000006 🆕"},
      {"20250101_000007", "SUIVI", "📋  20250101_000007 🆕"},
      {"20250101_000008", "sui\xff\xfevi", "📋  20250101_000008 🆕"},  // not UTF-8
  };
  // put's third argument is an age, and a smaller age is newer. Counting up makes case 0 the
  // newest, so entries[i] lines up with cases[i].
  int age = 0;
  for (const Case& c : cases) {
    const fs::path dir = fs::path("data/consultations") / c.folder;
    put(dir / "transcription_brute.txt", "texte", ++age);  // first case newest
    if (c.type) put(dir / "type_consultation.txt", c.type);
  }
  const auto l = _list_all_transcripts(storage());
  // ASSERT stops the test here so the loop below never indexes past the end of entries.
  ASSERT_EQ(l.entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(l.entries[i].label, cases[i].label) << "case " << i;
    // The entry's path is the transcript file itself, not its folder.
    EXPECT_EQ(l.entries[i].path,
              data() / "consultations" / cases[i].folder / "transcription_brute.txt");
  }
}

// Only a regular file named transcription_brute.txt makes a row. An empty folder, a folder holding
// only audio, and a folder bearing the transcript's name are all skipped.
TEST_F(TranscriptListingTest, FoldersWithoutTranscriptAreNotListed) {
  fs::create_directories(data() / "consultations" / "20250101_090000");  // never completed
  put("data/consultations/20250101_100000/audio.wav", "RIFF");
  put("data/consultations/20250101_110000/transcription_brute.txt", "texte");
  fs::create_directories(data() / "consultations/20250101_120000/transcription_brute.txt");
  const auto l = _list_all_transcripts(storage());
  EXPECT_EQ(labels(l), std::vector<std::string>{"📋  20250101_110000"});
}

// t_newest (age 1) is newer than every consultation yet still comes after them, so the group is
// sorted before time. c_deep, two levels down, shows that the search goes to any depth. Labels
// start with 📋 for consultations and 🧪 for tests, and the type badge applies to tests too.
TEST_F(TranscriptListingTest, ConsultationsThenTestsEachNewestFirstAtAnyDepth) {
  put("data/consultations/c_old/transcription_brute.txt", "x", 300);
  put("data/consultations/c_new/transcription_brute.txt", "x", 100);
  put("data/consultations/2025/01/c_deep/transcription_brute.txt", "x", 200);
  put("data/tests/t_old/transcription_brute.txt", "x", 5000);
  put("data/tests/t_newest/transcription_brute.txt", "x", 1);  // newer than every consultation
  put("data/tests/t_newest/type_consultation.txt", "suivi");
  // The folder's own time does not matter, only the transcript's.
  set_age(data() / "consultations/c_old", 0);

  const auto l = _list_all_transcripts(storage());
  EXPECT_EQ(labels(l), (std::vector<std::string>{"📋  c_new", "📋  c_deep", "📋  c_old",
                                                 "🧪  t_newest 🔁", "🧪  t_old"}));
  // The counts are per group: three consultations and two tests, totalling the five rows.
  EXPECT_EQ(l.consultations, 3u);
  EXPECT_EQ(l.tests, 2u);
  EXPECT_EQ(l.entries[3].group, TranscriptGroup::test);
  EXPECT_EQ(l.entries[0].group, TranscriptGroup::consultation);
  EXPECT_EQ(transcript_listing_journal_line(l),
            "[Test] 5 transcription(s) — 3 consultation(s), 2 test(s).");
}

// Forty transcripts share one age, and only "newer" is younger. The rows after it must match the
// search order exactly, which needs a stable sort.
TEST_F(TranscriptListingTest, EqualTimesKeepTheSearchOrder) {
  // More ties than an insertion sort handles alone (16 in libstdc++), so an
  // unstable sort would move them.
  constexpr int kTies = 40;
  for (int i = 0; i < kTies; ++i) {
    // 17 and 40 share no factor, so (i*17)%40 gives each of c0..c39 once, in a scrambled order:
    // i=1 gives c17, i=2 gives c34, i=3 gives c11.
    const std::string name = "c" + std::to_string((i * 17) % kTies);
    put(fs::path("data/consultations") / name / "transcription_brute.txt", "x", 50);
  }
  put("data/consultations/newer/transcription_brute.txt", "x", 10);
  const auto l = _list_all_transcripts(storage());
  ASSERT_EQ(l.entries.size(), std::size_t{kTies} + 1);
  EXPECT_EQ(l.entries[0].label, "📋  newer");
  std::vector<fs::path> search_order;
  // The reference order comes from the same search the listing uses, leaving out "newer", which
  // the sort moves to the front.
  for (const auto& p : find_files_named(data() / "consultations", "transcription_brute.txt")) {
    if (p.parent_path().filename() != "newer") search_order.push_back(p);
  }
  std::vector<fs::path> listed;
  for (std::size_t i = 1; i < l.entries.size(); ++i) listed.push_back(l.entries[i].path);
  EXPECT_EQ(listed, search_order);
}

// Content that is not UTF-8 is still listed, since the listing does not read the transcript.
// bad_text (age 10) comes before ok (age 20).
TEST_F(TranscriptListingTest, UnreadableFilesDoNotBreakTheListing) {
  put("data/consultations/bad_text/transcription_brute.txt", "caf\xe9 non UTF-8", 10);
  put("data/consultations/ok/transcription_brute.txt", "texte", 20);
  // A transcript that vanished: a link whose target is gone.
  fs::create_directories(data() / "consultations/gone");
  // A dangling link does not count as a transcript: "gone" is missing from the expected rows.
  fs::create_symlink(base() / "nowhere.txt", data() / "consultations/gone/transcription_brute.txt");
  // A type "file" that is a folder: no type saved.
  put("data/tests/t1/transcription_brute.txt", "texte", 30);
  // A folder named like the type file counts as no type, so t1 gets no badge.
  fs::create_directories(data() / "tests/t1/type_consultation.txt");

  const auto l = _list_all_transcripts(storage());
  EXPECT_EQ(labels(l), (std::vector<std::string>{"📋  bad_text", "📋  ok", "🧪  t1"}));
}

// Only paths inside data()/consultations, at any depth, are consultations. A sibling whose name
// merely starts with "consultations" is a test, which shows that whole path parts are compared
// rather than a string prefix. The folder itself is a test too.
TEST_F(TranscriptListingTest, GroupOfAPathFollowsItsPlace) {
  EXPECT_EQ(transcript_group_of(storage(), data() / "consultations/x/transcription_brute.txt"),
            TranscriptGroup::consultation);
  EXPECT_EQ(transcript_group_of(storage(), data() / "consultations/a/b/x/transcription_brute.txt"),
            TranscriptGroup::consultation);
  EXPECT_EQ(transcript_group_of(storage(), data() / "tests/x/transcription_brute.txt"), TranscriptGroup::test);
  EXPECT_EQ(transcript_group_of(storage(), data() / "consultations_old/x/transcription_brute.txt"),
            TranscriptGroup::test);
  EXPECT_EQ(transcript_group_of(storage(), data() / "consultations"), TranscriptGroup::test);
}

}  // namespace
}  // namespace orvalis::test
