// The recording tab: layout, meters, Start/Stop and their states, live texts and
// the completion step, driven through the real window with a fake input stream
// and a scripted recogniser.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <future>

#include "pipeline_harness.h"
#include "recording_tab_fixture.h"
#include "support/test_support.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/recording/completion.h"
#include "core/recording/record_key.h"
#include "gui/recording/recording_tab.h"
#include "app/global_hotkey.h"
#include "gui/main_window.h"
#include "gui/kit/message_box.h"
#include "core/speech/recogniser.h"
#include "core/base/file_writer.h"
#include "core/async/ui_post.h"

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeFeed;
using testing::noise_samples;
using testing::pump_until;

TEST_F(RecordingTabTest, LayoutHoldsTheTabsWidgets) {
  EXPECT_EQ(tab_->start_button->text(), QStringLiteral("▶  Démarrer"));
  EXPECT_TRUE(tab_->start_button->isEnabled());
  EXPECT_EQ(tab_->stop_button->text(), QStringLiteral("⏹  Arrêter"));
  EXPECT_FALSE(tab_->stop_button->isEnabled());
  EXPECT_EQ(tab_->start_button->width(), tab_->stop_button->width());
  EXPECT_EQ(tab_->canvas_rms->size(), QSize(360, 12));
  EXPECT_EQ(tab_->canvas_peak->size(), QSize(360, 12));
  EXPECT_EQ(tab_->transcript_box->font().family(), QStringLiteral("Segoe UI"));
  EXPECT_EQ(tab_->transcript_box->font().pointSize(), 7);
  EXPECT_TRUE(tab_->transcript_box->styleSheet().contains("#EEF6FB"));
  EXPECT_FALSE(tab_->transcript_box->isReadOnly());
  EXPECT_TRUE(tab_->result_box->styleSheet().contains("#F0FFF4"));
  EXPECT_EQ(tab_->copy_button->text(), QStringLiteral("⎘  Copier le résultat"));
  EXPECT_TRUE(tab_->consult_type_label->text().isEmpty());
  EXPECT_TRUE(tab_->consult_type_label->font().bold());

  QStringList titles, labels;
  for (auto* g : window_->tab_rec->findChildren<QGroupBox*>()) titles << g->title();
  for (auto* l : window_->tab_rec->findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(titles.contains(QStringLiteral("  Niveau d'enregistrement  ")));
  EXPECT_TRUE(titles.contains(QStringLiteral("  Transcription temps réel (Whisper)  ")));
  EXPECT_TRUE(titles.contains(QStringLiteral("  Observation médicale générée  ")));
  for (const char* t : {"RMS :", "Peak :", "0–60% bon", "60–85% fort", ">85% saturation"})
    EXPECT_TRUE(labels.contains(QString::fromUtf8(t))) << t;
}

TEST_F(RecordingTabTest, MetersFollowTheLevelsEvery50ms) {
  tab_->update_vu();
  // A recording whose microphone delivers nothing: the levels are the test's.
  QTest::mouseClick(tab_->start_button, Qt::LeftButton);
  ASSERT_NE(tab_->consultation(), nullptr);
  Capture& capture = tab_->consultation()->capture();
  struct Case {
    float rms, peak;
    int rms_w, peak_w;
    const char *rms_c, *peak_c;
  } cases[] = {{0.59f, 0.6f, 212, 216, "#22C55E", "#F59E0B"},
               {0.85f, 1.4f, 306, 360, "#EF4444", "#EF4444"},
               {0.0f, 0.3f, 0, 108, "", "#22C55E"}};
  for (const auto& c : cases) {
    capture.current_rms.store(c.rms);
    capture.current_peak.store(c.peak);
    // No direct call: the refresh re-arms itself.
    pump_until([&] { return tab_->canvas_rms->bar_width() == c.rms_w && tab_->canvas_peak->bar_width() == c.peak_w; },
               5s);
    EXPECT_EQ(tab_->canvas_rms->bar_width(), c.rms_w) << c.rms;
    EXPECT_EQ(tab_->canvas_peak->bar_width(), c.peak_w) << c.peak;
    EXPECT_EQ(tab_->canvas_rms->bar_colour(), QString::fromLatin1(c.rms_c)) << c.rms;
    EXPECT_EQ(tab_->canvas_peak->bar_colour(), QString::fromLatin1(c.peak_c)) << c.peak;
  }
  // Stop empties both meters.
  QTest::mouseClick(tab_->stop_button, Qt::LeftButton);
  EXPECT_TRUE(pump_until([&] { return tab_->canvas_rms->bar_width() == 0 && tab_->canvas_peak->bar_width() == 0; },
                         5s));
  ASSERT_TRUE(wait_ready());
}

TEST_F(RecordingTabTest, ConsultationFlowThroughItsStatesToGeneration) {
  std::vector<std::pair<fs::path, std::string>> generated;
  tab_->on_generate = [&](const fs::path& folder, const std::string& t) {
    generated.push_back({folder, t});
  };
  tab_->result_box->setPlainText("ancienne observation");
  tab_->consult_type_label->setText("🔁 Consultation de SUIVI — 812 tokens");
  feed_->samples = noise_samples(60 * BLOCK_FRAMES, 0.4f, 3);

  tab_->start_recording();
  const auto folder = tab_->consultation_dir();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(tab_->result_box->toPlainText().isEmpty());
  EXPECT_TRUE(tab_->consult_type_label->text().isEmpty());
  EXPECT_TRUE(tab_->is_recording());
  EXPECT_EQ(status(), QStringLiteral("Enregistrement en cours…"));
  EXPECT_FALSE(tab_->start_button->isEnabled());
  EXPECT_TRUE(tab_->stop_button->isEnabled());
  EXPECT_TRUE(indicator_is(C_DANGER));

  // Start again while recording does nothing.
  tab_->start_recording();
  EXPECT_EQ(tab_->consultation_dir(), folder);

  ASSERT_TRUE(feed_->wait_delivered(20s));
  const Capture& capture = tab_->consultation()->capture();
  ASSERT_TRUE(pump_until([&] { return capture.current_peak.load() > 0; }, 20s));
  tab_->stop_recording();
  EXPECT_FALSE(tab_->is_recording());
  EXPECT_EQ(capture.current_rms.load(), 0.0f);
  EXPECT_EQ(capture.current_peak.load(), 0.0f);
  EXPECT_FALSE(tab_->start_button->isEnabled());
  EXPECT_FALSE(tab_->stop_button->isEnabled());
  EXPECT_TRUE(indicator_is(C_BORDER));
  EXPECT_TRUE(status().startsWith(QStringLiteral("Finalisation transcription…")));
  // Start while the recording is being finished does nothing either.
  tab_->start_recording();
  EXPECT_EQ(tab_->consultation_dir(), folder);
  EXPECT_FALSE(tab_->is_recording());

  ASSERT_TRUE(pump_until([&] { return !generated.empty(); }, 30s));
  // One window and one tail, each with the scripted text.
  const std::string line = model_->text;
  const std::string expected = line + " " + line;
  EXPECT_EQ(tab_->transcript_box->toPlainText().toStdString(), expected);
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_EQ(generated[0].first, *folder);
  EXPECT_EQ(generated[0].second, expected);
  EXPECT_EQ(test::read_file_bytes(*folder / "transcription_brute.txt"), expected);
  EXPECT_EQ(testing::read_wav_pcm16(*folder / "audio.wav").size(), 60u * BLOCK_FRAMES);
  EXPECT_TRUE(fs::exists(storage_.wav_archive() / (folder->filename().string() + ".wav")));
  EXPECT_EQ(status(), QStringLiteral("Transcription terminée — génération médicale…"));
  // The generation step brings Start back, not the completion.
  EXPECT_FALSE(tab_->start_button->isEnabled());
  tab_->end_flow();
  EXPECT_TRUE(tab_->start_button->isEnabled());
  EXPECT_TRUE(boxes_.empty());

  const QString f = QString::fromStdString(folder->string());
  const QStringList expected_lines{
      "Nouvelle consultation : " + f,
      QStringLiteral("Enregistrement démarré — provider : Serveur Orvalis (Haiku+Sonnet)"),
      QStringLiteral("Enregistrement arrêté — finalisation…"),
      QStringLiteral("Transcription streaming terminée."),
      "Audio sauvegardé : " + QString::fromStdString(path_utf8(*folder / "audio.wav")),
      "Archive WAV → " + QString::fromStdString((storage_.wav_archive() / (folder->filename().string() + ".wav")).string()),
      "Transcription brute : " + QString::fromStdString(path_utf8(*folder / "transcription_brute.txt"))};
  EXPECT_EQ(journal().split('\n', Qt::SkipEmptyParts), expected_lines);
}

struct LengthCase {
  const char* name;
  const char* model_text;
  std::size_t chars;  // after trimming; -1 when generated
  bool generated;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class TranscriptLength : public RecordingTabTest,
                         public ::testing::WithParamInterface<LengthCase> {};

// A 0.5 s recording: no window, the tail's text is the whole transcript.
TEST_P(TranscriptLength, ShortTranscriptsEndWithTheWarningLongerOnesGoOn) {
  const auto& c = GetParam();
  model_->text = c.model_text;
  bool generated = false;
  tab_->on_generate = [&](const fs::path&, const std::string&) { generated = true; };
  record_blocks(5);
  ASSERT_TRUE(pump_until([&] { return generated || tab_->start_button->isEnabled(); }, 30s));
  EXPECT_EQ(generated, c.generated);
  if (c.generated) {
    EXPECT_TRUE(boxes_.empty());
    return;
  }
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "W|Transcription insuffisante|" +
                           QString::fromStdString(short_transcript_message(c.chars)));
  EXPECT_EQ(status(), QStringLiteral("Transcription vide — prêt."));
  EXPECT_TRUE(tab_->start_button->isEnabled());
  EXPECT_FALSE(tab_->stop_button->isEnabled());
  // The recording and the transcript are kept all the same, as the box says.
  const auto folder = *tab_->consultation_dir();
  EXPECT_TRUE(fs::exists(folder / "audio.wav"));
  EXPECT_TRUE(fs::exists(folder / "transcription_brute.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TranscriptLength,
    ::testing::Values(LengthCase{"Accented29", "  Épaule gauche très douloureus\n", 29, false},
                      LengthCase{"Accented30", "Épaule gauche très douloureuse", 30, true},
                      LengthCase{"OnlyWhiteSpace", " \n  \n ", 0, false},
                      LengthCase{"Empty", "", 0, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(RecordingTabTest, TextTypedDuringTheRecordingIsSavedAndSent) {
  std::promise<void> release;
  model_->hold = release.get_future().share();
  std::string sent;
  tab_->on_generate = [&](const fs::path&, const std::string& t) { sent = t; };
  record_blocks(20);  // 2 s: the tail only
  pump_until([&] { return model_->calls.load() > 0; }, 10s);
  tab_->transcript_box->setPlainText("Note du docteur :\n");
  release.set_value();
  ASSERT_TRUE(pump_until([&] { return !sent.empty(); }, 30s));
  EXPECT_EQ(sent, "Note du docteur :\n" + model_->text);
  EXPECT_EQ(test::read_file_bytes(*tab_->consultation_dir() / "transcription_brute.txt"), test::as_saved(sent));
}

// A logout takes the patient off the screen while the recording goes on: the
// texts still to come stay off the screen, and what is saved and sent is the
// consultation's whole transcript, the windows before and the doctor's edit
// included. Its windows keep the words of the doctor who pressed Start, whoever
// logs in next.
TEST_F(RecordingTabTest, EmptyingTheScreenLeavesTheConsultationsTranscriptWhole) {
  const auto words_a = std::make_shared<const Lexicon>(Lexicon{{"Valdrec-arthro"}, {}});
  set_lexicon(words_a);
  std::string sent;
  tab_->on_generate = [&](const fs::path&, const std::string& t) { sent = t; };
  feed_->samples = testing::noise_samples(60 * BLOCK_FRAMES, 0.4f, 7);  // one window, then the tail
  tab_->start_recording();
  const QString line = QString::fromStdString(model_->text);
  ASSERT_TRUE(testing::pump_until([&] { return tab_->transcript_box->toPlainText() == line; }, 20s));
  tab_->transcript_box->moveCursor(QTextCursor::End);
  QTest::keyClicks(tab_->transcript_box, QStringLiteral(" Note du docteur."));

  tab_->forget_patient();
  set_lexicon(std::make_shared<const Lexicon>(Lexicon{{"Morel-cheville"}, {}}));  // the next doctor's
  ASSERT_TRUE(feed_->wait_delivered(20s));
  tab_->stop_recording();
  ASSERT_TRUE(testing::pump_until([&] { return !sent.empty(); }, 30s));
  set_lexicon(nullptr);

  const std::string whole = model_->text + " Note du docteur. " + model_->text;
  EXPECT_EQ(sent, whole);
  EXPECT_EQ(test::read_file_bytes(*tab_->consultation_dir() / "transcription_brute.txt"), test::as_saved(whole));
  EXPECT_EQ(tab_->transcript_box->toPlainText().toStdString(), "") << "the tail came after the screen was emptied";
  ASSERT_EQ(model_->lexicons().size(), 2u) << "one window, then the tail";
  for (const LexiconPtr& l : model_->lexicons()) {
    EXPECT_EQ(l ? l->terms : std::vector<std::string>{}, words_a->terms);
  }
}

// The doctor types at the end of the live transcript while a window's text comes
// in: the typed words stay together, the window's text goes after them; a window
// that comes while the doctor only left the cursor at the end carries it along.
TEST_F(RecordingTabTest, AWindowArrivingWhileTheDoctorTypesNeverSplitsTheTypedWords) {
  std::promise<void> release;
  model_->hold = release.get_future().share();
  std::string sent;
  tab_->on_generate = [&](const fs::path&, const std::string& t) { sent = t; };
  feed_->samples = noise_samples(60 * BLOCK_FRAMES, 0.4f, 3);
  tab_->start_recording();
  ASSERT_TRUE(pump_until([&] { return model_->calls.load() > 0; }, 20s));  // the window waits

  QTest::mouseClick(tab_->transcript_box->viewport(), Qt::LeftButton);
  QTest::keyClicks(tab_->transcript_box, QStringLiteral("Genou droit"));
  release.set_value();
  const QString line = QString::fromStdString(model_->text);
  ASSERT_TRUE(pump_until([&] { return tab_->transcript_box->toPlainText().contains(line); }, 20s));
  QTest::keyClicks(tab_->transcript_box, QStringLiteral(" douloureux"));
  EXPECT_EQ(tab_->transcript_box->toPlainText(), "Genou droit douloureux " + line);

  // Not typing since: the cursor at the end goes along with the next text.
  QTest::keyClick(tab_->transcript_box, Qt::Key_End, Qt::ControlModifier);
  ASSERT_TRUE(feed_->wait_delivered(20s));
  tab_->stop_recording();
  ASSERT_TRUE(pump_until([&] { return !sent.empty(); }, 30s));
  QTest::keyClicks(tab_->transcript_box, QStringLiteral(" Fin."));
  const std::string saved = "Genou droit douloureux " + model_->text + " " + model_->text;
  EXPECT_EQ(sent, saved);
  EXPECT_EQ(test::read_file_bytes(*tab_->consultation_dir() / "transcription_brute.txt"), test::as_saved(saved));
  EXPECT_EQ(tab_->transcript_box->toPlainText().toStdString(), saved + " Fin.");
}

TEST_F(RecordingTabTest, NoInputDeviceShowsTheErrorAndKeepsTheTabAsItWas) {
  feed_->open_error = "Device unavailable";
  const QString status_before = status();
  const QString indicator_before = window_->rec_indicator->styleSheet();
  tab_->start_recording();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], QStringLiteral("E|Erreur|Impossible de démarrer l'enregistrement :\nDevice unavailable"));
  EXPECT_FALSE(tab_->is_recording());
  EXPECT_EQ(tab_->consultation(), nullptr);
  EXPECT_TRUE(tab_->start_button->isEnabled());
  EXPECT_FALSE(tab_->stop_button->isEnabled());
  EXPECT_EQ(status(), status_before);
  EXPECT_EQ(window_->rec_indicator->styleSheet(), indicator_before);
  // The consultation folder stays, empty, and no worker ever completes.
  const auto folder = tab_->consultation_dir();
  ASSERT_TRUE(folder && fs::is_directory(*folder));
  pump_until([] { return false; }, 150ms);
  EXPECT_TRUE(fs::is_empty(*folder));
  EXPECT_EQ(boxes_.size(), 1u);
  // Stop while nothing records does nothing.
  const QString log_before = journal();
  tab_->stop_recording();
  EXPECT_EQ(journal(), log_before);
}

TEST_F(RecordingTabTest, StartFailureClosesTheOpenedStream) {
  feed_->start_error = "Invalid sample rate";
  tab_->start_recording();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], QStringLiteral("E|Erreur|Impossible de démarrer l'enregistrement :\nInvalid sample rate"));
  EXPECT_TRUE(feed_->closed.load());
  EXPECT_TRUE(tab_->start_button->isEnabled());
}

TEST_F(RecordingTabTest, HungStreamIsLeftBehindAndTheFlowGoesOn) {
  feed_->hang_on_abort = true;
  tab_->stop_bound = 300ms;
  feed_->samples = noise_samples(10 * BLOCK_FRAMES, 0.4f, 3);
  tab_->start_recording();
  ASSERT_TRUE(feed_->wait_delivered(20s));
  const auto t0 = std::chrono::steady_clock::now();
  tab_->stop_recording();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10 * tab_->stop_bound);
  EXPECT_TRUE(journal().contains(QStringLiteral("Le pilote audio ne répond plus : flux audio abandonné.")));
  EXPECT_TRUE(wait_ready());
  EXPECT_TRUE(fs::exists(*tab_->consultation_dir() / "audio.wav"));
  // The driver answers at last: the stream is closed by its helper.
  feed_->release_abort();
  EXPECT_TRUE(pump_until([&] { return feed_->closed.load(); }, 10s));
}

// A driver that hung in Stop wakes up during the next consultation and still hands
// over blocks: they belong to the stream of the first one and never reach the
// second one's recording.
TEST_F(RecordingTabTest, LateBlocksOfAnAbandonedStreamNeverReachTheNextConsultation) {
  feed_->hang_on_abort = true;
  feed_->late_samples.assign(5 * BLOCK_FRAMES, 0.9f);
  tab_->stop_bound = 300ms;
  record_blocks(10);
  ASSERT_TRUE(wait_ready());
  const fs::path first = *tab_->consultation_dir();

  auto second = std::make_shared<FakeFeed>();
  second->samples = noise_samples(20 * BLOCK_FRAMES, 0.3f, 77);
  second->period = 5ms;
  microphone_.use(testing::fake_stream_factory(second));
  QTest::mouseClick(tab_->start_button, Qt::LeftButton);
  ASSERT_TRUE(tab_->stop_button->isEnabled());
  ASSERT_TRUE(pump_until([&] { return second->delivered.load() >= 3; }, 10s));
  feed_->release_abort();
  ASSERT_TRUE(pump_until([&] { return feed_->late_delivered.load() == 5 && feed_->closed.load(); }, 10s));
  ASSERT_TRUE(second->wait_delivered(20s));
  QTest::mouseClick(tab_->stop_button, Qt::LeftButton);
  ASSERT_TRUE(wait_ready());

  const fs::path folder = *tab_->consultation_dir();
  ASSERT_NE(folder, first);
  EXPECT_TRUE(testing::read_wav_pcm16(folder / "audio.wav") == to_pcm16(second->samples))
      << "the second recording holds blocks that are not its own";
  EXPECT_EQ(testing::read_wav_pcm16(first / "audio.wav").size(), 10u * BLOCK_FRAMES);
}

// A microphone plugged in after a failed Start is found by the next Start, without
// restarting the program.
TEST_F(RecordingTabTest, AMicrophonePluggedInAfterAFailedStartIsFound) {
  auto host = std::make_shared<testing::FakeAudioHost>(feed_, /*microphone=*/false);
  microphone_.use(testing::host_stream_factory(host));
  feed_->samples = noise_samples(10 * BLOCK_FRAMES, 0.4f, 12);
  QTest::mouseClick(tab_->start_button, Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], QStringLiteral("E|Erreur|Impossible de démarrer l'enregistrement :\n"
                                      "micro indisponible (débranché ou occupé par un autre programme)"));
  EXPECT_TRUE(tab_->start_button->isEnabled());

  host->plug_in_microphone();
  QTest::mouseClick(tab_->start_button, Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 1u) << boxes_.back().toStdString();
  EXPECT_TRUE(tab_->stop_button->isEnabled());
  ASSERT_TRUE(feed_->wait_delivered(20s));
  QTest::mouseClick(tab_->stop_button, Qt::LeftButton);
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(testing::read_wav_pcm16(*tab_->consultation_dir() / "audio.wav").size(), 10u * BLOCK_FRAMES);

  // Between recordings no stream is open: each Start reads the device list again.
  const int before = host->initialisations();
  feed_->delivered.store(0);
  QTest::mouseClick(tab_->start_button, Qt::LeftButton);
  EXPECT_EQ(host->initialisations(), before + 1);
  ASSERT_TRUE(feed_->wait_delivered(20s));
  QTest::mouseClick(tab_->stop_button, Qt::LeftButton);
  ASSERT_TRUE(wait_ready());
}

// The "Attention" box of Stop turns the event loop while it is open: the completion
// step may run inside it, and still the status and the journal end as after a
// normal Stop.
TEST_F(RecordingTabTest, StopsWarningBoxLetsCompletionRunWithoutUndoingIt) {
  feed_->stop_error = "Internal PortAudio error";
  box_closed_when = [this] { return journal().contains(QStringLiteral("Transcription brute :")); };
  record_blocks(10);
  ASSERT_GE(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], QStringLiteral("W|Attention|Fermeture flux audio :\nInternal PortAudio error"));
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(status(), QStringLiteral("Transcription enregistrée — prêt."));
  const QString j = journal();
  const auto stopped = j.indexOf(QStringLiteral("Enregistrement arrêté — finalisation…"));
  const auto done = j.indexOf(QStringLiteral("Transcription streaming terminée."));
  ASSERT_GE(stopped, 0);
  ASSERT_GE(done, 0);
  EXPECT_LT(stopped, done) << j.toStdString();
  EXPECT_EQ(j.count(QStringLiteral("Enregistrement arrêté")), 1);
}

TEST_F(RecordingTabTest, StreamCloseFailureIsAWarningAndTheFlowGoesOn) {
  feed_->stop_error = "Internal PortAudio error";
  model_->text = "ok";
  record_blocks(10);
  ASSERT_GE(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], QStringLiteral("W|Attention|Fermeture flux audio :\nInternal PortAudio error"));
  EXPECT_TRUE(wait_ready());
  EXPECT_EQ(boxes_.size(), 2u);  // then the short-transcript warning
}

TEST_F(RecordingTabTest, StopBeforeAnyBlockEndsInReadyWithTheZeroCharacterWarning) {
  feed_->samples = noise_samples(10 * BLOCK_FRAMES);
  feed_->period = 10s;  // the first block would come after 10 s
  tab_->start_recording();
  tab_->stop_recording();
  ASSERT_TRUE(wait_ready());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "W|Transcription insuffisante|" + QString::fromStdString(short_transcript_message(0)));
  EXPECT_EQ(status(), QStringLiteral("Transcription vide — prêt."));
  const auto folder = *tab_->consultation_dir();
  EXPECT_FALSE(fs::exists(folder / "audio.wav"));
  EXPECT_TRUE(fs::exists(folder / "transcription_brute.txt"));
  EXPECT_EQ(model_->calls.load(), 0);
}

TEST_F(RecordingTabTest, AudioWriteFailureIsShownAndTheTranscriptStillGoesOn) {
  bool generated = false;
  tab_->on_generate = [&](const fs::path&, const std::string&) { generated = true; };
  std::promise<void> release;
  model_->hold = release.get_future().share();
  record_blocks(20);
  fs::create_directories(*tab_->consultation_dir() / "audio.wav");  // its place is taken
  release.set_value();
  ASSERT_TRUE(pump_until([&] { return generated; }, 30s));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].startsWith(QStringLiteral("E|Erreur|Impossible d'enregistrer le fichier « audio.wav » :\n")))
      << boxes_[0].toStdString();
  EXPECT_TRUE(fs::exists(*tab_->consultation_dir() / "transcription_brute.txt"));
}

// Writes as the real writer does; the first write into the recording's file posts
// an event to the UI thread and waits (10 s at most) until it has run.
class UiTurnDuringSave : public FileIo {
 public:
  std::FILE* open(const fs::path& path, const char* mode) override {
    std::FILE* f = FileIo::open(path, mode);
    std::lock_guard lock(m_);
    if (path.filename().string().rfind(AUDIO_FILE, 0) == 0) wav_ = f;
    return f;
  }
  std::size_t write(std::FILE* f, const void* data, std::size_t n) override {
    bool first = false;
    {
      std::lock_guard lock(m_);
      first = f == wav_ && !asked_;
      asked_ = asked_ || first;
    }
    if (first) {
      auto ran = std::make_shared<std::atomic<bool>>(false);
      post_to_ui([ran] { ran->store(true); });
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (!ran->load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
      ran_during_save = ran->load();
    }
    return FileIo::write(f, data, n);
  }
  std::atomic<bool> ran_during_save{false};

 private:
  std::mutex m_;
  std::FILE* wav_ = nullptr;
  bool asked_ = false;
};

// The completion step writes its files off the UI thread: the window answers
// while "audio.wav" is being written, and the doctor sees the same steps, in the
// same order, as before.
TEST_F(RecordingTabTest, CompletionWritesItsFilesWhileTheWindowAnswers) {
  UiTurnDuringSave io;
  disk_.plug(&io);
  std::string generated;
  tab_->on_generate = [&](const fs::path&, const std::string& t) { generated = t; };
  feed_->samples = noise_samples(20 * BLOCK_FRAMES, 0.4f, 5);
  QTest::mouseClick(tab_->start_button, Qt::LeftButton);
  ASSERT_TRUE(feed_->wait_delivered(20s));
  QTest::mouseClick(tab_->stop_button, Qt::LeftButton);
  const bool done = pump_until([&] { return !generated.empty(); }, 30s);
  disk_.plug(nullptr);
  ASSERT_TRUE(done);
  EXPECT_TRUE(io.ran_during_save.load()) << "an event posted during the save ran before it ended";
  EXPECT_EQ(generated, model_->text);
  EXPECT_TRUE(fs::exists(*tab_->consultation_dir() / AUDIO_FILE));
  EXPECT_TRUE(fs::exists(*tab_->consultation_dir() / RAW_TRANSCRIPT_FILE));
  EXPECT_EQ(status(), QStringLiteral("Transcription terminée — génération médicale…"));
  const QString log = journal();
  const auto at = [&](const char* line) { return log.indexOf(QString::fromUtf8(line)); };
  EXPECT_GE(at("Transcription streaming terminée."), 0);
  EXPECT_LT(at("Transcription streaming terminée."), at("Audio sauvegardé : "));
  EXPECT_LT(at("Audio sauvegardé : "), at("Archive WAV → "));
  EXPECT_LT(at("Archive WAV → "), at("Transcription brute : "));
  EXPECT_TRUE(boxes_.empty());
}

// Closing the window while the files are written: they are written whole all the
// same, and nothing of the step runs after.
TEST_F(RecordingTabTest, ClosingDuringTheWritingLetsItEndAndRunsNothingAfter) {
  UiTurnDuringSave io;
  disk_.plug(&io);
  bool generated = false;
  tab_->on_generate = [&](const fs::path&, const std::string&) { generated = true; };
  feed_->samples = noise_samples(20 * BLOCK_FRAMES, 0.4f, 5);
  tab_->start_recording();
  ASSERT_TRUE(feed_->wait_delivered(20s));
  const fs::path folder = *tab_->consultation_dir();
  tab_->stop_recording();
  ASSERT_TRUE(pump_until([&] { return journal().contains(QStringLiteral("Transcription streaming terminée.")); }, 30s));
  window_->close();
  delete window_.data();
  join_whisper_workers();  // what the end of the program does: waits for the writing
  disk_.plug(nullptr);
  EXPECT_FALSE(generated);
  EXPECT_TRUE(fs::exists(folder / AUDIO_FILE));
  EXPECT_TRUE(fs::exists(folder / RAW_TRANSCRIPT_FILE));
}

TEST_F(RecordingTabTest, TranscriptWriteFailureBringsStartBack) {
  bool generated = false;
  tab_->on_generate = [&](const fs::path&, const std::string&) { generated = true; };
  std::promise<void> release;
  model_->hold = release.get_future().share();
  record_blocks(20);
  fs::create_directories(*tab_->consultation_dir() / "transcription_brute.txt");
  release.set_value();
  ASSERT_TRUE(wait_ready());
  EXPECT_FALSE(generated);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("« transcription_brute.txt »")));
  EXPECT_EQ(status(), QStringLiteral("Échec de la sauvegarde — prêt."));
  EXPECT_FALSE(tab_->stop_button->isEnabled());
  EXPECT_TRUE(fs::exists(*tab_->consultation_dir() / "audio.wav"));
  // The transcript is still in the box for the doctor.
  EXPECT_FALSE(tab_->transcript_box->toPlainText().isEmpty());
}

TEST_F(RecordingTabTest, ClosingDuringARecordingWritesNothing) {
  feed_->samples = noise_samples(80 * BLOCK_FRAMES);
  feed_->period = 5ms;
  tab_->start_recording();
  const auto folder = *tab_->consultation_dir();
  const Consultation* consultation = tab_->consultation();
  pump_until([&] { return feed_->delivered.load() > 60; }, 10s);
  const auto t0 = std::chrono::steady_clock::now();
  window_->on_close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10 * (tab_->close_stop_bound + tab_->close_drain_bound));
  // Kept (until the end of the program) so that its worker is waited for.
  EXPECT_EQ(tab_->consultation(), nullptr);
  EXPECT_FALSE(consultation->is_recording());
  EXPECT_TRUE(consultation->recording_dropped());
  ASSERT_TRUE(pump_until([&] { return window_.isNull(); }, 2s));
  pump_until([] { return false; }, 500ms);
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(RecordingTabTest, AppendLiveSeparatesTextsWithOneSpace) {
  struct Case {
    const char* before;
    const char* text;
    const char* after;
  } cases[] = {{"", "Bonjour", "Bonjour"},
               {"Bonjour", "docteur", "Bonjour docteur"},
               {"Ligne tapée\n", "suite", "Ligne tapée\nsuite"},
               {"fin ", "mot", "fin  mot"},
               {"Bonjour", "", "Bonjour"},
               {"", "", ""}};
  for (const auto& c : cases) {
    tab_->transcript_box->setPlainText(QString::fromUtf8(c.before));
    tab_->_append_live(c.text);
    EXPECT_EQ(tab_->transcript_box->toPlainText(), QString::fromUtf8(c.after))
        << "'" << c.before << "' + '" << c.text << "'";
  }
}

// Closing during a recording: the recording's thread leaves, so the end of the
// program can wait for it, and it posts nothing more.
TEST_F(RecordingTabTest, ClosingLetsTheRecordingThreadEndSoItCanBeJoined) {
  feed_->samples = noise_samples(100 * BLOCK_FRAMES, 0.4f, 5);
  feed_->period = 5ms;
  QTest::mouseClick(tab_->start_button, Qt::LeftButton);
  const Consultation* consultation = tab_->consultation();
  ASSERT_NE(consultation, nullptr);
  const fs::path folder = *tab_->consultation_dir();  // the tab goes with the window
  ASSERT_TRUE(pump_until([&] { return feed_->delivered.load() >= 60; }, 20s));
  QTest::mouseClick(window_->logout_btn, Qt::LeftButton);  // "⏻  Quitter"
  ASSERT_TRUE(pump_until([&] { return window_.isNull(); }, 5s));
  EXPECT_TRUE(consultation->recording_dropped());
  join_whisper_workers();  // destroys the consultation once its worker has returned
  EXPECT_FALSE(fs::exists(folder / "audio.wav"));
}

// The recording key, pressed as the doctor does while some part of the window has
// the keyboard: the same rules as the buttons, one toggle per press.
class RecordKeyTest : public RecordingTabTest {
 protected:
  void SetUp() override {
    RecordingTabTest::SetUp();
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  }
  // A press and release of the key on the widget that has the keyboard.
  void press_key() {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window_.data(), RECORD_TOGGLE_KEY);
  }
  // The repeats a held key sends.
  void held_key_repeats(int n) {
    QWidget* focus = QApplication::focusWidget();
    for (int i = 0; i < n; ++i)
      QTest::simulateEvent(focus ? focus : window_.data(), true, RECORD_TOGGLE_KEY, Qt::NoModifier, QString(), true);
  }
  int consultations_started() const { return int(journal().count(QStringLiteral("Nouvelle consultation : "))); }
};

TEST_F(RecordKeyTest, ButtonsNameTheKeyInTheirTooltips) {
  EXPECT_EQ(tab_->start_button->toolTip(), QStringLiteral("Démarrer l'enregistrement (F9)"));
  EXPECT_EQ(tab_->stop_button->toolTip(), QStringLiteral("Arrêter l'enregistrement (F9)"));
}

TEST_F(RecordKeyTest, StartsAndStopsFromAnyWidgetAndObeysTheButtonsRules) {
  std::promise<void> release;
  model_->hold = release.get_future().share();
  feed_->samples = noise_samples(20 * BLOCK_FRAMES, 0.4f, 5);
  // The keyboard in the journal, on another page: the key still works and brings
  // the recording page to the front.
  window_->show_page(WindowPage::test);
  QTest::mouseClick(window_->log_box->viewport(), Qt::LeftButton);
  ASSERT_EQ(QApplication::focusWidget(), window_->log_box);

  press_key();
  ASSERT_TRUE(tab_->is_recording());
  EXPECT_EQ(window_->notebook->currentWidget(), window_->tab_rec);
  EXPECT_FALSE(tab_->start_button->isEnabled());
  EXPECT_TRUE(tab_->stop_button->isEnabled());
  EXPECT_EQ(status(), QStringLiteral("Enregistrement en cours…"));
  const auto folder = tab_->consultation_dir();
  ASSERT_TRUE(folder.has_value());

  // A held key (a pedal kept down) does not stop what its press started.
  held_key_repeats(5);
  EXPECT_TRUE(tab_->is_recording());

  ASSERT_TRUE(feed_->wait_delivered(20s));
  QTest::mouseClick(tab_->transcript_box->viewport(), Qt::LeftButton);
  press_key();
  EXPECT_FALSE(tab_->is_recording());
  EXPECT_FALSE(tab_->stop_button->isEnabled());
  EXPECT_TRUE(journal().contains(QStringLiteral("Enregistrement arrêté — finalisation…")));

  // The consultation's flow still runs (the recogniser holds its tail): the key
  // neither starts a new consultation nor stops anything.
  ASSERT_TRUE(pump_until([&] { return model_->calls.load() > 0; }, 20s));
  const QString journal_before = journal();
  press_key();
  held_key_repeats(2);
  EXPECT_FALSE(tab_->is_recording());
  EXPECT_EQ(tab_->consultation_dir(), folder);
  EXPECT_EQ(journal(), journal_before);

  release.set_value();
  ASSERT_TRUE(wait_ready());
  EXPECT_TRUE(fs::exists(*folder / "audio.wav"));
  EXPECT_TRUE(fs::exists(*folder / "transcription_brute.txt"));
  EXPECT_EQ(consultations_started(), 1);

  // Ready again: the next press starts the next consultation.
  feed_ = std::make_shared<FakeFeed>();
  feed_->samples = noise_samples(5 * BLOCK_FRAMES, 0.4f, 6);
  microphone_.use(testing::fake_stream_factory(feed_));
  press_key();
  ASSERT_TRUE(tab_->is_recording());
  EXPECT_NE(tab_->consultation_dir(), folder);
  EXPECT_EQ(consultations_started(), 2);
  ASSERT_TRUE(feed_->wait_delivered(20s));
  press_key();
  ASSERT_TRUE(wait_ready());
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(RecordKeyTest, ANewPressAfterTheHeldKeyIsReleasedCountsAgain) {
  feed_->samples = noise_samples(5 * BLOCK_FRAMES, 0.4f, 8);
  QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window_.data();
  QTest::keyPress(focus, RECORD_TOGGLE_KEY);
  held_key_repeats(3);
  QTest::keyRelease(focus, RECORD_TOGGLE_KEY);
  ASSERT_TRUE(tab_->is_recording());
  ASSERT_TRUE(feed_->wait_delivered(20s));
  QTest::keyPress(focus, RECORD_TOGGLE_KEY);
  QTest::keyRelease(focus, RECORD_TOGGLE_KEY);
  EXPECT_FALSE(tab_->is_recording());
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(consultations_started(), 1);
}

// Shift pressed before or during the key and let go before or after it: the press
// counts (Shift+F9 is the key too) and the next press always counts as well.
TEST_F(RecordKeyTest, ShiftAroundTheKeyInEitherOrderNeverSwallowsTheNextPress) {
  using M = Qt::KeyboardModifiers;
  const M none = Qt::NoModifier;
  const M shift = Qt::ShiftModifier;
  const struct Ev {
    bool press;
    Qt::Key key;
    M mods;  // as the window system reports them with the event
  } F9_DOWN{true, RECORD_TOGGLE_KEY, none}, F9_UP{false, RECORD_TOGGLE_KEY, none},
      SHIFT_DOWN{true, Qt::Key_Shift, shift}, SHIFT_UP{false, Qt::Key_Shift, none},
      F9_DOWN_SHIFT{true, RECORD_TOGGLE_KEY, shift}, F9_UP_SHIFT{false, RECORD_TOGGLE_KEY, shift};
  const struct {
    const char* name;
    std::vector<Ev> events;
  } orders[] = {
      {"F9 down, Shift down, F9 up, Shift up", {F9_DOWN, SHIFT_DOWN, F9_UP_SHIFT, SHIFT_UP}},
      {"F9 down, Shift down, Shift up, F9 up", {F9_DOWN, SHIFT_DOWN, SHIFT_UP, F9_UP}},
      {"Shift down, F9 down, Shift up, F9 up", {SHIFT_DOWN, F9_DOWN_SHIFT, SHIFT_UP, F9_UP}},
      {"Shift down, F9 down, F9 up, Shift up", {SHIFT_DOWN, F9_DOWN_SHIFT, F9_UP_SHIFT, SHIFT_UP}},
  };
  int started = 0;
  for (const auto& order : orders) {
    feed_ = std::make_shared<FakeFeed>();
    feed_->samples = noise_samples(5 * BLOCK_FRAMES, 0.4f, 10 + started);
    microphone_.use(testing::fake_stream_factory(feed_));
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window_.data();
    for (const Ev& e : order.events) QTest::simulateEvent(focus, e.press, e.key, e.mods, QString(), false);
    ASSERT_TRUE(tab_->is_recording()) << order.name;
    EXPECT_EQ(consultations_started(), ++started) << order.name;
    ASSERT_TRUE(feed_->wait_delivered(20s));
    press_key();
    EXPECT_FALSE(tab_->is_recording()) << order.name << ": the next press was swallowed";
    ASSERT_TRUE(wait_ready()) << order.name;
  }
  // With Ctrl or Alt it is another program's shortcut: nothing happens, and the
  // next plain press counts.
  for (const Qt::Key modifier : {Qt::Key_Control, Qt::Key_Alt}) {
    const M held = modifier == Qt::Key_Control ? M(Qt::ControlModifier) : M(Qt::AltModifier);
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window_.data();
    QTest::simulateEvent(focus, true, modifier, held, QString(), false);
    QTest::simulateEvent(focus, true, RECORD_TOGGLE_KEY, held, QString(), false);
    QTest::simulateEvent(focus, false, RECORD_TOGGLE_KEY, held, QString(), false);
    QTest::simulateEvent(focus, false, modifier, none, QString(), false);
    EXPECT_FALSE(tab_->is_recording());
  }
  EXPECT_EQ(consultations_started(), started);
  feed_ = std::make_shared<FakeFeed>();
  feed_->samples = noise_samples(5 * BLOCK_FRAMES, 0.4f, 20);
  microphone_.use(testing::fake_stream_factory(feed_));
  press_key();
  ASSERT_TRUE(tab_->is_recording());
  ASSERT_TRUE(feed_->wait_delivered(20s));
  press_key();
  ASSERT_TRUE(wait_ready());
  EXPECT_TRUE(boxes_.empty());
}

// The key pressed in the window, then the keyboard goes to another window before
// the key is let go (its release goes there): the next press in the window counts.
TEST_F(RecordKeyTest, AReleaseLostToAnotherWindowLosesNoPress) {
  feed_->samples = noise_samples(5 * BLOCK_FRAMES, 0.4f, 22);
  QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window_.data();
  QTest::keyPress(focus, RECORD_TOGGLE_KEY);
  ASSERT_TRUE(tab_->is_recording());
  QWidget elsewhere;
  elsewhere.show();
  elsewhere.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
  QTest::keyRelease(&elsewhere, RECORD_TOGGLE_KEY);
  ASSERT_TRUE(feed_->wait_delivered(20s));
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  press_key();
  EXPECT_FALSE(tab_->is_recording());
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(consultations_started(), 1);
}

// A box of the program waits for the doctor (here a real modal box; the tests'
// message-box stand-in opens none): the key toggles nothing, brings the window
// (shown again if minimised) and the box forward, and rings the bell. Whether the
// press comes from the system-wide grab (press_record_key, as main wires it) or is
// typed into the box itself, where the window's shortcut cannot take it.
TEST_F(RecordKeyTest, WhileABoxWaitsTheKeyBringsItForwardAndRingsInsteadOfToggling) {
  int bells = 0;
  tab_->bell = [&] { ++bells; };
  auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Erreur"),
                              QStringLiteral("Le service ne répond pas."), QMessageBox::Ok, window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(box));
  ASSERT_EQ(QApplication::activeModalWidget(), box);

  // From the grab, the window minimised.
  window_->showMinimized();
  ASSERT_TRUE(pump_until([&] { return window_->isMinimized(); }, 5s));
  tab_->press_record_key();
  EXPECT_EQ(bells, 1);
  EXPECT_FALSE(window_->isMinimized());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(pump_until([&] { return box->isActiveWindow(); }, 5s));
  EXPECT_FALSE(tab_->is_recording());

  // Typed into the box: alone or with Shift it rings; its repeats and Ctrl+F9 do not.
  QWidget* in_box = QApplication::focusWidget();
  ASSERT_NE(in_box, nullptr);
  ASSERT_EQ(in_box->window(), box);
  QTest::keyClick(in_box, RECORD_TOGGLE_KEY);
  EXPECT_EQ(bells, 2);
  QTest::simulateEvent(in_box, true, RECORD_TOGGLE_KEY, Qt::NoModifier, QString(), true);
  EXPECT_EQ(bells, 2);
  QTest::keyClick(in_box, RECORD_TOGGLE_KEY, Qt::ShiftModifier);
  EXPECT_EQ(bells, 3);
  QTest::keyClick(in_box, RECORD_TOGGLE_KEY, Qt::ControlModifier);
  EXPECT_EQ(bells, 3);
  EXPECT_TRUE(box->isVisible());  // the key did not close it either
  EXPECT_FALSE(tab_->is_recording());
  EXPECT_EQ(consultations_started(), 0);

  // Once the box is closed, the key starts and stops again.
  box->close();
  ASSERT_TRUE(pump_until([] { return QApplication::activeModalWidget() == nullptr; }, 5s));
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  feed_->samples = noise_samples(5 * BLOCK_FRAMES, 0.4f, 21);
  press_key();
  ASSERT_TRUE(tab_->is_recording());
  ASSERT_TRUE(feed_->wait_delivered(20s));
  press_key();
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(bells, 3);
}

// Without a display server that allows a global key (here: offscreen), the journal
// says once that the key works only in the program's window, and it does.
TEST_F(RecordKeyTest, WithoutASystemWideKeyTheJournalSaysSoOnceAndTheWindowKeyWorks) {
  int presses = 0;
  GlobalHotkey* grab = install_system_wide_record_key(*window_, [&] { ++presses; });
  ASSERT_NE(grab, nullptr);
  EXPECT_FALSE(grab->active());
  EXPECT_EQ(journal().split('\n', Qt::SkipEmptyParts),
            QStringList{QStringLiteral("Raccourci F9 actif seulement quand la fenêtre d'Orvalis est au premier plan "
                                       "(raccourci global indisponible : pas de serveur X, affichage « offscreen »).")});
  feed_->samples = noise_samples(5 * BLOCK_FRAMES, 0.4f, 9);
  press_key();
  EXPECT_TRUE(tab_->is_recording());
  ASSERT_TRUE(feed_->wait_delivered(20s));
  press_key();
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(presses, 0);
  EXPECT_EQ(journal().count(QStringLiteral("Raccourci F9")), 1);
}

}  // namespace
}  // namespace orvalis
