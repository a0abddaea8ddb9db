// One whole consultation: a fake microphone plays French speech, the streaming
// worker cuts windows, the real whisper.cpp recogniser (tiny random weights)
// transcribes them, the completion step saves, the stand-in service writes the
// observation, and the display step shows it.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <atomic>

#include "flow/flow_fixture.h"
#include "testing/fake_stream.h"
#include "gui/letters/generation_view.h"
#include "gui/recording/recording_tab.h"
#include "core/speech/recogniser.h"
#include "core/speech/whisper_engine.h"

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;

// The real recogniser, counted.
class CountingModel : public SpeechModel {
 public:
  explicit CountingModel(std::shared_ptr<SpeechModel> inner) : inner_(std::move(inner)) {}
  void transcribe(const std::vector<float>& samples, const TranscribeOptions& options,
                  const SegmentCallback& on_segment) override {
    ++calls;
    inner_->transcribe(samples, options, on_segment);
  }
  std::string engine_name() const override { return inner_->engine_name(); }
  std::atomic<int> calls{0};

 private:
  std::shared_ptr<SpeechModel> inner_;
};

class Consultation : public FlowFixture {
 protected:
  void TearDown() override {
    set_speech_model_factory({});
    FlowFixture::TearDown();
  }
};

TEST_F(Consultation, FromMicrophoneToObservationOnScreenAndDisk) {
  const fs::path vad = fs::path(SHARED_MODELS_DIR) / VAD_MODEL_FILE;
  if (std::string(SHARED_MODELS_DIR).empty() || !fs::exists(vad))
    GTEST_SKIP() << "voice model " << VAD_MODEL_FILE << " not found (set ORVALIS_SHARED_MODELS)";
  if (!fs::exists(SPEECH_WAV_PATH)) GTEST_SKIP() << "no synthesised speech (espeak-ng and sox are needed)";

  // The speech models in the program's own folder.
  fs::create_directories(storage.models());
  fs::copy_file(TINY_MODEL_PATH, storage.models() / WHISPER_MODEL_FILE);
  fs::copy_file(vad, storage.models() / VAD_MODEL_FILE);
  std::shared_ptr<CountingModel> model;
  set_speech_model_factory([&model, models = storage.models()] {
    model = std::make_shared<CountingModel>(create_whisper_cpp_model(models));
    return model;
  });

  // Seven seconds from the microphone: speech, then quiet.
  auto feed = std::make_shared<testing::FakeFeed>();
  feed->samples = testing::read_wav_channel0(SPEECH_WAV_PATH);
  feed->samples.resize(7 * SAMPLE_RATE, 0.0f);

  // A logged-in doctor with a saved profile.
  store_profile_on_service(make_profile("hanche_genou", "Dr Jeanne Valdrec",
                                        "Chirurgie de l'Arthrose du Genou et de la Hanche", ""));
  client->login(EMAIL, PASSWORD);
  ASSERT_TRUE(client->get_profile().has_value());
  use_client_for_llm();

  MainWindowHooks hooks;
  hooks.build_rec_tab = [this, feed](WindowServices& w) {
    ConsultationSeams seams;
    seams.open_stream = testing::fake_stream_factory(feed);
    connect_generation(*build_recording_tab(w, storage, std::move(seams)), w);
  };
  make_window(std::move(hooks));
  RecordingTab* tab = recording_tab();
  ASSERT_NE(tab, nullptr);

  tab->start_button->click();
  ASSERT_TRUE(feed->wait_delivered(std::chrono::seconds(30)));
  // The doctor types a note into the live transcript while it records.
  QTextCursor c(tab->transcript_box->document());
  c.movePosition(QTextCursor::End);
  c.insertText(QStringLiteral("\nNote : gonalgie droite, contrôle dans six semaines."));
  tab->stop_button->click();

  ASSERT_TRUE(wait_until([&] { return tab->start_button->isEnabled(); }, 120000)) << "the flow never ended";
  ASSERT_TRUE(boxes.empty()) << boxes.front().title.toStdString() << " : " << boxes.front().text.toStdString();

  // The recogniser transcribed the windows (one 5 s window and the tail).
  ASSERT_NE(model, nullptr);
  EXPECT_GE(model->calls.load(), 2);

  const auto folder = tab->consultation_dir();
  ASSERT_TRUE(folder.has_value());
  const std::string transcript = read_file_bytes(*folder / "transcription_brute.txt");
  EXPECT_EQ(QString::fromStdString(transcript), tab->transcript_box->toPlainText().trimmed());
  EXPECT_NE(transcript.find("Note : gonalgie droite"), std::string::npos);
  EXPECT_TRUE(fs::exists(*folder / "audio.wav"));
  EXPECT_TRUE(fs::exists(storage.wav_archive() / (folder->filename().string() + ".wav")));

  // The service got the saved transcript and its answer landed in the folder.
  const auto expected = StandinService::make_generation(transcript, service.stored_profile(EMAIL));
  const std::string observation = expected["observation"].get<std::string>();
  EXPECT_EQ(read_file_bytes(*folder / "observation_medicale.txt"), test::as_saved(observation));
  EXPECT_EQ(read_file_bytes(*folder / "type_consultation.txt"), "suivi");
  EXPECT_EQ(read_file_bytes(*folder / "provider_utilise.txt"), "Serveur Orvalis (Haiku+Sonnet)");

  // The display step.
  EXPECT_EQ(tab->result_box->toPlainText(), QString::fromStdString(observation));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(observation));
  EXPECT_EQ(tab->consult_type_label->text(),
            QStringLiteral("🔁 Consultation de SUIVI — %1 tokens").arg(expected["tokens_used"].get<long long>()));
  EXPECT_EQ(status(), QStringLiteral("Pipeline terminé — résultat copié."));
  EXPECT_TRUE(journal().contains(QStringLiteral("Transcription streaming terminée.")));
  EXPECT_TRUE(journal().endsWith(QStringLiteral("✓ Consultation de SUIVI | %1 tokens | → %2\n")
                                     .arg(expected["tokens_used"].get<long long>())
                                     .arg(QString::fromStdString(path_utf8(*folder)))));
  EXPECT_FALSE(tab->stop_button->isEnabled());
}

}  // namespace
}  // namespace orvalis::test
