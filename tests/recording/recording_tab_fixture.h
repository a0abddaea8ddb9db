#pragma once
// The recording tab in the real main window, with a fake input stream, a scripted
// recogniser and a message-box stand-in that turns the event loop as a real box does.
#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline_harness.h"
#include "support/test_support.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "support/failing_file_io.h"
#include "gui/recording/recording_tab.h"
#include "gui/main_window.h"
#include "gui/kit/message_box.h"
#include "core/speech/recogniser.h"

namespace orvalis {

// A recogniser that answers every chunk with one segment of a set text; it can be
// held so that a test acts while a transcription is under way. It keeps the
// lexicon each call was given.
class ScriptedModel : public SpeechModel {
 public:
  std::string text = "Douleur du genou droit depuis trois semaines.";
  std::atomic<int> calls{0};
  std::shared_future<void> hold;  // when valid, each call waits for it

  void transcribe(const std::vector<float>&, const TranscribeOptions& options,
                  const SegmentCallback& on_segment) override {
    ++calls;
    {
      std::lock_guard lock(m_);
      lexicons_.push_back(options.lexicon);
    }
    if (hold.valid()) hold.wait();
    on_segment(Segment{text, 0.0, 1.0, 0.1f});
  }
  std::string engine_name() const override { return "scripted"; }
  std::vector<LexiconPtr> lexicons() {
    std::lock_guard lock(m_);
    return lexicons_;
  }

 private:
  std::mutex m_;
  std::vector<LexiconPtr> lexicons_;
};

class RecordingTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(storage_.data());
    model_ = std::make_shared<ScriptedModel>();
    set_speech_model_factory([m = model_] { return m; });
    MainWindowHooks hooks;
    hooks.build_rec_tab = [this](WindowServices& w) {
      ConsultationSeams seams;
      seams.open_stream = microphone_.factory();
      tab_ = build_recording_tab(w, storage_, std::move(seams));
    };
    hooks.before_close = [this] {
      if (RecordingTab* t = recording_tab()) t->on_close();
    };
    // A box turns the event loop while it is open, as a real one does.
    hooks.message_box = [this](QWidget*, BoxKind k, const QString& t, const QString& x) {
      boxes_.push_back((k == BoxKind::error ? "E|" : "W|") + t + "|" + x);
      test::turn_event_loop_as_a_box(box_closed_when, box_closed_when ? 30000 : 100);
      return true;  // a question is answered « Oui »
    };
    window_ = new MainWindow(std::move(hooks));
    ui_post_install(window_);
    feed_ = std::make_shared<testing::FakeFeed>();
    microphone_.use(testing::fake_stream_factory(feed_));
  }
  void TearDown() override {
    delete window_.data();
    set_speech_model_factory({});
  }

  QString status() const { return window_->status_label->text(); }
  QString journal() const { return window_->log_box->toPlainText(); }
  bool indicator_is(const QString& colour) const {
    return window_->rec_indicator->styleSheet().contains("background-color: " + colour);
  }
  // Start, let every block arrive, Stop.
  void record_blocks(std::size_t blocks, float amp = 0.4f) {
    feed_->samples = testing::noise_samples(blocks * BLOCK_FRAMES, amp, 31);
    tab_->start_recording();
    ASSERT_TRUE(feed_->wait_delivered(std::chrono::seconds(20)));
    tab_->stop_recording();
  }
  bool wait_ready() {
    return testing::pump_until([this] { return tab_->start_button->isEnabled(); }, std::chrono::seconds(30));
  }

  test::TempDir tmp_;
  // The tab keeps its consultations here; a test plugs its own io into the slot.
  test::FileIoSlot disk_;
  Storage storage_{tmp_.path() / "Orvalis", disk_};
  std::shared_ptr<ScriptedModel> model_;
  QPointer<MainWindow> window_;
  RecordingTab* tab_ = nullptr;
  std::shared_ptr<testing::FakeFeed> feed_;
  testing::SwitchableStreams microphone_;
  std::vector<QString> boxes_;
  // When set, an open box stays open until it holds (the event loop turning).
  std::function<bool()> box_closed_when;
};

}  // namespace orvalis
