/*
 * Tests the text saving and reading helpers, the line-end conversion, the dated folder names, the
 * current consultation folder and the archive copies, each against a fresh temporary folder. The
 * Folders fixture gives every test its own TempDir and a Storage rooted at its "Orvalis"
 * subfolder, so consultation folders land under "data" and archive copies under "enregistrements".
 * Moments are passed in as fixed time_t values, which keeps folder names predictable. ParisFolders
 * also sets TZ to Europe/Paris, so local names can be checked across the winter and summer time
 * changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/base/private_files.h"
#include "core/consultations/transcript_listing.h"
#include "core/consultations/wav_archive.h"

namespace fs = std::filesystem;
using namespace orvalis;
using orvalis::test::read_file_bytes;
using orvalis::test::ScopedEnv;
using orvalis::test::TempDir;
using orvalis::test::write_file_bytes;

namespace {

// A moment given in the local time zone of the test.
std::time_t local_time(int y, int mo, int d, int h, int mi, int sec) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // -1 lets mktime decide whether summer time applies on that date, so the fields are read as a
  // local wall-clock time.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// 2025-01-14 09:30:12 local, which several tests below expect to come out as the folder name
// "20250114_093012".
std::time_t jan14_093012() { return local_time(2025, 1, 14, 9, 30, 12); }

std::time_t fixed_clock() { return jan14_093012(); }

class Folders : public ::testing::Test {
 protected:
  TempDir tmp;
  // tmp is declared before storage, so it is built first; storage's initializer needs tmp.path()
  // to exist.
  Storage storage{tmp.path() / "Orvalis"};
};

}  // namespace

// ---- _save / read_text_file ------------------------------------------------

TEST_F(Folders, SaveWritesExactUtf8BytesWithoutBomOrTrailingLineEnd) {
  const fs::path p = tmp.path() / "f.txt";
  // Expected bytes for texts with line breaks are built from this, so the same cases hold on every
  // platform.
  const std::string le = orvalis::test::platform_line_end();
  struct Case {
    std::string text, bytes;
  } cases[] = {
      {"suivi", "suivi"},
      {"premiere", "premiere"},
      {"", ""},
      {"é", "\xC3\xA9"},
      {"Genou D\nRAS\n", "Genou D" + le + "RAS" + le},  // LF, or CR LF on Windows
  };
  // The same path is reused, so each case also shows that _save replaces the previous content; for
  // example, "" after "premiere" must leave an empty file.
  for (const auto& c : cases) {
    _save(system_file_io(), p, c.text);
    EXPECT_EQ(read_file_bytes(p), c.bytes) << c.text;
  }
  _save(system_file_io(), p, "suivi");
  // Exact sizes, 5 and 8 bytes, show that nothing is added: no BOM and no final line end.
  EXPECT_EQ(fs::file_size(p), 5u);
  _save(system_file_io(), p, "premiere");
  EXPECT_EQ(fs::file_size(p), 8u);
}

// The line ends of the doctor's text files: LF, CR LF on Windows (the same
// rule, with that platform's line end). A line end already CR LF is not doubled, a
// lone CR is left as it is.
TEST(LineEnds, EveryLineBreakBecomesThePlatformsLineEndOnce) {
  struct Case {
    std::string text, crlf;
  } cases[] = {
      {"", ""},
      {"suivi", "suivi"},
      {"Genou D\nRAS\n", "Genou D\r\nRAS\r\n"},
      {"\n\nfin", "\r\n\r\nfin"},
      {"déjà\r\nen CR LF\n", "déjà\r\nen CR LF\r\n"},
      {"\r\n\n\r\n", "\r\n\r\n\r\n"},
      {"a\rb\n", "a\rb\r\n"},
  };
  // With "\n" every text comes back unchanged, including "\r\n" pairs and lone CRs. No line end is
  // ever turned back into LF.
  for (const auto& c : cases) {
    EXPECT_EQ(with_line_ends(c.text, "\r\n"), c.crlf) << c.text;
    EXPECT_EQ(with_line_ends(c.text, "\n"), c.text) << c.text;
  }
  // The line end used for saving is the one this platform's tests expect.
  EXPECT_STREQ(text_line_end(), orvalis::test::platform_line_end());
}

TEST_F(Folders, SaveReplacesAWholeLongerFile) {
  const fs::path p = tmp.path() / "type_consultation.txt";
  _save(system_file_io(), p, "premiere avec un long texte\nsur deux lignes");
  // The older text was longer. Nothing of it may remain past the 5 new bytes.
  _save(system_file_io(), p, "suivi");
  EXPECT_EQ(read_file_bytes(p), "suivi");
}

TEST_F(Folders, SaveIntoMissingFolderFailsWithFrenchMessageNamingTheFile) {
  const fs::path p = tmp.path() / "absent" / "x.txt";
  // try/catch rather than EXPECT_THROW, so the message itself can be checked; FAIL runs only if
  // _save returns normally.
  try {
    _save(system_file_io(), p, "x");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("Impossible d'écrire le fichier"), std::string::npos) << msg;
    EXPECT_NE(msg.find(p.string()), std::string::npos) << msg;
  }
  // A failed save leaves nothing under the final name.
  EXPECT_FALSE(fs::exists(p));
}

TEST_F(Folders, SavedTextReadsBackUnchanged) {
  const fs::path p = tmp.path() / "t.txt";
  // Accented letters, typographic quotes, a 4-byte emoji and a line break. On Windows the break is
  // saved as CR LF, so read_text_file has to give back LF for the text to compare equal.
  const std::string text = "Épaule droite — « douleur » 🦵\nligne 2";
  _save(system_file_io(), p, text);
  EXPECT_EQ(read_text_file(p), text);
}

TEST_F(Folders, ReaderTakesLfCrLfAndLoneCrAsOneLineBreak) {
  const fs::path p = tmp.path() / "t.txt";
  // Each of CR LF, lone CR and LF counts as one break, giving "a", "b", "c", "d", an empty line,
  // then "e". Even the final lone CR becomes "\n".
  write_file_bytes(p, "a\r\nb\rc\nd\r\n\r\ne\r");
  EXPECT_EQ(read_text_file(p), "a\nb\nc\nd\n\ne\n");
  // A leading UTF-8 byte order mark is dropped.
  write_file_bytes(p, "\xEF\xBB\xBF" "suivi");
  EXPECT_EQ(read_text_file(p), "suivi");
}

TEST_F(Folders, ReaderRefusesInvalidUtf8AndMissingFiles) {
  const fs::path p = tmp.path() / "latin1.txt";
  // Each byte E9 and E0 is followed by an ASCII letter or by the end, not by continuation bytes,
  // so the file is not valid UTF-8.
  write_file_bytes(p, "d\xE9j\xE0");
  EXPECT_THROW(read_text_file(p), std::runtime_error);
  EXPECT_THROW(read_text_file(tmp.path() / "absent.txt"), std::runtime_error);
}

// ---- folder names -----------------------------------------------------------

TEST_F(Folders, FolderNameIsLocalDateAndTimeOnFifteenCharacters) {
  EXPECT_EQ(folder_name_for(jan14_093012()), "20250114_093012");
  // Every field is zero-padded: 2026-03-05 04:05:06 gives "20260305_040506", always 15 characters.
  EXPECT_EQ(folder_name_for(local_time(2026, 3, 5, 4, 5, 6)), "20260305_040506");
  EXPECT_EQ(folder_name_for(local_time(2025, 12, 31, 23, 59, 59)), "20251231_235959");
  EXPECT_EQ(folder_name_for(local_time(2025, 7, 1, 0, 0, 0)), "20250701_000000");
}

TEST_F(Folders, ConsultationAndTestFoldersLiveUnderTheDataDirectory) {
  // Same moment but different parent folders, so neither name needs a suffix.
  const fs::path c = new_consultation_dir(storage, fixed_clock());
  const fs::path t = new_test_dir(storage, fixed_clock());
  EXPECT_EQ(c, tmp.path() / "Orvalis" / "data" / "consultations" / "20250114_093012");
  EXPECT_EQ(t, tmp.path() / "Orvalis" / "data" / "tests" / "20250114_093012");
  EXPECT_TRUE(fs::is_directory(c));
  EXPECT_TRUE(fs::is_directory(t));
}

TEST_F(Folders, SecondFolderWithinTheSameSecondGetsItsOwnName) {
  ConsultationFolders folders(storage);
  // The first folder of a second gets the plain name. The next two in the same second get "_2" and
  // "_3", the first folder's file is left as it was, and current() follows the latest one.
  const fs::path first = folders.make_new(fixed_clock());
  _save(system_file_io(), first / "transcription_brute.txt", "première consultation");
  const fs::path second = folders.make_new(fixed_clock());
  const fs::path third = folders.make_new(fixed_clock());
  EXPECT_EQ(first.filename(), "20250114_093012");
  EXPECT_EQ(second.filename(), "20250114_093012_2");
  EXPECT_EQ(third.filename(), "20250114_093012_3");
  EXPECT_TRUE(fs::is_directory(second));
  EXPECT_TRUE(fs::is_empty(second));
  EXPECT_EQ(read_text_file(first / "transcription_brute.txt"), "première consultation");
  EXPECT_EQ(folders.current(), third);
}

TEST_F(Folders, FoldersMadeAtOnceFromManyThreadsAreAllDistinct) {
  const fs::path parent = tmp.path() / "tests";
  std::vector<fs::path> got(8);
  std::vector<std::thread> threads;
  // Eight threads ask for a folder of the same second under the same parent. All results must be
  // distinct, existing folders, so two threads may never be handed the same free name.
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = make_dated_folder(parent, jan14_093012()); });
  for (auto& t : threads) t.join();
  std::set<fs::path> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), got.size());
  for (const auto& p : got) EXPECT_TRUE(fs::is_directory(p)) << p;
}

TEST_F(Folders, FolderCreationErrorReachesTheCaller) {
  const fs::path blocker = tmp.path() / "Orvalis";
  // A regular file where the base folder should be makes folder creation fail, and the failure
  // must come out as runtime_error.
  write_file_bytes(blocker, "a file where the base folder should be");
  ConsultationFolders folders(storage);
  EXPECT_THROW(folders.make_new(), std::runtime_error);
  EXPECT_FALSE(folders.current().has_value());  // nothing became current
}

// ---- current consultation folder --------------------------------------------

TEST_F(Folders, NoConsultationFolderIsCurrentBeforeTheFirstStart) {
  ConsultationFolders folders(storage);
  // A fresh ConsultationFolders has no current folder until make_new succeeds.
  EXPECT_FALSE(folders.current().has_value());
  new_test_dir(storage);              // a test run does not start a consultation
  new_consultation_dir(storage);      // nor does a folder made for another owner
  EXPECT_FALSE(folders.current().has_value());
}

TEST_F(Folders, TestRunDuringRecordingLeavesTheConsultationFolderCurrent) {
  ConsultationFolders folders(storage);
  const fs::path c = folders.make_new();
  const fs::path t = new_test_dir(storage);
  EXPECT_EQ(t.parent_path().filename(), "tests");
  EXPECT_EQ(folders.current(), c);
  // The folder is kept without looking at the disk.
  fs::remove_all(c);
  EXPECT_EQ(folders.current(), c);
}

// ---- local time in a zone with summer time ----------------------------------

namespace {

// 2025 in UTC, whatever the test machine's zone.
std::time_t utc(int mo, int d, int h, int mi, int sec, int y = 2025) {
  using namespace std::chrono;
  // Built from the chrono calendar and system_clock, so the moment is the same UTC instant
  // whatever TZ is set.
  const sys_days date = year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)};
  return system_clock::to_time_t(date + hours{h} + minutes{mi} + seconds{sec});
}

// Read by paris_clock. Each loop pass sets it before the folder is made.
std::time_t g_paris_now = 0;
std::time_t paris_clock() { return g_paris_now; }

class ParisFolders : public Folders {
 protected:
  // TZ is set only while each test runs, after the Folders members are built.
  ScopedEnv tz{"TZ", "Europe/Paris"};
};

}  // namespace

TEST_F(ParisFolders, NamesFollowWinterAndSummerTime) {
  struct Case {
    std::time_t when;
    const char* name;
  };
  // Paris is UTC+1 in winter and UTC+2 in summer. On 2025-03-30 at 01:00 UTC the clocks jump from
  // 02:00 to 03:00, so 00:59:59 UTC reads 01:59:59 and 01:00:00 UTC reads 03:00:00.
  const Case cases[] = {
      {utc(1, 14, 8, 30, 12), "20250114_093012"},   // winter time, UTC+1
      {utc(7, 14, 10, 30, 12), "20250714_123012"},  // summer time, UTC+2
      {utc(3, 30, 0, 59, 59), "20250330_015959"},   // the last second before the spring change
      {utc(3, 30, 1, 0, 0), "20250330_030000"},     // the first one after it
      {utc(12, 31, 23, 30, 0), "20260101_003000"},  // already the next year in Paris
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folder_name_for(c.when), c.name) << "UTC " << c.when;
  }
}

// Consultations of a winter day, a summer day, and the autumn night when 02:30
// comes twice: the folders carry the local names (the second 02:30 its own
// suffix), and the transcript and archive lists show them newest first.
TEST_F(ParisFolders, ListsShowLocalNamesNewestFirst) {
  struct Made {
    std::time_t when;
    const char* name;
  };
  // On 2025-10-26 at 01:00 UTC the clocks go back from 03:00 to 02:00. So 00:30 UTC (summer) and
  // 01:30 UTC (winter) both read 02:30, and the later one gets "_2".
  const Made made[] = {
      {utc(1, 14, 8, 30, 12), "20250114_093012"},
      {utc(7, 14, 10, 30, 12), "20250714_123012"},
      {utc(10, 26, 0, 30, 0), "20251026_023000"},    // 02:30 summer time
      {utc(10, 26, 1, 30, 0), "20251026_023000_2"},  // 02:30 again, winter time
  };
  for (const Made& m : made) {
    g_paris_now = m.when;
    const fs::path folder = new_consultation_dir(storage, paris_clock());
    ASSERT_EQ(folder.filename(), m.name);
    // The file times are set to the consultation moment, so they agree with the folder order
    // whatever the lists sort by.
    const auto saved_at = std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(m.when));
    _save(system_file_io(), folder / "transcription_brute.txt", "texte de la consultation");
    fs::last_write_time(folder / "transcription_brute.txt", saved_at);
    write_file_bytes(folder / "audio.wav", "RIFF");
    fs::last_write_time(folder / "audio.wav", saved_at);
    // Each archive copy is named after its folder, for example "20251026_023000_2.wav".
    copy_to_archive(storage, folder / "audio.wav", folder.filename().string());
  }

  std::vector<std::string> transcripts;
  for (const auto& e : _list_all_transcripts(storage).entries) transcripts.push_back(e.label);
  // Newest first: the winter 02:30, made an hour later, comes before the summer one even though
  // its name sorts after it.
  EXPECT_EQ(transcripts, (std::vector<std::string>{"📋  20251026_023000_2", "📋  20251026_023000",
                                                   "📋  20250714_123012", "📋  20250114_093012"}));
  const auto wavs = list_wav_folder(storage.wav_archive());
  // list_wav_folder returns an optional, which is checked before it is dereferenced.
  ASSERT_TRUE(wavs.has_value());
  std::vector<std::string> names;
  for (const auto& w : *wavs) names.push_back(w.name);
  EXPECT_EQ(names, (std::vector<std::string>{"20251026_023000_2.wav", "20251026_023000.wav",
                                             "20250714_123012.wav", "20250114_093012.wav"}));
}

// ---- archive copies ---------------------------------------------------------

TEST_F(Folders, ArchiveNameIsTheConsultationFolderNameDotWav) {
  const fs::path folder = storage.data() / "consultations" / "20250114_093012";
  // The archive folder sits directly under the base folder, beside "data" rather than inside it.
  EXPECT_EQ(archive_path_for(storage, folder), tmp.path() / "Orvalis" / "enregistrements" / "20250114_093012.wav");
  // A trailing separator must give the same archive path.
  EXPECT_EQ(archive_path_for(storage, fs::path(folder.string() + "/")), archive_path_for(storage, folder));
  EXPECT_EQ(archive_path_for(storage, storage.data() / "consultations" / "20250114_093012_2").filename(),
            "20250114_093012_2.wav");
}

TEST_F(Folders, ArchiveCopyReplacesAnExistingTarget) {
  const fs::path src = tmp.path() / "audio.wav";
  write_file_bytes(src, "new");
  fs::create_directories(storage.wav_archive());
  const fs::path dst = storage.wav_archive() / "20250114_093012.wav";
  write_file_bytes(dst, "an older and longer recording");
  // The target starts with bits that differ from the source's (0600 against 0644). The check at
  // the end can then only pass if the source's bits were copied over.
  fs::permissions(dst, fs::perms(0600));
  fs::permissions(src, fs::perms(0644));
  EXPECT_EQ(copy_to_archive(storage, src, "20250114_093012"), dst);
  EXPECT_EQ(read_file_bytes(dst), "new");
  // The copy takes the source's modification time, not the time of copying.
  EXPECT_EQ(fs::last_write_time(dst), fs::last_write_time(src));
  EXPECT_EQ(fs::status(dst).permissions(), fs::status(src).permissions());
}

TEST_F(Folders, ArchiveCopyOfAMissingSourceFailsAndLeavesNoFile) {
  // A missing source raises runtime_error and no archive file is created.
  EXPECT_THROW(copy_to_archive(storage, tmp.path() / "absent.wav", "20250114_093012"), std::runtime_error);
  EXPECT_FALSE(fs::exists(storage.wav_archive() / "20250114_093012.wav"));
}
