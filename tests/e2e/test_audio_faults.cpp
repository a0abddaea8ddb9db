// The microphone failing under the doctor, seen on the recording tab: a device that
// stops delivering in mid-recording and whose driver no longer answers at Stop.
// Stop must come back at once, what was heard must be saved, and Start must return.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "recording/pipeline_harness.h"
#include "support/test_support.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/recording/completion.h"
#include "gui/recording/recording_tab.h"
#include "gui/main_window.h"
#include "gui/kit/message_box.h"
#include "core/speech/recogniser.h"

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AudioDeviceFaults, DeviceGoneMidRecordingStopsPromptlyAndKeepsWhatWasHeard) {
  test::TempDir tmp;
  const Storage storage(tmp.path() / "Orvalis");
  fs::create_directories(storage.data());
  set_speech_model_factory([] { return std::make_shared<testing::IdleModel>(); });
  testing::SwitchableStreams microphone;
  ConsultationSeams seams;
  seams.transcriber = [](const std::vector<float>&) {
    return std::string("Genou droit douloureux depuis trois semaines.");
  };
  seams.open_stream = microphone.factory();

  RecordingTab* tab = nullptr;
  MainWindowHooks hooks;
  hooks.build_rec_tab = [&](WindowServices& w) { tab = build_recording_tab(w, storage, seams); };
  std::vector<QString> boxes;
  hooks.message_box = [&](QWidget*, BoxKind k, const QString& t, const QString& x) {
    boxes.push_back((k == BoxKind::error ? "E|" : "W|") + t + "|" + x);
    test::turn_event_loop_as_a_box();
    return true;  // a question is answered « Oui »
  };
  QPointer<MainWindow> window = new MainWindow(std::move(hooks));
  ui_post_install(window);
  std::vector<std::string> generated;
  tab->on_generate = [&](const fs::path&, const std::string& t) {
    generated.push_back(t);
    tab->end_flow();
  };

  // 3 s of sound, then nothing more: the device went silent (unplugged, driver
  // crashed), and neither stop nor abort returns any more.
  auto feed = std::make_shared<testing::FakeFeed>();
  feed->samples = testing::noise_samples(30 * BLOCK_FRAMES, 0.4f, 5);
  feed->hang_on_abort = true;
  microphone.use(testing::fake_stream_factory(feed));
  tab->stop_bound = 300ms;

  tab->start_recording();
  const auto folder = tab->consultation_dir();
  ASSERT_TRUE(folder.has_value());
  ASSERT_TRUE(feed->wait_delivered(20s));
  testing::pump_until([] { return false; }, 500ms);  // the recording goes on, silent
  const auto t0 = std::chrono::steady_clock::now();
  tab->stop_recording();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10 * tab->stop_bound)
      << "Stop waited for the dead driver";

  ASSERT_TRUE(testing::pump_until([&] { return tab->start_button->isEnabled(); }, 30s));
  const QString journal = window->log_box->toPlainText();
  EXPECT_TRUE(journal.contains(QStringLiteral("Le pilote audio ne répond plus : flux audio abandonné.")))
      << journal.toStdString();
  EXPECT_EQ(testing::read_wav_pcm16(*folder / AUDIO_FILE).size(), 30u * BLOCK_FRAMES);
  EXPECT_TRUE(fs::exists(*folder / RAW_TRANSCRIPT_FILE));
  EXPECT_TRUE(fs::exists(storage.wav_archive() / (folder->filename().string() + ".wav")));
  EXPECT_EQ(generated.size(), 1u);
  EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
  EXPECT_FALSE(tab->stop_button->isEnabled());

  // The next consultation starts normally on a working device.
  auto good = std::make_shared<testing::FakeFeed>();
  good->samples = testing::noise_samples(10 * BLOCK_FRAMES, 0.4f, 6);
  microphone.use(testing::fake_stream_factory(good));
  tab->start_recording();
  EXPECT_TRUE(tab->is_recording());
  ASSERT_TRUE(good->wait_delivered(20s));
  tab->stop_recording();
  EXPECT_TRUE(testing::pump_until([&] { return tab->start_button->isEnabled(); }, 30s));

  delete window.data();
  set_speech_model_factory({});
}

}  // namespace
}  // namespace orvalis
