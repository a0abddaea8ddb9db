/*
 * GUI tests for the WAV tab (wav) and its hand-over to the test bench (bench), built on the
 * CasesUi fixture's events list, whose entries have a kind such as status, log, box or tab, and
 * its on_event hook, which runs as each event is raised. Transcription runs off the GUI thread:
 * tests install a function with set_transcribe_fn, start it with _wav_transcribe, and poll with
 * wait_for until the widgets show the expected state. SteppedTranscriber lets a test release one
 * progress step at a time. WavTabWholeFileTest instead puts a ScriptedModel behind
 * set_speech_model_factory and transcribes generated silent WAV files. The migration tests check
 * the text and order of the message box and journal lines.
 */
#include <gtest/gtest.h>

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "cases_ui_fixture.h"
#include "speech/scripted_model.h"
#include "speech/wav_fixtures.h"
#include "gui/kit/theme.h"
#include "gui/kit/ui_factories.h"

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;

// A transcriber driven step by step by the test: each progress report waits until
// the test lets it go on.
class SteppedTranscriber {
 public:
  // One progress report: the percentage and text passed to the progress callback.
  struct Step {
    int pct;
    std::string text;
  };
  SteppedTranscriber(std::vector<Step> steps, std::string result, std::string error = "")
      : steps_(std::move(steps)), result_(std::move(result)), error_(std::move(error)) {}

  // The returned function records the path, then for each step reports progress and waits for one
  // go_on before moving on. After the last step it throws error_ if that is set, otherwise it
  // returns result_. With no steps it returns at once. It captures this, so the SteppedTranscriber
  // must outlive the transcription thread.
  WavTranscribeFn fn() {
    return [this](const fs::path& wav, std::function<void(int, const std::string&)> progress) {
      {
        std::lock_guard lock(m_);
        path_ = wav;
      }
      for (const Step& s : steps_) {
        progress(s.pct, s.text);
        std::unique_lock lock(m_);
        // Progress is reported before waiting, so the test can see a step on screen while the
        // thread is parked. go_ counts permits, so a go_on given before the wait is not lost.
        cv_.wait(lock, [this] { return go_ > 0; });
        --go_;
      }
      if (!error_.empty()) throw std::runtime_error(error_);
      return result_;
    };
  }
  // Grants one more step and wakes the waiting thread.
  void go_on() {
    std::lock_guard lock(m_);
    ++go_;
    cv_.notify_all();
  }
  // Read under the lock because the transcription thread writes path_.
  fs::path path() {
    std::lock_guard lock(m_);
    return path_;
  }

 private:
  std::vector<Step> steps_;
  std::string result_, error_;
  std::mutex m_;
  std::condition_variable cv_;
  // Permits granted by go_on and not yet used by a step.
  int go_ = 0;
  fs::path path_;
};

class WavTabTest : public CasesUi {
 protected:
  std::string status_text() const { return wav->wav_status_lbl->text().toStdString(); }
  void select_row(int row) { wav->wav_listbox->setCurrentRow(row); }
  std::string folder_text() const { return archive().string(); }
  // Using wav_progress as the context object makes fn run on the GUI thread. valueChanged fires
  // only when the value actually changes, so fn sees each distinct value in order.
  void connect_bar_(std::function<void(int)> fn) {
    QObject::connect(wav->wav_progress, &QProgressBar::valueChanged, wav->wav_progress,
                     std::move(fn));
  }
};

// Before any refresh: a prompt, a disabled button and an empty bar. Refreshing with the archive
// folder missing shows the path in the danger colour, lists nothing, and raises no status or
// journal event.
TEST_F(WavTabTest, RefreshReportsAMissingFolder) {
  EXPECT_EQ(status_text(), "Cliquez sur Rafraîchir.");
  EXPECT_FALSE(wav->wav_transcribe_btn->isEnabled());
  EXPECT_EQ(wav->wav_progress->value(), 0);
  wav->_wav_refresh();
  EXPECT_EQ(status_text(), "Dossier introuvable : " + folder_text());
  EXPECT_EQ(label_colour(wav->wav_status_lbl), hex(C_DANGER));
  EXPECT_EQ(wav->wav_listbox->count(), 0);
  EXPECT_TRUE(events.empty());
}

// Only the two top-level files are listed, newest first. _wav_registry maps each row to its full
// path. The status is muted and one journal line gives the count.
TEST_F(WavTabTest, RefreshListsTheArchiveAndSelectionEnablesTranscribing) {
  put("enregistrements/20250114_093012.wav", std::string(1572864, '\0'), 300);
  put("enregistrements/20250115_080000.wav", "", 100);
  put("enregistrements/sous/cache.wav", "x", 1);
  wav->_wav_refresh();
  ASSERT_EQ(wav->wav_listbox->count(), 2);
  EXPECT_EQ(wav->wav_listbox->item(0)->text().toStdString(), "  20250115_080000.wav  (0.0 Mo)");
  EXPECT_EQ(wav->wav_listbox->item(1)->text().toStdString(), "  20250114_093012.wav  (1.5 Mo)");
  EXPECT_EQ(wav->_wav_registry[1], archive() / "20250114_093012.wav");
  EXPECT_EQ(status_text(), "2 fichier(s) WAV  |  " + folder_text());
  EXPECT_EQ(label_colour(wav->wav_status_lbl), hex(C_MUTED));
  EXPECT_EQ(last_log(), "[WAV] 2 fichier(s) dans " + folder_text());
  EXPECT_TRUE(wav->wav_listbox->selectedItems().isEmpty());

  // Nothing selected: transcribing does nothing.
  bool called = false;
  // Records whether the tab ever calls the function.
  wav->set_transcribe_fn([&](const fs::path&, std::function<void(int, const std::string&)>) {
    called = true;
    return std::string();
  });
  events.clear();
  // With no row selected, transcribing raises no event.
  wav->_wav_transcribe();
  EXPECT_TRUE(events.empty());

  // Selecting a row enables the button. A refresh clears the selection but leaves the button
  // enabled, so _wav_transcribe has to check for a selection itself.
  select_row(1);
  EXPECT_TRUE(wav->wav_transcribe_btn->isEnabled());
  wav->_wav_refresh();  // a refresh leaves the button as it was, with no row selected
  EXPECT_TRUE(wav->wav_transcribe_btn->isEnabled());
  EXPECT_TRUE(wav->wav_listbox->selectedItems().isEmpty());
  events.clear();
  const int progress_before = wav->wav_progress->value();
  wav->_wav_transcribe();
  // Nothing started: no status, no journal line, the button and the bar as they
  // were (a start changes them before its thread runs), the function never asked.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(wav->wav_transcribe_btn->isEnabled());
  EXPECT_EQ(wav->wav_progress->value(), progress_before);
  EXPECT_FALSE(called);
}

// The first step's text is exactly 60 characters and is shown whole; the second is 61 and is cut
// with "…". Starting disables the button at once and raises two events: a status in the warning
// colour, then a journal line with the full path.
TEST_F(WavTabTest, ProgressShowsAPreviewAndTheHandOverFillsTheBenchInOrder) {
  put("enregistrements/dictee.wav", "RIFF", 10);
  wav->_wav_refresh();
  select_row(0);
  const std::string sixty(60, 'a');
  const std::string text = sixty + "b suite";
  SteppedTranscriber fake({{10, sixty}, {55, sixty + "b"}}, text);
  wav->set_transcribe_fn(fake.fn());
  bench->test_result_box->setPlainText("ancien résultat");
  events.clear();

  wav->_wav_transcribe();
  EXPECT_FALSE(wav->wav_transcribe_btn->isEnabled());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, "[WAV] Transcription Whisper : dictee.wav…");
  EXPECT_EQ(events[0].extra, C_WARN.toStdString());
  EXPECT_EQ(events[1].text, "[WAV] Début transcription : " + (archive() / "dictee.wav").string());

  // Progress arrives from the worker thread, so the test polls instead of reading at once.
  ASSERT_TRUE(wait_for([&] { return status_text() == "Transcription 10% — " + sixty; }));
  EXPECT_EQ(wav->wav_progress->value(), 10);
  EXPECT_EQ(label_colour(wav->wav_status_lbl), hex(C_WARN));
  fake.go_on();
  ASSERT_TRUE(wait_for([&] { return status_text() == "Transcription 55% — " + sixty + "…"; }));
  EXPECT_EQ(wav->wav_progress->value(), 55);
  EXPECT_EQ(fake.path(), archive() / "dictee.wav");

  // Each step of the hand-over sees the ones before it done and the ones after not yet.
  std::vector<std::string> checks;
  on_event = [&](const Event& e) {
    if (e.kind == "tab") {
      checks.push_back(text_of(bench->test_transcript_box).empty() &&
                               text_of(bench->test_result_box) == "ancien résultat"
                           ? "tab first"
                           : "tab late");
    } else if (e.kind == "status") {
      const bool before = notebook->currentWidget() == tab_test &&
                          text_of(bench->test_transcript_box) == text &&
                          text_of(bench->test_result_box).empty() &&
                          bench->test_source_label->text() == "Source (WAV) : dictee.wav" &&
                          wav->wav_progress->value() == 100 &&
                          status_text() == "Terminé : dictee.wav";
      checks.push_back(before ? "status after widgets" : "status early");
    } else if (e.kind == "log") {
      checks.push_back(wav->wav_transcribe_btn->isEnabled() || bench->test_run_btn->isEnabled()
                           ? "log late"
                           : "log before buttons");
    }
  };
  // Releases the last step, so the function returns its text.
  fake.go_on();
  ASSERT_TRUE(wait_for([&] { return wav->wav_transcribe_btn->isEnabled(); }));
  on_event = nullptr;
  EXPECT_EQ(checks,
            (std::vector<std::string>{"tab first", "status after widgets", "log before buttons"}));
  EXPECT_EQ(notebook->currentWidget(), tab_test);
  EXPECT_EQ(bench->test_consult_type_label->text().toStdString(),
            "Transcription chargée — cliquez sur Envoyer au modèle");
  EXPECT_EQ(label_colour(bench->test_consult_type_label), hex(C_MUTED));
  EXPECT_EQ(label_colour(bench->test_source_label), hex(C_MUTED));
  EXPECT_EQ(label_colour(wav->wav_status_lbl), hex(C_SUCCESS));
  const auto statuses = of_kind("status");
  EXPECT_EQ(statuses.back().text, "[WAV] Transcription chargée dans l'onglet Test.");
  EXPECT_EQ(statuses.back().extra, C_SUCCESS.toStdString());
  // 67 is the length of 60 'a' followed by "b suite", which has 7 characters.
  EXPECT_EQ(last_log(), "[WAV] 67 caractères — prêt à envoyer au serveur");
  EXPECT_TRUE(bench->test_run_btn->isEnabled());
  EXPECT_TRUE(of_kind("box").empty());
  // The hand-over only fills the bench; nothing is written under data()/tests.
  EXPECT_FALSE(fs::exists(data() / "tests"));  // nothing sent, nothing saved
}

// A failure after progress leaves the bar at 42 and shows the message in red. The bench text, the
// current tab and the disabled run button are all left as they were. The journal has only the
// start line.
TEST_F(WavTabTest, AFailureAfterProgressKeepsTheBarAndTheBench) {
  put("enregistrements/abime.wav", "pas un wav", 10);
  wav->_wav_refresh();
  select_row(0);
  bench->test_transcript_box->setPlainText("texte du banc");
  SteppedTranscriber fake({{42, "début"}}, "", "Fichier WAV illisible.");
  wav->set_transcribe_fn(fake.fn());
  ASSERT_EQ(notebook->currentWidget(), notebook->widget(0));
  events.clear();

  wav->_wav_transcribe();
  ASSERT_TRUE(wait_for([&] { return wav->wav_progress->value() == 42; }));
  fake.go_on();
  ASSERT_TRUE(wait_for([&] { return wav->wav_transcribe_btn->isEnabled(); }));
  EXPECT_EQ(status_text(), "Erreur : Fichier WAV illisible.");
  EXPECT_EQ(label_colour(wav->wav_status_lbl), hex(C_DANGER));
  EXPECT_EQ(wav->wav_progress->value(), 42);
  const auto statuses = of_kind("status");
  EXPECT_EQ(statuses.back().text, "[WAV] Erreur Whisper : Fichier WAV illisible.");
  EXPECT_EQ(statuses.back().extra, C_DANGER.toStdString());
  EXPECT_EQ(of_kind("log").size(), 1u);  // only the start line
  EXPECT_EQ(text_of(bench->test_transcript_box), "texte du banc");
  EXPECT_EQ(notebook->currentWidget(), notebook->widget(0));
  EXPECT_FALSE(bench->test_run_btn->isEnabled());
}

// With no steps, the empty result is handed over at once. The bench accepts the empty text and
// enables its run button, but _test_run refuses it as too short.
TEST_F(WavTabTest, SilenceHandsOverAnEmptyTextThatTheBenchRefuses) {
  put("enregistrements/silence.wav", "RIFF", 10);
  wav->_wav_refresh();
  select_row(0);
  bench->test_transcript_box->setPlainText("ancien texte");
  SteppedTranscriber fake({}, "");
  wav->set_transcribe_fn(fake.fn());
  wav->_wav_transcribe();
  ASSERT_TRUE(wait_for([&] { return wav->wav_progress->value() == 100; }));
  EXPECT_EQ(last_log(), "[WAV] 0 caractères — prêt à envoyer au serveur");
  EXPECT_EQ(text_of(bench->test_transcript_box), "");
  ASSERT_TRUE(bench->test_run_btn->isEnabled());
  events.clear();
  bench->_test_run();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "Transcription trop courte (0 caractères).");
}

// The archive starts missing, which shows that migration creates it. Events arrive in this order:
// the summary box, its journal line once the box is closed, then the refresh's line.
TEST_F(WavTabTest, MigrationTwiceCopiesThenSkips) {
  put("data/consultations/20250114_093012/audio.wav", "RIFF-1", 300);
  put("data/consultations/20250115_080000/audio.wav", "RIFF-2", 200);
  wav->_wav_refresh();
  ASSERT_EQ(status_text(), "Dossier introuvable : " + folder_text());
  events.clear();

  // The summary's journal line waits for the box to close; the refresh follows.
  std::vector<std::string> order;
  on_event = [&](const Event& e) { order.push_back(e.kind); };
  wav->_migrate_all_wav();
  on_event = nullptr;
  EXPECT_EQ(order, (std::vector<std::string>{"box", "log", "log"}));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].extra, "info Migration WAV");
  EXPECT_EQ(events[0].text, "2 fichier(s) copiés.\n0 déjà présents.");
  EXPECT_EQ(events[1].text, "[Migration] 2 copiés, 0 ignorés.");
  EXPECT_EQ(events[2].text, "[WAV] 2 fichier(s) dans " + folder_text());
  ASSERT_EQ(wav->wav_listbox->count(), 2);
  EXPECT_EQ(wav->wav_listbox->item(0)->text().toStdString(), "  20250115_080000.wav  (0.0 Mo)");

  events.clear();
  // On the second run both targets exist, so both are skipped.
  wav->_migrate_all_wav();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].text, "0 fichier(s) copiés.\n2 déjà présents.");
  EXPECT_EQ(events[1].text, "[Migration] 0 copiés, 2 ignorés.");
}

// The broken link's error is logged first, before the box. The existing target is counted as
// skipped and its content is kept, and the failed copy is counted in neither figure.
TEST_F(WavTabTest, MigrationReportsFailedCopiesAndKeepsExistingTargets) {
  put("enregistrements/20250114_093012.wav", "copie d'origine", 50);
  put("data/consultations/20250114_093012/audio.wav", "RIFF-nouveau", 300);
  fs::create_directories(data() / "consultations/20250116_000000");
  fs::create_symlink(base() / "parti.wav", data() / "consultations/20250116_000000/audio.wav");
  events.clear();
  wav->_migrate_all_wav();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, "log");
  EXPECT_EQ(events[0].text.rfind("[Migration] Erreur audio.wav : ", 0), 0u) << events[0].text;
  EXPECT_EQ(events[1].text, "0 fichier(s) copiés.\n1 déjà présents.");
  EXPECT_EQ(events[2].text, "[Migration] 0 copiés, 1 ignorés.");
  EXPECT_EQ(read_file_bytes(archive() / "20250114_093012.wav"), "copie d'origine");
}

// With no audio found there is only an info box, with no journal line and no refresh. The archive
// folder is created anyway, but the status still says it is missing.
TEST_F(WavTabTest, MigrationWithoutAudioNeitherLogsNorRefreshes) {
  fs::create_directories(data() / "consultations/20250114_093012");
  wav->_wav_refresh();
  events.clear();
  wav->_migrate_all_wav();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].extra, "info Migration");
  EXPECT_EQ(events[0].text, "Aucun audio.wav trouvé dans data/.");
  EXPECT_TRUE(fs::is_directory(archive()));
  EXPECT_EQ(status_text(), "Dossier introuvable : " + folder_text());  // until the next refresh
}

// When the archive path is a file, a single error box naming the folder is all that appears.
TEST_F(WavTabTest, AnArchiveFolderThatCannotBeCreatedStopsTheMigration) {
  put("data/consultations/20250114_093012/audio.wav", "RIFF", 10);
  put("enregistrements", "un fichier");
  events.clear();
  wav->_migrate_all_wav();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "box");
  EXPECT_EQ(events[0].extra, "error Migration");
  EXPECT_NE(events[0].text.find("enregistrements"), std::string::npos) << events[0].text;
}

}  // namespace
}  // namespace orvalis::test

namespace orvalis::test {
namespace {

// The tab with the program's own whole-file transcription on a scripted recogniser.
class WavTabWholeFileTest : public WavTabTest {
 protected:
  // Clearing the factory keeps the scripted model from reaching later tests.
  void TearDown() override {
    set_speech_model_factory({});
    WavTabTest::TearDown();
  }
  // Every call to the factory returns the same ScriptedModel instance.
  void use_segments(std::vector<Segment> segments) {
    auto model = std::make_shared<ScriptedModel>(std::move(segments));
    set_speech_model_factory([model] { return model; });
  }
  // Writes seconds × SAMPLE_RATE zero samples as 16-bit PCM, creating the archive folder first.
  void make_wav(const char* name, double seconds) {
    fs::create_directories(archive());
    write_wav_pcm16(archive() / name, SAMPLE_RATE,
                    std::vector<int16_t>(static_cast<std::size_t>(seconds * SAMPLE_RATE), 0));
  }
  // Runs the whole flow on the newest file and waits for the button to come back, which happens on
  // success and on failure alike.
  void transcribe_first_row() {
    wav->_wav_refresh();
    select_row(0);
    wav->_wav_transcribe();
    ASSERT_TRUE(wait_for([&] { return wav->wav_transcribe_btn->isEnabled(); }));
  }
};

// The transcript has each segment's leading space removed and the segments joined by one space: 23
// + 1 + 18 = 42 characters. Each bar value matches the segment's end time over the file's length
// (4/10 s gives 40, 8/10 s gives 80), and 100 comes with the hand-over.
TEST_F(WavTabWholeFileTest, SegmentsReachTheBench) {
  make_wav("consult.wav", 10.0);
  use_segments({{" Douleur du genou droit.", 0.0, 4.0, 0.1f},
                {" Depuis trois mois.", 4.0, 8.0, 0.1f}});
  std::vector<int> bar;
  connect_bar_([&](int v) { bar.push_back(v); });
  transcribe_first_row();
  EXPECT_EQ(text_of(bench->test_transcript_box), "Douleur du genou droit. Depuis trois mois.");
  EXPECT_EQ(bar, (std::vector<int>{40, 80, 100}));
  EXPECT_EQ(status_text(), "Terminé : consult.wav");
  EXPECT_EQ(last_log(), "[WAV] 42 caractères — prêt à envoyer au serveur");
}

// A segment that is only whitespace yields an empty text, which the bench then refuses.
TEST_F(WavTabWholeFileTest, ASilentFileHandsOverNothing) {
  make_wav("silence.wav", 3.0);
  use_segments({{" ", 0.0, 3.0, 0.9f}});
  transcribe_first_row();
  EXPECT_EQ(text_of(bench->test_transcript_box), "");
  EXPECT_EQ(last_log(), "[WAV] 0 caractères — prêt à envoyer au serveur");
  events.clear();
  bench->_test_run();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "Transcription trop courte (0 caractères).");
}

// A file that is not a WAV ends in the error display. Only the "Erreur : " prefix and a non-empty
// message are fixed, not the wording.
TEST_F(WavTabWholeFileTest, AFileThatIsNoWavEndsInTheFailureDisplay) {
  put("enregistrements/faux.wav", "ceci n'est pas un fichier WAV", 1);
  use_segments({});
  transcribe_first_row();
  EXPECT_EQ(status_text().rfind("Erreur : ", 0), 0u) << status_text();
  EXPECT_GT(status_text().size(), std::string("Erreur : ").size());
  EXPECT_EQ(label_colour(wav->wav_status_lbl), hex(C_DANGER));
  EXPECT_EQ(of_kind("status").back().text.rfind("[WAV] Erreur Whisper : ", 0), 0u);
}

}  // namespace
}  // namespace orvalis::test
