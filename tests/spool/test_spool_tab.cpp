// The spool through the real recording tab: a finished consultation leaves no
// spool, closing the window during a recording deletes it at once.
#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>

#include "pipeline_harness.h"
#include "support/test_support.h"
#include "transcript_claude_vps/cases/folders.h"
#include "transcript_claude_vps/cases/paths.h"
#include "transcript_claude_vps/recording/recording_tab.h"
#include "transcript_claude_vps/recording/spool.h"
#include "transcript_claude_vps/shell/main_window.h"
#include "transcript_claude_vps/speech/recogniser.h"

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::noise_samples;
using testing::pump_until;

class SilentModel : public SpeechModel {
 public:
  void transcribe(const std::vector<float>&, const TranscribeOptions&,
                  const SegmentCallback& on_segment) override {
    on_segment(Segment{"Genou droit douloureux depuis trois semaines, sans traumatisme.", 0.0, 1.0, 0.1f});
  }
  std::string engine_name() const override { return "scripted"; }
};

class SpoolTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_base_dir_for_tests(tmp_.path() / "Orvalis");
    fs::create_directories(DATA_DIR());
    reset_session_for_tests();
    set_model_factory_for_tests([] { return std::make_shared<SilentModel>(); });
    MainWindowHooks hooks;
    hooks.build_rec_tab = [this](MainWindow& w) { tab_ = build_recording_tab(w); };
    hooks.before_close = [] {
      if (RecordingTab* t = recording_tab()) t->on_close();
    };
    window_ = new MainWindow(std::move(hooks));
    ui_post_install(window_);
    tab_->error_box = [](const QString&, const QString&) {};
    tab_->warning_box = [](const QString&, const QString&) {};
    feed_ = std::make_shared<testing::FakeFeed>();
    feed_->samples = noise_samples(80 * BLOCK_FRAMES, 0.4f, 9);
    feed_->period = 5ms;
    set_audio_stream_factory_for_tests(testing::fake_stream_factory(feed_));
  }
  void TearDown() override {
    is_recording.store(false);
    delete window_.data();
    set_audio_stream_factory_for_tests({});
    set_model_factory_for_tests({});
    reset_session_for_tests();
  }
  bool spooling(const fs::path& spool) {
    return pump_until([&] { return fs::exists(spool) && fs::file_size(spool) > WAV_HEADER_BYTES + 30 * 3200; },
                      10s);
  }

  test::TempDir tmp_;
  QPointer<MainWindow> window_;
  RecordingTab* tab_ = nullptr;
  std::shared_ptr<testing::FakeFeed> feed_;
};

TEST_F(SpoolTabTest, FinishedConsultationLeavesNoSpool) {
  bool generated = false;
  tab_->on_generate = [&](const fs::path&, const std::string&) { generated = true; };
  tab_->start_recording();
  const fs::path folder = *current_session_dir();
  const fs::path spool = spool_path_for(folder);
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
  const fs::path folder = *current_session_dir();
  const fs::path spool = spool_path_for(folder);
  EXPECT_TRUE(spooling(spool));
  window_->on_close();
  // At once: the process may end right after the window.
  EXPECT_FALSE(fs::exists(spool));
  ASSERT_TRUE(pump_until([&] { return window_.isNull(); }, 2s));
  pump_until([] { return false; }, 300ms);
  EXPECT_FALSE(fs::exists(spool));
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace orvalis
