// Saving the recording and the raw transcript, and the archive copy.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <limits>

#include "pipeline_harness.h"
#include "support/test_support.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/recording/completion.h"
#include "core/recording/consultation.h"

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using testing::noise_samples;
using testing::read_wav_pcm16;

// The conversion scales by 32767, truncates toward zero, then clips to the 16-bit range, and NaN
// gives 0. For example, 0.5 gives 16383.5, which truncates to 16383, and -1.00002 gives about
// -32767.66, which truncates to -32767, while -1.00004 gives about -32768.3, which lies below the
// range and clips to -32768.
TEST(FloatToPcm16, ScalesClipsAndTruncatesTowardZero) {
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {{1.0f, 32767},      {-1.0f, -32767}, {0.99999f, 32766}, {-1.5f, -32768},
               {1.5f, 32767},      {-0.00001f, 0},  {0.00001f, 0},     {0.0f, 0},
               {0.5f, 16383},      {-0.5f, -16383}, {-1.00002f, -32767}, {-1.00004f, -32768},
               {std::numeric_limits<float>::infinity(), 32767},
               {-std::numeric_limits<float>::infinity(), -32768},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(float_to_pcm16(c.in), c.out) << c.in;
}

TEST(ShortTranscriptMessage, NamesTheCount) {
  EXPECT_EQ(short_transcript_message(29),
            "Transcription trop courte (29 caractères).\nL'enregistrement a été sauvegardé mais "
            "aucune observation ne sera générée.");
  // Only the first 31 bytes are compared; the cut falls just before the accented letter of
  // "caractères", so it shows that a count of zero is still named.
  EXPECT_EQ(short_transcript_message(0).substr(0, 31), "Transcription trop courte (0 ca");
}

// Each test gets a fresh consultation folder under a temporary storage root, and saves straight
// from the consultation's chunk list without recording anything.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(storage_.data());
    folder_ = new_consultation_dir(storage_);
    consultation_ = std::make_unique<Consultation>(storage_, folder_);
  }

  // Every journal line the save emits is appended to log_ in emission order, so tests can compare
  // the exact sequence.
  SaveReport save(const std::string& transcript) {
    return consultation_->_save_audio_and_transcript(transcript,
                                                     [this](const std::string& l) { log_.push_back(l); });
  }
  // The chunk list is cleared first, so a second fill replaces the first. Chunks are cut at
  // BLOCK_FRAMES and the last one may be shorter: 25 * BLOCK_FRAMES + 700 samples give 25 full
  // chunks and one of 700.
  void fill(const std::vector<float>& samples) {
    auto& full = consultation_->_full_chunks;
    full.clear();
    for (std::size_t i = 0; i < samples.size(); i += BLOCK_FRAMES) {
      full.emplace_back(samples.begin() + i, samples.begin() + std::min(samples.size(), i + BLOCK_FRAMES));
    }
  }

  test::TempDir tmp_;
  // Members are initialised in declaration order, so tmp_ must stay above storage_, whose root is
  // built from tmp_.path().
  Storage storage_{tmp_.path() / "Orvalis"};
  fs::path folder_;
  std::unique_ptr<Consultation> consultation_;
  std::vector<std::string> log_;
};

TEST_F(SaveTest, WritesWavTranscriptAndArchiveCopyWithTheirJournalLines) {
  // An amplitude of 1.2 puts some samples outside [-1, 1], and the expected PCM comes from
  // to_pcm16, so clipped samples are checked against the same rule.
  auto samples = noise_samples(25 * BLOCK_FRAMES + 700, 1.2f, 4);  // some samples clip
  fill(samples);
  const auto report = save("Patient de 54 ans, genou droit douloureux.");
  EXPECT_TRUE(report.audio_saved);
  EXPECT_TRUE(report.transcript_saved);
  EXPECT_TRUE(report.failures.empty());

  const fs::path wav = folder_ / "audio.wav";
  int rate = 0, channels = 0, format = 0;
  const auto pcm = read_wav_pcm16(wav, &rate, &channels, &format);
  EXPECT_EQ(rate, 16000);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const auto expected = to_pcm16(samples);
  ASSERT_EQ(pcm.size(), expected.size());
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), expected.begin()));
  EXPECT_EQ(test::read_file_bytes(folder_ / "transcription_brute.txt"),
            "Patient de 54 ans, genou droit douloureux.");

  // The archive copy is named after the consultation folder, with a .wav extension, inside the
  // storage's WAV archive folder.
  const fs::path archived = storage_.wav_archive() / (folder_.filename().string() + ".wav");
  ASSERT_TRUE(fs::exists(archived));
  EXPECT_EQ(test::read_file_bytes(archived), test::read_file_bytes(wav));
  EXPECT_EQ(fs::last_write_time(archived), fs::last_write_time(wav));  // to the nanosecond (100 ns on Windows)
  EXPECT_EQ(fs::status(archived).permissions(), fs::status(wav).permissions());

  // The three journal lines come in the order audio, archive, then transcript.
  const std::vector<std::string> expected_log{"Audio sauvegardé : " + wav.string(),
                                              "Archive WAV → " + archived.string(),
                                              "Transcription brute : " +
                                                  (folder_ / "transcription_brute.txt").string()};
  EXPECT_EQ(log_, expected_log);
}

// The old files are made far larger than the new content, so any bytes left over from them would
// show up in the comparisons below.
TEST_F(SaveTest, ReplacesExistingFilesOfTheSameNames) {
  fill(noise_samples(40 * BLOCK_FRAMES));
  fs::create_directories(storage_.wav_archive());
  const fs::path archived = storage_.wav_archive() / (folder_.filename().string() + ".wav");
  test::write_file_bytes(archived, std::string(2'000'000, 'x'));
  test::write_file_bytes(folder_ / "audio.wav", std::string(3'000'000, 'y'));
  test::write_file_bytes(folder_ / "transcription_brute.txt", std::string(5000, 'z'));
  fill(noise_samples(10 * BLOCK_FRAMES));
  save("court");
  EXPECT_EQ(read_wav_pcm16(folder_ / "audio.wav").size(), 10u * BLOCK_FRAMES);
  EXPECT_EQ(test::read_file_bytes(archived), test::read_file_bytes(folder_ / "audio.wav"));
  EXPECT_EQ(test::read_file_bytes(folder_ / "transcription_brute.txt"), "court");
}

TEST_F(SaveTest, ArchiveFailureIsOneJournalLineAndTheTranscriptIsStillSaved) {
  fill(noise_samples(10 * BLOCK_FRAMES));
  // The archive folder's place is taken by a file: it cannot be created.
  test::write_file_bytes(storage_.wav_archive(), "not a folder");
  const auto report = save("texte");
  EXPECT_TRUE(report.audio_saved);
  EXPECT_TRUE(report.transcript_saved);
  EXPECT_TRUE(report.failures.empty());
  ASSERT_EQ(log_.size(), 3u);
  // An rfind at position 0 that returns 0 is a starts-with test; the next line checks that a
  // reason follows the prefix.
  EXPECT_EQ(log_[1].rfind("[Archive WAV] Erreur : ", 0), 0u) << log_[1];
  EXPECT_GT(log_[1].size(), std::string("[Archive WAV] Erreur : ").size());
  EXPECT_EQ(test::read_file_bytes(folder_ / "transcription_brute.txt"), "texte");
}

// With no chunks filled the save reports no_audio, writes no WAV, and does not even create the
// archive folder. The journal then holds two lines: the no-audio notice, then the transcript line.
TEST_F(SaveTest, NoAudioAtAllWritesNoWavButKeepsTheTranscript) {
  const auto report = save("");
  EXPECT_TRUE(report.no_audio);
  EXPECT_FALSE(report.audio_saved);
  EXPECT_TRUE(report.transcript_saved);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_FALSE(fs::exists(folder_ / "audio.wav"));
  EXPECT_FALSE(fs::exists(storage_.wav_archive()));
  EXPECT_TRUE(fs::exists(folder_ / "transcription_brute.txt"));
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0], "Aucun son reçu du microphone : pas de fichier audio.");
}

struct WriteFailure {
  const char* blocked;  // file name whose place is taken by a folder
  bool audio_saved, transcript_saved;
};

void PrintTo(const WriteFailure& f, std::ostream* os) { *os << f.blocked; }

// A folder is created under each blocked file name, so writing that one file fails while the other
// is still attempted.
class SaveFailureTest : public SaveTest, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(SaveFailureTest, FailureNamesTheFileAndTheOtherFileIsStillWritten) {
  const auto& p = GetParam();
  fill(noise_samples(10 * BLOCK_FRAMES));
  fs::create_directories(folder_ / p.blocked);
  const auto report = save("Observation dictée.");
  EXPECT_EQ(report.audio_saved, p.audio_saved);
  EXPECT_EQ(report.transcript_saved, p.transcript_saved);
  // Exactly one failure is expected, and it starts with the French heading that names the blocked
  // file, followed by some reason.
  ASSERT_EQ(report.failures.size(), 1u);
  const std::string head = std::string("Impossible d'enregistrer le fichier « ") + p.blocked + " » :\n";
  EXPECT_EQ(report.failures[0].rfind(head, 0), 0u) << report.failures[0];
  EXPECT_GT(report.failures[0].size(), head.size());
  if (p.transcript_saved) {
    EXPECT_EQ(test::read_file_bytes(folder_ / "transcription_brute.txt"), "Observation dictée.");
  }
  if (p.audio_saved) {
    EXPECT_EQ(read_wav_pcm16(folder_ / "audio.wav").size(), 10u * BLOCK_FRAMES);
  }
  // No archive copy of a WAV file that could not be written.
  EXPECT_EQ(fs::exists(storage_.wav_archive() / (folder_.filename().string() + ".wav")), p.audio_saved);
}

// The instances are named Audio and Transcript by their index, for readable test names.
INSTANTIATE_TEST_SUITE_P(Files, SaveFailureTest,
                         ::testing::Values(WriteFailure{"audio.wav", false, true},
                                           WriteFailure{"transcription_brute.txt", true, false}),
                         [](const auto& param_info) { return param_info.index == 0 ? "Audio" : "Transcript"; });

// Once the whole folder is gone, both writes fail and each adds its own entry to failures.
TEST_F(SaveTest, ConsultationFolderRemovedMeanwhileFailsBothFiles) {
  fill(noise_samples(10 * BLOCK_FRAMES));
  fs::remove_all(folder_);
  const auto report = save("texte");
  EXPECT_FALSE(report.audio_saved);
  EXPECT_FALSE(report.transcript_saved);
  EXPECT_EQ(report.failures.size(), 2u);
}

// The doctor reads the reason in French, not libsndfile's "System error : …".
TEST_F(SaveTest, WavWriteFailureGivesTheReasonInFrench) {
  // The parent folder "absent" is never created, so the write must fail and report the path in
  // UTF-8 with the French reason.
  const fs::path missing = folder_ / "absent" / "audio.wav";
  try {
    write_wav_pcm16(system_file_io(), missing, std::vector<std::int16_t>(100, 7));
    ADD_FAILURE() << "written into a folder that does not exist";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Écriture impossible de " + path_utf8(missing) + " : fichier ou dossier introuvable");
  }
}

// End to end through capture and the worker: the saved WAV holds exactly the
// captured samples, converted by the 16-bit rule.
TEST_F(SaveTest, SavedWavEqualsTheCapturedRecording) {
  // The harness records the samples through capture and the worker, with a transcriber that
  // returns "mot" for every chunk, and exactly one completion is expected.
  testing::PipelineHarness h;
  h.folder = folder_;
  h.storage = storage_;
  const auto samples = noise_samples(97 * BLOCK_FRAMES, 0.9f, 21);
  h.record(samples, [](long, std::size_t) { return std::string("mot"); });
  ASSERT_EQ(h.completions, 1);
  // The test takes over the harness's consultation, so the save uses the chunks that the pipeline
  // collected rather than ones filled by hand.
  consultation_ = std::move(h.consultation);
  save("mot mot");
  const auto pcm = read_wav_pcm16(folder_ / "audio.wav");
  const auto expected = to_pcm16(samples);
  ASSERT_EQ(pcm.size(), expected.size());
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), expected.begin()));
}

}  // namespace
}  // namespace orvalis
