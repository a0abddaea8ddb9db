// Crash-safe recording: the spool written while recording, its deletion at
// completion and at close, a spool that cannot be written, and the recovery of
// spools left behind.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>  // umask

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "pipeline_harness.h"
#include "spool/spool_failures.h"
#include "support/failing_file_io.h"
#include "support/test_support.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/recording/completion.h"
#include "core/recording/recovery.h"
#include "core/recording/spool.h"

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using test::FailingFileIo;
using test::WriteFault;
using testing::noise_samples;
using testing::read_wav_pcm16;

std::vector<short> pcm16_of(const std::vector<float>& samples) {
  const auto v = to_pcm16(samples);
  return {v.begin(), v.end()};
}

std::vector<short> prefix(const std::vector<short>& v, std::size_t n) {
  return {v.begin(), v.begin() + static_cast<long>(std::min(n, v.size()))};
}

// Samples of a spool by its file length (what a recovery would take).
std::vector<short> raw_spool_samples(const fs::path& p) {
  const std::string bytes = test::read_file_bytes(p);
  std::vector<short> out((bytes.size() - WAV_HEADER_BYTES) / 2);
  std::memcpy(out.data(), bytes.data() + WAV_HEADER_BYTES, out.size() * 2);
  return out;
}

class BaseDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(storage_.data());
  }
  JournalFn journal() {
    return [this](const std::string& l) { log_.push_back(l); };
  }
  ToastFn toaster() {
    return [this](const std::string& m) { toasts_.push_back(m); };
  }
  std::vector<std::string> recovery_lines(const std::vector<std::string>& lines) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.find("[Récupération]") != std::string::npos) out.push_back(l);
    return out;
  }

  test::TempDir tmp_;
  // Every writer here goes through the slot; a test plugs its failing io in.
  test::FileIoSlot disk_;
  Storage storage_{tmp_.path() / "Orvalis", disk_};
  std::vector<std::string> log_;
  std::vector<std::string> toasts_;
};

// ---- The writer ---------------------------------------------------------------------

// The recovery copy is a recording: the user's alone, whatever the file-creation mask
// and whatever mode an earlier version's file had.
TEST_F(BaseDirTest, RecoveryCopyIsReadableByItsUserOnly) {
  const mode_t before = ::umask(0);
  const fs::path fresh = tmp_.path() / "neuf.wav";
  const fs::path old = tmp_.path() / "ancien.wav";
  test::write_file_bytes(old, "RIFF");
  fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read | fs::perms::others_write);
  for (const fs::path& p : {fresh, old}) {
    SCOPED_TRACE(p.filename().string());
    SpoolWriter w;
    w.open(p);
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    w.close();
  }
  ::umask(before);
}

// After every sync the file is a valid WAV holding every sample so far, converted by
// the saving rule; samples appended after the last sync are already in the file.
TEST_F(BaseDirTest, WriterKeepsAValidWavAndEverySampleReachesTheFile) {
  const auto src = noise_samples(5 * BLOCK_FRAMES, 1.2f, 3);  // beyond full scale: clipped
  const auto expected = pcm16_of(src);
  const fs::path p = tmp_.path() / "s.wav";
  SpoolWriter w;
  w.open(p);
  EXPECT_EQ(read_wav_pcm16(p).size(), 0u);  // a valid, empty WAV from the start

  w.append(src.data(), 3 * BLOCK_FRAMES);
  w.sync();
  int rate = 0, channels = 0, format = 0;
  EXPECT_EQ(read_wav_pcm16(p, &rate, &channels, &format), prefix(expected, 3 * BLOCK_FRAMES));
  EXPECT_EQ(rate, 16000);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

  w.append(src.data() + 3 * BLOCK_FRAMES, 2 * BLOCK_FRAMES);
  EXPECT_EQ(read_wav_pcm16(p).size(), 3u * BLOCK_FRAMES);  // header not rewritten yet
  EXPECT_EQ(raw_spool_samples(p), expected);               // but the samples are there

  // Not due before the period, due after it.
  const auto t0 = std::chrono::steady_clock::now() + std::chrono::hours(1);
  w.sync_if_due(t0);
  EXPECT_EQ(read_wav_pcm16(p), expected);
  w.append(src.data(), 1);
  w.sync_if_due(t0 + SPOOL_SYNC_PERIOD / 2);
  EXPECT_EQ(read_wav_pcm16(p).size(), 5u * BLOCK_FRAMES);
  w.sync_if_due(t0 + SPOOL_SYNC_PERIOD);
  EXPECT_EQ(read_wav_pcm16(p).size(), 5u * BLOCK_FRAMES + 1);
  w.close();
  EXPECT_EQ(w.frames(), 5u * BLOCK_FRAMES + 1);
  EXPECT_EQ(fs::file_size(p), WAV_HEADER_BYTES + 2 * w.frames());
}

// ---- The spool of a recording ---------------------------------------------------------

class SpoolRecordingTest : public BaseDirTest {
 protected:
  void SetUp() override {
    BaseDirTest::SetUp();
    folder_ = new_consultation_dir(storage_);
    spool_ = spool_path_for(storage_, folder_);
  }
  SaveReport save(Consultation& c) { return c._save_audio_and_transcript("texte dicté", journal()); }

  fs::path folder_, spool_;
};

// While the recording runs the spool is a valid WAV holding a growing prefix of
// the recording; the worker leaves it complete; the completion step writes
// "audio.wav" and deletes it.
TEST_F(SpoolRecordingTest, NormalCompletionLeavesNoSpool) {
  testing::PipelineHarness h;
  h.folder = folder_;
  h.storage = storage_;
  const auto samples = noise_samples(40 * BLOCK_FRAMES, 0.7f, 11);
  const auto expected = pcm16_of(samples);

  std::atomic<bool> stop{false};
  std::vector<std::size_t> seen_sizes;
  bool all_prefixes = true;
  std::thread probe([&] {
    while (!stop.load()) {
      if (fs::exists(spool_)) {
        try {
          const auto got = read_wav_pcm16(spool_);
          seen_sizes.push_back(got.size());
          all_prefixes = all_prefixes && got == prefix(expected, got.size());
        } catch (const std::exception&) {
          all_prefixes = false;  // not a readable WAV at that moment
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  h.record(samples, [](long, std::size_t) { return std::string("mot"); },
           std::chrono::milliseconds(25));
  stop.store(true);
  probe.join();

  ASSERT_EQ(h.completions, 1);
  EXPECT_TRUE(all_prefixes);
  ASSERT_FALSE(seen_sizes.empty());
  EXPECT_TRUE(std::any_of(seen_sizes.begin(), seen_sizes.end(),
                          [&](std::size_t n) { return n > 0 && n < expected.size(); }))
      << "the spool should grow while recording";
  // The worker has ended: the spool holds the whole recording.
  EXPECT_EQ(read_wav_pcm16(spool_), expected);

  const auto report = save(*h.consultation);
  EXPECT_TRUE(report.audio_saved);
  EXPECT_FALSE(fs::exists(spool_));
  EXPECT_EQ(read_wav_pcm16(folder_ / "audio.wav"), expected);
  EXPECT_TRUE(recovery_lines(log_).empty());
  for (const auto& e : h.events) EXPECT_EQ(e.find("[Récupération]"), std::string::npos) << e;
}

// Closing the window during a recording: the spool disappears at once (the process
// ends right after), nothing is written into the consultation folder.
TEST_F(SpoolRecordingTest, CloseDuringRecordingLeavesNoSpoolAndNoFile) {
  testing::PipelineHarness h;
  auto feed = std::make_shared<testing::FakeFeed>();
  feed->samples = noise_samples(200 * BLOCK_FRAMES, 0.5f, 4);
  feed->period = std::chrono::milliseconds(5);
  ConsultationSeams seams;
  seams.open_stream = testing::fake_stream_factory(feed);
  seams.transcriber = [](const std::vector<float>&) { return std::string("x"); };
  Consultation c(storage_, folder_, seams);
  c.start_capture(std::chrono::seconds(2));
  c.start_whisper_worker(h.hooks());
  const bool spooling = testing::pump_until(
      [&] { return fs::exists(spool_) && fs::file_size(spool_) > WAV_HEADER_BYTES + 20 * BLOCK_FRAMES; },
      std::chrono::seconds(20));
  EXPECT_TRUE(spooling) << "the recording should be spooling before the close";

  c.abandon_recording();  // the close handler
  EXPECT_FALSE(fs::exists(spool_));
  c.stop_capture(std::chrono::seconds(2));
  c.join_whisper_worker();
  testing::pump_until([] { return false; }, std::chrono::milliseconds(100));

  EXPECT_EQ(h.completions, 0);
  EXPECT_FALSE(fs::exists(spool_));
  EXPECT_TRUE(fs::is_empty(folder_));
  EXPECT_TRUE(fs::is_empty(storage_.recovery()));
}

// A consultation that ends (its owner lets it go) waits for its worker, without
// waiting for a window decode held in the pool. Still recording, it is dropped with
// its recovery copy; stopped, its worker first drains what was captured into the
// copy, which is whole, sample for sample, once the consultation is gone.
TEST_F(SpoolRecordingTest, EndingAConsultationWaitsForItsWorker) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "recording");
    folder_ = new_consultation_dir(storage_);
    spool_ = spool_path_for(storage_, folder_);
    testing::PipelineHarness h;
    auto feed = std::make_shared<testing::FakeFeed>();
    feed->samples = noise_samples((stopped ? 90 : 400) * BLOCK_FRAMES, 0.5f, 17);
    feed->period = std::chrono::milliseconds(2);
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    std::atomic<int> decodes{0};
    ConsultationSeams seams;
    seams.open_stream = testing::fake_stream_factory(feed);
    seams.transcriber = [held, &decodes](const std::vector<float>&) {
      ++decodes;
      held.wait();  // the recogniser is busy for as long as the test wants
      return std::string("x");
    };
    auto c = std::make_unique<Consultation>(storage_, folder_, seams);
    c->start_capture(std::chrono::seconds(2));
    c->start_whisper_worker(h.hooks());
    if (stopped) {
      ASSERT_TRUE(feed->wait_delivered(std::chrono::seconds(20)));
      c->stop_capture(std::chrono::seconds(2));
    } else {
      ASSERT_TRUE(testing::pump_until([&] { return decodes.load() > 0; }, std::chrono::seconds(20)));
    }
    c.reset();

    if (stopped) {
      EXPECT_EQ(read_wav_pcm16(spool_), pcm16_of(feed->samples));
    } else {
      EXPECT_FALSE(fs::exists(spool_));
    }
    release.set_value();
    testing::pump_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(h.completions, 0);
    EXPECT_FALSE(fs::exists(folder_ / "audio.wav"));
  }
}

// A close that comes before the worker has opened its spool: none is created.
TEST_F(SpoolRecordingTest, CloseBeforeTheWorkerStartsCreatesNoSpool) {
  Consultation c(storage_, folder_);
  c.abandon_recording();
  EXPECT_EQ(c.spool().begin(), "");
  EXPECT_EQ(c.spool().end(), "");
  EXPECT_FALSE(fs::exists(spool_));
  EXPECT_FALSE(spool_in_use(spool_));
}

// A recording whose "audio.wav" cannot be written keeps its spool, and the next
// start recovers it.
TEST_F(SpoolRecordingTest, AudioThatCouldNotBeSavedStaysInTheSpoolForTheNextStart) {
  testing::PipelineHarness h;
  h.folder = folder_;
  h.storage = storage_;
  const auto samples = noise_samples(12 * BLOCK_FRAMES, 0.5f, 8);
  h.record(samples, [](long, std::size_t) { return std::string(); });
  fs::create_directories(folder_ / "audio.wav");  // takes the file's place
  const auto report = save(*h.consultation);
  EXPECT_FALSE(report.audio_saved);
  ASSERT_TRUE(fs::exists(spool_));
  EXPECT_EQ(recovery_lines(log_),
            std::vector<std::string>{"[Récupération] L'enregistrement reste dans sa copie de secours " +
                                     path_utf8(spool_) + " : il sera récupéré au prochain démarrage."});

  log_.clear();
  const auto rec = recover_interrupted_recordings(storage_, journal(), toaster());
  ASSERT_EQ(rec.recovered.size(), 1u);
  EXPECT_EQ(rec.recovered[0].wav, folder_ / "audio_recupere.wav");
  EXPECT_EQ(read_wav_pcm16(folder_ / "audio_recupere.wav"), pcm16_of(samples));
  EXPECT_FALSE(fs::exists(spool_));
}

// A spool that cannot be written costs one journal warning; the recording goes on
// in memory, completes, and its "audio.wav" holds every sample. The ways it fails
// are the system's own (spool_failures_*.cpp).
using test::SpoolFailure;

class SpoolFailureTest : public SpoolRecordingTest,
                         public ::testing::WithParamInterface<SpoolFailure> {};

TEST_P(SpoolFailureTest, OneWarningAndTheRecordingGoesOnInMemory) {
  const auto& f = GetParam();
  if (f.needs_unprivileged && !test::permission_bits_bind()) GTEST_SKIP() << "permission bits do not bind here";
  const std::function<void()> undo = f.arrange(spool_);
  testing::PipelineHarness h;
  h.folder = folder_;
  h.storage = storage_;
  const auto samples = noise_samples(30 * BLOCK_FRAMES, 0.6f, 5);
  h.record(samples, [](long, std::size_t) { return std::string("mot"); },
           std::chrono::milliseconds(10));
  if (undo) undo();

  ASSERT_EQ(h.completions, 1);
  std::vector<std::string> warnings;
  for (const auto& e : h.events)
    if (e.find("[Récupération]") != std::string::npos) warnings.push_back(e);
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(h.events);
  const std::string head = "log:[Récupération] Copie de secours de l'enregistrement impossible : ";
  const std::string tail = " — l'enregistrement continue en mémoire.";
  EXPECT_EQ(warnings[0].rfind(head, 0), 0u) << warnings[0];
  EXPECT_EQ(warnings[0].substr(warnings[0].size() - tail.size()), tail);
  EXPECT_GT(warnings[0].size(), head.size() + tail.size());

  // Nothing half-written is left to be "recovered" later.
  EXPECT_FALSE(fs::is_regular_file(spool_));
  const auto report = save(*h.consultation);
  EXPECT_TRUE(report.audio_saved);
  EXPECT_EQ(read_wav_pcm16(folder_ / "audio.wav"), pcm16_of(samples));
  std::error_code ec;  // the folder made read-only is given back to the temporary folder's removal
  if (fs::is_directory(storage_.recovery())) fs::permissions(storage_.recovery(), fs::perms(0755), ec);
}

INSTANTIATE_TEST_SUITE_P(Failures, SpoolFailureTest, ::testing::ValuesIn(test::spool_failures()),
                         [](const auto& param_info) { return param_info.param.name; });

// ---- Recovery at start -------------------------------------------------------------------

class RecoveryTest : public BaseDirTest {
 protected:
  // A spool as a killed recording leaves it: `synced` samples covered by the
  // header, `unsynced` more written after the last size rewrite.
  fs::path make_spool(const std::string& name, const std::vector<float>& synced,
                      const std::vector<float>& unsynced = {}) {
    fs::create_directories(storage_.recovery());
    const fs::path p = storage_.recovery() / (name + ".wav");
    SpoolWriter w;
    w.open(p);
    w.append(synced.data(), synced.size());
    w.sync();
    w.append(unsynced.data(), unsynced.size());
    w.close_quietly();
    return p;
  }
  fs::path consultation(const std::string& name) { return storage_.data() / "consultations" / name; }
};

TEST_F(RecoveryTest, SpoolBecomesTheFoldersAudioWithItsArchiveCopy) {
  const auto a = noise_samples(16000, 0.5f, 1);
  const auto b = noise_samples(8000, 0.5f, 2);
  const auto spool = make_spool("20250114_093012", a, b);
  std::vector<float> all = a;
  all.insert(all.end(), b.begin(), b.end());

  const auto report = recover_interrupted_recordings(storage_, journal(), toaster());

  const fs::path folder = consultation("20250114_093012");
  const fs::path archive = storage_.wav_archive() / "20250114_093012.wav";
  ASSERT_EQ(report.recovered.size(), 1u);
  EXPECT_EQ(report.recovered[0].wav, folder / "audio.wav");
  EXPECT_EQ(read_wav_pcm16(folder / "audio.wav"), pcm16_of(all));  // the unsynced part too
  EXPECT_EQ(test::read_file_bytes(archive), test::read_file_bytes(folder / "audio.wav"));
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "[Récupération] Enregistrement interrompu récupéré : " + path_utf8(folder) +
                          " (1,5 s)",
                      "Archive WAV → " + path_utf8(archive)}));
  EXPECT_EQ(toasts_, std::vector<std::string>{
                         "Enregistrement interrompu récupéré (1,5 s) — voir l'onglet « Fichiers WAV »"});
  EXPECT_FALSE(fs::exists(spool));
  EXPECT_EQ(fs::directory_iterator(folder)->path().filename(), "audio.wav");  // nothing else

  // Nothing left for the start after.
  log_.clear();
  toasts_.clear();
  EXPECT_TRUE(recover_interrupted_recordings(storage_, journal(), toaster()).recovered.empty());
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(toasts_.empty());
}

// The disk fills up part-way through a file of the recovery (writer seam): nothing
// half-written stands under a final name, and what was not made is said.
TEST_F(RecoveryTest, ArchiveCopyCutShortLeavesNoArchiveFileAndTheAudioIsRecovered) {
  const auto a = noise_samples(32000, 0.5f, 3);
  const auto spool = make_spool("20250114_093012", a, {});
  const fs::path folder = consultation("20250114_093012");
  const fs::path archive = storage_.wav_archive() / "20250114_093012.wav";
  {
    FailingFileIo io(disk_, "20250114_093012.wav", WriteFault::short_write, 10'000);
    const auto report = recover_interrupted_recordings(storage_, journal(), toaster());
    EXPECT_EQ(io.failures(), 1);
    ASSERT_EQ(report.recovered.size(), 1u);
  }
  EXPECT_EQ(read_wav_pcm16(folder / "audio.wav"), pcm16_of(a));
  EXPECT_FALSE(fs::exists(spool));
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[1].rfind("[Archive WAV] Erreur : Copie impossible vers " + path_utf8(archive) + " : ", 0), 0u)
      << log_[1];
  EXPECT_TRUE(fs::is_empty(storage_.wav_archive()));
}

TEST_F(RecoveryTest, AudioCutShortKeepsTheSpoolForTheNextStart) {
  const auto a = noise_samples(32000, 0.5f, 4);
  const auto spool = make_spool("20250114_093012", a, {});
  const fs::path folder = consultation("20250114_093012");
  {
    FailingFileIo io(disk_, "audio.wav", WriteFault::close);
    const auto report = recover_interrupted_recordings(storage_, journal(), toaster());
    EXPECT_EQ(io.failures(), 1);
    EXPECT_TRUE(report.recovered.empty());
    EXPECT_EQ(report.left_in_place, 1u);
  }
  EXPECT_TRUE(fs::is_empty(folder)) << "half a recording under a final name";
  EXPECT_FALSE(fs::exists(storage_.wav_archive() / "20250114_093012.wav"));
  ASSERT_TRUE(fs::exists(spool));
  // The next start, on a sound disk, recovers it whole.
  const auto report = recover_interrupted_recordings(storage_, journal(), toaster());
  ASSERT_EQ(report.recovered.size(), 1u);
  EXPECT_EQ(read_wav_pcm16(folder / "audio.wav"), pcm16_of(a));
}

TEST_F(RecoveryTest, SeveralSpoolsGiveOneToast) {
  make_spool("20250114_093012", noise_samples(1600));
  make_spool("20250114_100000", noise_samples(3200));
  const auto report = recover_interrupted_recordings(storage_, journal(), toaster());
  ASSERT_EQ(report.recovered.size(), 2u);
  EXPECT_EQ(report.recovered[0].folder, consultation("20250114_093012"));
  EXPECT_EQ(toasts_, std::vector<std::string>{
                         "2 enregistrements interrompus récupérés — voir l'onglet « Fichiers WAV »"});
}

// Spools too short to hold audio are removed with a journal line and create no folder.
struct EmptySpool {
  const char* name;
  std::string bytes;
};

void PrintTo(const EmptySpool& e, std::ostream* os) { *os << e.name; }

class EmptySpoolTest : public RecoveryTest, public ::testing::WithParamInterface<EmptySpool> {};

TEST_P(EmptySpoolTest, IsRemovedWithAJournalLine) {
  fs::create_directories(storage_.recovery());
  const fs::path spool = storage_.recovery() / "20250114_093012.wav";
  test::write_file_bytes(spool, GetParam().bytes);
  const auto report = recover_interrupted_recordings(storage_, journal(), toaster());
  EXPECT_EQ(report.removed_empty, 1u);
  EXPECT_TRUE(report.recovered.empty());
  EXPECT_FALSE(fs::exists(spool));
  EXPECT_FALSE(fs::exists(consultation("20250114_093012")));
  EXPECT_EQ(log_, std::vector<std::string>{"[Récupération] Enregistrement interrompu vide supprimé : " +
                                           path_utf8(spool)});
  EXPECT_TRUE(toasts_.empty());
}

std::string header_bytes(std::uint32_t data_bytes) {
  const auto h = wav_pcm16_header(data_bytes);
  return {h.begin(), h.end()};
}

INSTANTIATE_TEST_SUITE_P(
    Spools, EmptySpoolTest,
    ::testing::Values(EmptySpool{"zero_octet", ""},
                      EmptySpool{"en_tete_coupe", header_bytes(0).substr(0, 20)},
                      EmptySpool{"zero_echantillon", header_bytes(0)},
                      EmptySpool{"un_octet_seul", header_bytes(0) + "x"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A folder that already has an "audio.wav" keeps it: the recovered recording gets a
// distinct name, and so does its archive copy.
TEST_F(RecoveryTest, ExistingAudioIsNeverOverwritten) {
  const fs::path folder = consultation("20250114_093012");
  fs::create_directories(folder);
  fs::create_directories(storage_.wav_archive());
  test::write_file_bytes(folder / "audio.wav", "original");
  test::write_file_bytes(storage_.wav_archive() / "20250114_093012.wav", "copie originale");

  const auto first = noise_samples(3200, 0.5f, 1);
  make_spool("20250114_093012", first);
  recover_interrupted_recordings(storage_, journal(), toaster());
  const auto second = noise_samples(4800, 0.5f, 2);
  make_spool("20250114_093012", second);
  recover_interrupted_recordings(storage_, journal(), toaster());

  EXPECT_EQ(test::read_file_bytes(folder / "audio.wav"), "original");
  EXPECT_EQ(test::read_file_bytes(storage_.wav_archive() / "20250114_093012.wav"), "copie originale");
  EXPECT_EQ(read_wav_pcm16(folder / "audio_recupere.wav"), pcm16_of(first));
  EXPECT_EQ(read_wav_pcm16(folder / "audio_recupere_2.wav"), pcm16_of(second));
  EXPECT_EQ(test::read_file_bytes(storage_.wav_archive() / "20250114_093012_recupere.wav"),
            test::read_file_bytes(folder / "audio_recupere.wav"));
  EXPECT_EQ(test::read_file_bytes(storage_.wav_archive() / "20250114_093012_recupere_2.wav"),
            test::read_file_bytes(folder / "audio_recupere_2.wav"));
  ASSERT_GE(log_.size(), 2u);
  EXPECT_EQ(log_[1], "[Récupération] « audio.wav » existait déjà : l'enregistrement récupéré est "
                     "gardé sous " + path_utf8(folder / "audio_recupere.wav"));
  EXPECT_TRUE(fs::is_empty(storage_.recovery()));
}

// An archive copy of the same name that exists without its "audio.wav" is kept too.
TEST_F(RecoveryTest, ExistingArchiveCopyIsNeverOverwritten) {
  fs::create_directories(storage_.wav_archive());
  test::write_file_bytes(storage_.wav_archive() / "20250114_093012.wav", "copie originale");
  make_spool("20250114_093012", noise_samples(1600));
  recover_interrupted_recordings(storage_, journal(), toaster());
  EXPECT_EQ(test::read_file_bytes(storage_.wav_archive() / "20250114_093012.wav"), "copie originale");
  EXPECT_EQ(test::read_file_bytes(storage_.wav_archive() / "20250114_093012_2.wav"),
            test::read_file_bytes(consultation("20250114_093012") / "audio.wav"));
}

// A spool being written (by a recording in progress, here or in another instance)
// and a file that is not a spool are left where they are.
TEST_F(RecoveryTest, SpoolBeingWrittenAndForeignFilesAreLeftAlone) {
  fs::create_directories(storage_.recovery());
  const fs::path live = storage_.recovery() / "20250114_093012.wav";
  SpoolWriter w;
  w.open(live);
  const auto s = noise_samples(1600);
  w.append(s.data(), s.size());
  const fs::path foreign = storage_.recovery() / "20250101_080000.wav";
  test::write_file_bytes(foreign, std::string(100, 'z'));
  test::write_file_bytes(storage_.recovery() / "notes.txt", "");

  const auto report = recover_interrupted_recordings(storage_, journal(), toaster());
  EXPECT_TRUE(report.recovered.empty());
  EXPECT_EQ(report.left_in_place, 1u);
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_FALSE(fs::exists(consultation("20250114_093012")));
  EXPECT_EQ(log_, std::vector<std::string>{"[Récupération] Fichier de secours illisible laissé en place : " +
                                           path_utf8(foreign)});
  w.close();
}

// A recovery that cannot write keeps the spool for a later start.
TEST_F(RecoveryTest, FailureKeepsTheSpool) {
  const auto spool = make_spool("20250114_093012", noise_samples(1600));
  test::write_file_bytes(storage_.data() / "consultations", "un fichier à la place du dossier");
  const auto report = recover_interrupted_recordings(storage_, journal(), toaster());
  EXPECT_EQ(report.left_in_place, 1u);
  EXPECT_TRUE(fs::exists(spool));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind("[Récupération] Erreur : ", 0), 0u) << log_[0];
  EXPECT_NE(log_[0].find("copie de secours conservée : " + path_utf8(spool)), std::string::npos);
  EXPECT_TRUE(toasts_.empty());
}

TEST(RecoveryDuration, OneDecimalWithADecimalComma) {
  EXPECT_EQ(recovery_duration_text(0), "0,0 s");
  EXPECT_EQ(recovery_duration_text(1600), "0,1 s");
  EXPECT_EQ(recovery_duration_text(16000 * 754 + 8000), "754,5 s");
}

}  // namespace
}  // namespace orvalis
