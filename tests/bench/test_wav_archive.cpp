/*
 * Tests for the WAV archive helpers: the size shown in Mo, the progress preview, listing the
 * archive folder, and migrating each consultation's audio.wav into archive() as <folder name>.wav.
 * The migration tests check the returned report (found_any, copied, skipped, errors), that targets
 * already present are left alone, and that write times and permissions are copied. With
 * FailingFileIo making a write fail partway through disk(), they also check that a failed copy
 * leaves no partial file and that a later migration completes it.
 */
#include <gtest/gtest.h>

#include <locale>
#include <sstream>

#include "cases_fixture.h"
#include "support/failing_file_io.h"
#include "core/consultations/wav_archive.h"

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;

// Sizes are bytes divided by 1048576 with one decimal, and a half rounds up. 52428 is about
// 0.04999 Mo and gives "0.0", while 52429 is about 0.05000 Mo and gives "0.1". Likewise 1101004 is
// just under 1.05 Mo and 1101005 just over it. 10485759 is one byte short of 10 Mo and gives
// "10.0". 10737418240 needs more than 32 bits.
TEST(WavSize, OneDecimalWithAPoint) {
  struct Case {
    std::uintmax_t bytes;
    const char* shown;
  };
  const Case cases[] = {
      {0, "0.0"},          {1572864, "1.5"},      {1048576, "1.0"},
      {104857, "0.1"},     {52428, "0.0"},        {52429, "0.1"},
      {1101004, "1.0"},      {1101005, "1.1"},    {10485759, "10.0"},    {10737418240ull, "10240.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_size_mo(c.bytes), c.shown) << c.bytes;
}

// The global locale is swapped for one whose decimal point is a comma, and the probe shows streams
// now print "1,5". format_size_mo must still print a point.
TEST(WavSize, PointEvenUnderACommaLocale) {
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // std::locale takes charge of the new facet, so it is not deleted here.
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new Comma));
  std::ostringstream probe;
  probe << 1.5;
  const std::string probed = probe.str();
  const std::string shown = format_size_mo(1572864);
  // The old locale is restored before any ASSERT can return early, so a failure does not leave the
  // comma locale in force for later tests.
  std::locale::global(before);
  ASSERT_EQ(probed, "1,5");  // the comma locale is really in force
  EXPECT_EQ(shown, "1.5");
}

// The preview counts characters, not bytes. Up to 60 are kept whole; past that, the first 60 are
// kept and "…" is added. 59 'a' plus "éèà" is 62 characters, so it becomes 59 'a', "é" and "…",
// and no two-byte character is split.
TEST(WavPreview, SixtyCharactersWholeSixtyOneCut) {
  const std::string sixty(60, 'a');
  EXPECT_EQ(progress_preview(sixty), sixty);
  EXPECT_EQ(progress_preview(sixty + "b"), sixty + "…");
  EXPECT_EQ(progress_preview(""), "");

  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "é";
  EXPECT_EQ(progress_preview(accents), accents);         // 60 characters, 120 bytes
  EXPECT_EQ(progress_preview(accents + "è"), accents + "…");
  EXPECT_EQ(progress_preview(std::string(59, 'a') + "éèà"), std::string(59, 'a') + "é…");
}

class WavArchiveTest : public CasesTree {};

// A missing folder gives no value at all, which is not the same as an empty list.
TEST_F(WavArchiveTest, MissingFolderIsReported) {
  EXPECT_FALSE(list_wav_folder(archive()).has_value());
}

// Only regular top-level files ending in exactly ".wav" are listed. A file in a subfolder, another
// extension, a folder named *.wav and a dangling link are all left out. Rows run newest first:
// ages 100, 200, 300. Ten bytes rounds to "0.0 Mo".
TEST_F(WavArchiveTest, ListsTopLevelWavFilesNewestFirst) {
  put("enregistrements/20250114_093012.wav", std::string(1572864, '\0'), 300);
  put("enregistrements/vide.wav", "", 100);
  put("enregistrements/20250115_080000.wav", std::string(10, 'x'), 200);
  put("enregistrements/sous/dossier.wav", "x", 1);  // subfolder: not listed
  put("enregistrements/notes.txt", "x", 1);
  put("enregistrements/audio.wav.bak", "x", 1);
  fs::create_directories(archive() / "dossier.wav");  // a folder, not a recording
  fs::create_symlink(base() / "parti.wav", archive() / "disparu.wav");  // vanished file
#ifndef _WIN32
  // On Windows the same name would differ only in case from a listed pattern, so it is checked
  // only elsewhere.
  put("enregistrements/MAJUSCULES.WAV", "x", 1);  // names are case-sensitive here
#endif

  const auto files = list_wav_folder(archive());
  ASSERT_TRUE(files.has_value());
  std::vector<std::string> rows;
  for (const auto& f : *files) rows.push_back(wav_row(f));
  EXPECT_EQ(rows, (std::vector<std::string>{"  vide.wav  (0.0 Mo)",
                                            "  20250115_080000.wav  (0.0 Mo)",
                                            "  20250114_093012.wav  (1.5 Mo)"}));
  EXPECT_EQ((*files)[2].path, archive() / "20250114_093012.wav");
  EXPECT_EQ((*files)[2].size, 1572864u);
}

// Each audio.wav found anywhere under data/consultations is copied as <parent folder>.wav,
// including the nested 2025/… one. A folder with no audio is ignored. The archive folder does not
// exist beforehand, so migration creates it.
TEST_F(WavArchiveTest, MigrationCopiesOnceKeepingTimesAndBits) {
  const auto a = put("data/consultations/20250114_093012/audio.wav", "RIFF-a", 500);
  const auto b = put("data/consultations/2025/20250115_101010/audio.wav", "RIFF-bb", 400);
  // An unusual permission mask makes it visible whether permissions are copied.
  fs::permissions(a, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  put("data/consultations/20250116_000000/transcription_brute.txt", "x");  // no audio
  ASSERT_FALSE(fs::exists(archive()));

  const auto first = migrate_audio_to_archive(storage());
  EXPECT_TRUE(first.found_any);
  EXPECT_EQ(first.copied, 2);
  EXPECT_EQ(first.skipped, 0);
  EXPECT_TRUE(first.errors.empty());
  const auto ca = archive() / "20250114_093012.wav";
  EXPECT_EQ(read_file_bytes(ca), "RIFF-a");
  EXPECT_EQ(read_file_bytes(archive() / "20250115_101010.wav"), "RIFF-bb");
  // Because the write time is kept, the archive list orders the copies by when their audio was
  // saved: b (age 400) before a (age 500).
  EXPECT_EQ(fs::last_write_time(ca), fs::last_write_time(a));
  EXPECT_EQ(fs::status(ca).permissions(), fs::status(a).permissions());

  // The archive list shows the copies in the order their audio was saved.
  const auto listed = list_wav_folder(archive());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "20250115_101010.wav");

  // A second run finds both targets present and skips them rather than copying again.
  const auto second = migrate_audio_to_archive(storage());
  EXPECT_EQ(second.copied, 0);
  EXPECT_EQ(second.skipped, 2);
}

// A target already present is counted as skipped, and neither its content nor its write time
// changes, even when the source differs.
TEST_F(WavArchiveTest, AnExistingTargetIsNeverReplaced) {
  put("data/consultations/20250114_093012/audio.wav", "nouveau", 10);
  const auto kept = put("enregistrements/20250114_093012.wav", "ancien", 999);
  const auto before = fs::last_write_time(kept);
  const auto r = migrate_audio_to_archive(storage());
  EXPECT_EQ(r.copied, 0);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(read_file_bytes(kept), "ancien");
  EXPECT_EQ(fs::last_write_time(kept), before);
}

// With no audio.wav anywhere, found_any is false, yet the archive folder is still created.
TEST_F(WavArchiveTest, NothingToMigrateStillCreatesTheFolder) {
  fs::create_directories(data() / "consultations/20250114_093012");
  const auto r = migrate_audio_to_archive(storage());
  EXPECT_FALSE(r.found_any);
  EXPECT_EQ(r.copied + r.skipped, 0);
  EXPECT_TRUE(fs::is_directory(archive()));
}

// The copy through a dangling link fails. The error names the file "audio.wav" and carries a
// message, and the other copy still goes ahead. The failed one counts as neither copied nor
// skipped, and no target is left for it.
TEST_F(WavArchiveTest, AFailedCopyIsReportedAndTheOthersGoOn) {
  fs::create_directories(data() / "consultations/20250101_000000");
  fs::create_symlink(base() / "parti.wav", data() / "consultations/20250101_000000/audio.wav");
  put("data/consultations/20250102_000000/audio.wav", "RIFF", 5);
  const auto r = migrate_audio_to_archive(storage());
  EXPECT_EQ(r.copied, 1);
  EXPECT_EQ(r.skipped, 0);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].file, "audio.wav");
  EXPECT_FALSE(r.errors[0].error.empty());
  EXPECT_FALSE(fs::exists(archive() / "20250101_000000.wav"));
}

// A copy cut short by a full disk leaves nothing under the archive name (the next
// migration would take it for a whole copy and skip it) and no temporary file.
TEST_F(WavArchiveTest, ACopyFailingPartWayLeavesNothingAndTheNextMigrationMakesIt) {
  const std::string audio(300'000, 'a');
  put("data/consultations/20250101_000000/audio.wav", audio, 5);
  put("data/consultations/20250102_000000/audio.wav", "RIFF", 5);
  {
    // The scope limits the fault to this first migration: writes to the named target stop short
    // after 100'000 of the 300'000 bytes. failures() confirms that only one write was hit.
    FailingFileIo io(disk(), "20250101_000000.wav", WriteFault::short_write, 100'000);
    const auto r = migrate_audio_to_archive(storage());
    EXPECT_EQ(io.failures(), 1);
    EXPECT_EQ(r.copied, 1);
    ASSERT_EQ(r.errors.size(), 1u);
    // The error message starts with the full target path.
    EXPECT_EQ(r.errors[0].error.rfind("Copie impossible vers " + (archive() / "20250101_000000.wav").string() + " : ", 0),
              0u)
        << r.errors[0].error;
  }
  std::vector<std::string> names;
  // After the failure, the folder holds only the good copy: no partial target and no temporary
  // file.
  for (const auto& e : fs::directory_iterator(archive())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"20250102_000000.wav"});

  // With the fault gone, the earlier failure is copied in full and the finished copy is skipped.
  const auto again = migrate_audio_to_archive(storage());
  EXPECT_EQ(again.copied, 1);
  EXPECT_EQ(again.skipped, 1);
  EXPECT_EQ(read_file_bytes(archive() / "20250101_000000.wav"), audio);
}

// When the archive path is a regular file, the folder cannot be created, and migration throws
// instead of reporting a failure for each file.
TEST_F(WavArchiveTest, UncreatableArchiveFolderStopsTheMigration) {
  put("data/consultations/20250102_000000/audio.wav", "RIFF", 5);
  put("enregistrements", "un fichier, pas un dossier");
  EXPECT_THROW(migrate_audio_to_archive(storage()), std::runtime_error);
}

}  // namespace
}  // namespace orvalis::test
