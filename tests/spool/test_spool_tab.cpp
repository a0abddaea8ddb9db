// The spool through the real recording tab: a finished consultation leaves no
// spool, closing the window during a recording deletes it at once, closing it
// after Stop keeps it whole for the next start.
#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <future>
#include <thread>

#include "pipeline_harness.h"
#include "support/test_support.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "gui/recording/recording_tab.h"
#include "core/recording/recovery.h"
#include "core/recording/spool.h"
#include "gui/main_window.h"
#include "gui/kit/message_box.h"
#include "core/speech/recogniser.h"

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::noise_samples;
using testing::pump_until;

// Decodes one call at a time, as the real engine does. A held model makes every
// call wait (the live windows and the tail); a held whole file keeps only the
// calls without a trimmed context (the WAV archive tab's) waiting, and with them
// the engine, so that the live windows queue up behind.
class SilentModel : public SpeechModel {
 public:
  void transcribe(const std::vector<float>&, const TranscribeOptions& options,
                  const SegmentCallback& on_segment) override {
    ++calls;
    std::lock_guard lock(decode_);
    if (hold_all.valid()) hold_all.wait();
    if (!options.trim_audio_ctx && hold_whole_file.valid()) {
      whole_file_inside = true;
      hold_whole_file.wait();
    }
    on_segment(Segment{"Genou droit douloureux depuis trois semaines, sans traumatisme.", 0.0, 1.0, 0.1f});
  }
  std::string engine_name() const override { return "scripted"; }

  std::atomic<int> calls{0};
  std::atomic<bool> whole_file_inside{false};
  std::shared_future<void> hold_all, hold_whole_file;

 private:
  std::mutex decode_;
};

class SpoolTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(storage_.data());
    set_speech_model_factory([m = model_] { return m; });
    MainWindowHooks hooks;
    hooks.build_rec_tab = [this](WindowServices& w) {
      ConsultationSeams seams;
      seams.open_stream = microphone_.factory();
      tab_ = build_recording_tab(w, storage_, std::move(seams));
    };
    hooks.before_close = [] {
      if (RecordingTab* t = recording_tab()) t->on_close();
    };
    hooks.message_box = [](QWidget*, BoxKind, const QString&, const QString&) {
      test::turn_event_loop_as_a_box();
      return true;  // a question is answered « Oui »
    };
    window_ = new MainWindow(std::move(hooks));
    ui_post_install(window_);
    feed_ = std::make_shared<testing::FakeFeed>();
    feed_->samples = noise_samples(80 * BLOCK_FRAMES, 0.4f, 9);
    feed_->period = 5ms;
    microphone_.use(testing::fake_stream_factory(feed_));
  }
  void TearDown() override {
    delete window_.data();
    set_speech_model_factory({});
  }
  bool spooling(const fs::path& spool) {
    return pump_until([&] { return fs::exists(spool) && fs::file_size(spool) > WAV_HEADER_BYTES + 30 * 3200; },
                      10s);
  }

  test::TempDir tmp_;
  Storage storage_{tmp_.path() / "Orvalis"};
  std::shared_ptr<SilentModel> model_ = std::make_shared<SilentModel>();
  QPointer<MainWindow> window_;
  testing::SwitchableStreams microphone_;
  RecordingTab* tab_ = nullptr;
  std::shared_ptr<testing::FakeFeed> feed_;
};

TEST_F(SpoolTabTest, FinishedConsultationLeavesNoSpool) {
  bool generated = false;
  tab_->on_generate = [&](const fs::path&, const std::string&) { generated = true; };
  tab_->start_recording();
  const fs::path folder = *tab_->consultation_dir();
  const fs::path spool = spool_path_for(storage_, folder);
  EXPECT_TRUE(spooling(spool));
  ASSERT_TRUE(feed_->wait_delivered(20s));
  tab_->stop_recording();
  ASSERT_TRUE(pump_until([&] { return generated; }, 30s));
  EXPECT_FALSE(fs::exists(spool));
  EXPECT_EQ(testing::read_wav_pcm16(folder / "audio.wav").size(), 80u * BLOCK_FRAMES);
  EXPECT_FALSE(window_->log_box->toPlainText().contains(QStringLiteral("[Récupération]")));
}

TEST_F(SpoolTabTest, ClosingTheWindowDuringARecordingDeletesTheSpool) {
  tab_->start_recording();
  const fs::path folder = *tab_->consultation_dir();
  const fs::path spool = spool_path_for(storage_, folder);
  EXPECT_TRUE(spooling(spool));
  window_->on_close();
  // At once: the process may end right after the window.
  EXPECT_FALSE(fs::exists(spool));
  ASSERT_TRUE(pump_until([&] { return window_.isNull(); }, 2s));
  pump_until([] { return false; }, 300ms);
  EXPECT_FALSE(fs::exists(spool));
  EXPECT_TRUE(fs::is_empty(folder));
}

// Closing after Stop, while the recogniser still holds the worker (the tail or the
// live windows being decoded, or a whole file of the WAV archive tab in the
// engine): nothing more is transcribed, but the recording stays whole in its
// recovery copy, and the next start makes it the consultation's "audio.wav" with
// its archive copy and its journal line.
enum class Holder { live_decoding, whole_file_transcription };

class ClosingAfterStop : public SpoolTabTest, public ::testing::WithParamInterface<Holder> {};

TEST_P(ClosingAfterStop, NextStartRecoversTheWholeRecording) {
  std::promise<void> release;
  std::thread whole_file;
  if (GetParam() == Holder::live_decoding) {
    model_->hold_all = release.get_future().share();
  } else {
    model_->hold_whole_file = release.get_future().share();
    whole_file = std::thread([m = model_] {
      TranscribeOptions whole;
      m->transcribe(std::vector<float>(SAMPLE_RATE, 0.0f), whole, [](const Segment&) {});
    });
    ASSERT_TRUE(pump_until([&] { return model_->whole_file_inside.load(); }, 10s));
  }
  QTest::mouseClick(tab_->start_button, Qt::LeftButton);
  const fs::path folder = *tab_->consultation_dir();
  const fs::path spool = spool_path_for(storage_, folder);
  ASSERT_TRUE(feed_->wait_delivered(20s));
  QTest::mouseClick(tab_->stop_button, Qt::LeftButton);
  // The worker is held by the recogniser: no completion can have run.
  pump_until([] { return false; }, 100ms);
  ASSERT_FALSE(fs::exists(folder / "audio.wav"));
  QTest::mouseClick(window_->logout_btn, Qt::LeftButton);  // "⏻  Quitter"
  ASSERT_TRUE(pump_until([&] { return window_.isNull(); }, 2s));

  release.set_value();
  if (whole_file.joinable()) whole_file.join();
  // The abandoned worker posts nothing and writes nothing.
  pump_until([] { return false; }, 300ms);
  EXPECT_FALSE(fs::exists(folder / "audio.wav"));
  ASSERT_TRUE(fs::exists(spool));

  // The next start.
  QStringList journal;
  const auto report = recover_interrupted_recordings(
      storage_,
      [&](const std::string& l) { journal << QString::fromStdString(l); }, [](const std::string&) {});
  ASSERT_EQ(report.recovered.size(), 1u) << journal.join('\n').toStdString();
  EXPECT_EQ(report.recovered[0].folder, folder);
  EXPECT_TRUE(testing::read_wav_pcm16(folder / "audio.wav") == to_pcm16(feed_->samples))
      << "the recovered recording differs from what was captured";
  EXPECT_TRUE(fs::exists(storage_.wav_archive() / (folder.filename().string() + ".wav")));
  EXPECT_TRUE(journal.join('\n').contains(
      QStringLiteral("[Récupération] Enregistrement interrompu récupéré : ") + QString::fromStdString(path_utf8(folder))))
      << journal.join('\n').toStdString();
  EXPECT_FALSE(fs::exists(spool));
}

INSTANTIATE_TEST_SUITE_P(Holders, ClosingAfterStop,
                         ::testing::Values(Holder::live_decoding, Holder::whole_file_transcription),
                         [](const auto& param_info) {
                           return std::string(param_info.param == Holder::live_decoding ? "LiveDecoding"
                                                                                  : "WholeFileTranscription");
                         });

}  // namespace
}  // namespace orvalis
