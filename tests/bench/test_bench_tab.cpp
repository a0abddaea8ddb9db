/*
 * Drives the test bench tab through the CasesUi fixture: rows are put on disk with put(), listed
 * with _test_refresh_list(), loaded by selecting a row, and sent with _test_run() or the
 * corrected-send button. BenchTabTest swaps the run call for one that records each transcript it
 * receives, under a mutex, and then returns a fixed Observation or throws. run_finished() waits
 * for the run button to come back, which marks the end of a run. The assertions read the recorded
 * events in order, the boxes and labels, the clipboard and the folders written under data/tests.
 * BenchWaitingRuleTest instead sends runs through call_llm_for_test_run and an LlmService
 * installed by serve(), so answer parsing and the wait limit are exercised; its TearDown clears
 * that service.
 */
#include <stop_token>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <mutex>

#include "cases_ui_fixture.h"
#include "gui/kit/theme.h"
#include "gui/kit/ui_factories.h"
#include "core/base/text_util.h"
#include "core/lexicon/corrections.h"

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;

// Concatenates s n times. With a multi-byte s such as "é", the byte count is n times its length
// while the character count stays n, which the length cases rely on.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Adds a recording run call, a throwing one, and helpers to wait for a run and to list the test
// folders. sent holds, in order, each transcript the run call received.
class BenchTabTest : public CasesUi {
 protected:
  // A call that records what it was sent and answers `answer`.
  void answer_with(Observation answer) {
    // The lambda copies answer, so every run gets the same Observation. The call keeps running
    // while the test goes on (see the held run at the end), so writes to sent and the test's reads
    // both take sent_mutex.
    bench->set_test_run_call([this, answer](const std::string& transcript, const std::string&) {
      std::lock_guard lock(sent_mutex);
      sent.push_back(transcript);
      return answer;
    });
  }
  void fail_with(const std::string& error) {
    // Every run through this call takes the error path. The exception's message becomes the error
    // status and the box text, as the failed-run test checks.
    bench->set_test_run_call([error](const std::string&, const std::string&) -> Observation {
      throw std::runtime_error(error);
    });
  }
  // The button is disabled for the length of a run and enabled again at its end, so its state is
  // the end signal. Returns false after wait_for's default of 5000 ms.
  bool run_finished() {
    return wait_for([this] { return bench->test_run_btn->isEnabled(); });
  }
  // The error_code overload turns a missing data/tests folder into an empty list instead of an
  // exception.
  std::vector<fs::path> test_folders() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data() / "tests", ec)) out.push_back(e.path());
    return out;
  }
  // Setting the current row fires the selection step, which loads that row's transcript.
  void select_row(int row) { bench->test_listbox->setCurrentRow(row); }

  // Guards sent between the run call and the test's reads of it.
  std::mutex sent_mutex;
  std::vector<std::string> sent;
};

// Checks the untouched tab, then two refreshes. An empty tree lists no rows but still logs zero
// counts. One consultation (age 20 s) and one test (age 10 s) then give two rows, consultations
// first.
TEST_F(BenchTabTest, StartsEmptyAndRefreshListsRowsWithTheirCounts) {
  EXPECT_EQ(bench->test_source_label->text().toStdString(), "Aucune sélection.");
  EXPECT_TRUE(bench->test_consult_type_label->text().isEmpty());
  EXPECT_FALSE(bench->test_run_btn->isEnabled());

  bench->_test_refresh_list();
  EXPECT_EQ(bench->test_listbox->count(), 0);
  EXPECT_EQ(last_log(), "[Test] 0 transcription(s) — 0 consultation(s), 0 test(s).");

  // This type file holding "suivi" is what adds the trailing 🔁 to row 0; the test row has none.
  put("data/consultations/20250114_093012/transcription_brute.txt", "texte", 20);
  put("data/consultations/20250114_093012/type_consultation.txt", "suivi");
  put("data/tests/20250115_080000/transcription_brute.txt", "texte", 10);
  bench->_test_refresh_list();
  ASSERT_EQ(bench->test_listbox->count(), 2);
  EXPECT_EQ(bench->test_listbox->item(0)->text().toStdString(), "  📋  20250114_093012 🔁");
  EXPECT_EQ(bench->test_listbox->item(1)->text().toStdString(), "  🧪  20250115_080000");
  // The registry maps rows to transcript paths by index, so entry 1 is the test's file.
  ASSERT_EQ(bench->_test_transcript_registry.size(), 2u);
  EXPECT_EQ(bench->_test_transcript_registry[1],
            data() / "tests/20250115_080000/transcription_brute.txt");
  EXPECT_EQ(last_log(), "[Test] 2 transcription(s) — 1 consultation(s), 1 test(s).");
  // A refresh selects nothing, so no transcript loads until a row is picked.
  EXPECT_TRUE(bench->test_listbox->selectedItems().isEmpty());
}

// The loaded text is trimmed at both ends and CRLF becomes LF: "  \r\nDouleur…mois.\n\n" shows as
// two lines with no blank edges. Loading also clears the old result and enables the run button.
TEST_F(BenchTabTest, SelectingARowLoadsItsTranscript) {
  const auto file = put("data/consultations/20250114_093012/transcription_brute.txt",
                        "  \r\nDouleur du genou droit.\r\nDepuis trois mois.\n\n", 20);
  put("data/tests/20250115_080000/transcription_brute.txt", "Texte du test", 10);
  bench->test_result_box->setPlainText("ancien résultat");
  bench->_test_refresh_list();
  // Cleared so that only the load's own events are counted: one success status, then one journal
  // line naming the file.
  events.clear();

  select_row(0);
  EXPECT_EQ(text_of(bench->test_transcript_box), "Douleur du genou droit.\nDepuis trois mois.");
  EXPECT_EQ(text_of(bench->test_result_box), "");
  EXPECT_EQ(bench->test_consult_type_label->text().toStdString(),
            "Transcription chargée — cliquez sur Envoyer au modèle");
  EXPECT_EQ(label_colour(bench->test_consult_type_label), hex(C_MUTED));
  EXPECT_EQ(bench->test_source_label->text().toStdString(),
            "Source (consultation) : 20250114_093012");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "status");
  EXPECT_EQ(events[0].text, "[Test] Transcription chargée — prête à envoyer.");
  EXPECT_EQ(events[0].extra, C_SUCCESS.toStdString());
  EXPECT_EQ(events[1].text, "[Test] Chargé : " + fs::path(file).make_preferred().string());  // \ on Windows
  EXPECT_TRUE(bench->test_run_btn->isEnabled());

  select_row(1);
  EXPECT_EQ(text_of(bench->test_transcript_box), "Texte du test");
  EXPECT_EQ(bench->test_source_label->text().toStdString(), "Source (test) : 20250115_080000");
}

// The lone \xe9 byte is not valid UTF-8, so reading fails. Both boxes keep their text, the source
// label and the disabled button stay as they were, and a single danger status is the only event.
TEST_F(BenchTabTest, AnUnreadableTranscriptChangesNoBox) {
  put("data/consultations/20250114_093012/transcription_brute.txt", "caf\xe9 au lait", 20);
  bench->_test_refresh_list();
  bench->test_transcript_box->setPlainText("texte en cours");
  bench->test_result_box->setPlainText("résultat affiché");
  events.clear();

  select_row(0);
  EXPECT_EQ(text_of(bench->test_transcript_box), "texte en cours");
  EXPECT_EQ(text_of(bench->test_result_box), "résultat affiché");
  EXPECT_EQ(bench->test_source_label->text().toStdString(), "Aucune sélection.");
  EXPECT_FALSE(bench->test_run_btn->isEnabled());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "status");
  EXPECT_EQ(events[0].extra, C_DANGER.toStdString());
  EXPECT_EQ(events[0].text.rfind("[Test] Erreur de lecture : ", 0), 0u) << events[0].text;

  // A file removed after the listing.
  fs::remove(data() / "consultations/20250114_093012/transcription_brute.txt");
  // A path removed after the listing gives the same single danger status and no box change. It is
  // loaded directly because the row still lists it.
  events.clear();
  bench->_test_load_transcript(data() / "consultations/20250114_093012/transcription_brute.txt");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].extra, C_DANGER.toStdString());
  EXPECT_EQ(text_of(bench->test_transcript_box), "texte en cours");
}

// Length is counted in characters after trimming, and 30 is the least accepted. Twenty-nine a's,
// the same with surrounding whitespace, 29 é (58 bytes) and an empty box each give a warning box
// with that count. Thirty a's, and 30 é with whitespace around them, are sent.
TEST_F(BenchTabTest, TranscriptsUnderThirtyCharactersAreRefused) {
  answer_with({"Observation", "premiere", 1, {}});
  struct Case {
    std::string box;
    std::size_t length;
    bool sent;
  };
  const Case cases[] = {
      {std::string(29, 'a'), 29, false},
      {"  \n" + std::string(29, 'a') + " \n\t", 29, false},
      {repeat("é", 29), 29, false},  // 58 bytes, 29 characters
      {"", 0, false},
      {std::string(30, 'a'), 30, true},
      {"\n " + repeat("é", 30) + "  ", 30, true},
  };
  for (const Case& c : cases) {
    events.clear();
    sent.clear();
    // With nothing loaded the button starts disabled, so each case enables it; a refused case must
    // then leave it enabled.
    bench->test_run_btn->setEnabled(true);
    bench->test_transcript_box->setPlainText(QString::fromStdString(c.box));
    bench->_test_run();
    if (!c.sent) {
      ASSERT_EQ(events.size(), 1u) << c.box;
      EXPECT_EQ(events[0].kind, "box");
      EXPECT_EQ(events[0].extra, "warning Attention");
      EXPECT_EQ(events[0].text,
                "Transcription trop courte (" + std::to_string(c.length) + " caractères).");
      EXPECT_TRUE(bench->test_run_btn->isEnabled());
    } else {
      // An accepted send first emits a warn-coloured status and a journal line with the trimmed
      // character count. It then keeps the button disabled until the run ends.
      ASSERT_GE(events.size(), 2u);
      EXPECT_EQ(events[0].text, "[Test] Envoi au serveur…");
      EXPECT_EQ(events[0].extra, C_WARN.toStdString());
      EXPECT_EQ(events[1].text,
                "[Test] Envoi transcription (" + std::to_string(c.length) + " caractères)");
      EXPECT_FALSE(bench->test_run_btn->isEnabled());
      ASSERT_TRUE(run_finished());
      std::lock_guard lock(sent_mutex);
      ASSERT_EQ(sent.size(), 1u);
      // utf8_length counts characters, so the 30 é case compares as 30 and not as its 60 bytes.
      EXPECT_EQ(utf8_length(sent[0]), c.length);
    }
  }
}

// The box text, not the file, is what gets sent. The edited text, trimmed of its surrounding
// newlines and spaces, goes to the run call and into a new test folder, while the consultation's
// own transcript keeps its original bytes.
TEST_F(BenchTabTest, TheEditedTextIsSentAndSavedAndTheResultShownInOrder) {
  const std::string original = "Patient vu pour une gonalgie droite depuis trois mois.";
  const auto source = put("data/consultations/20250114_093012/transcription_brute.txt", original, 20);
  // An older test folder (age 5000 s) means the new folder is one of two, so its place in the list
  // can be checked.
  put("data/tests/20240101_000000/transcription_brute.txt", "un ancien test", 5000);
  bench->_test_refresh_list();
  select_row(0);
  const std::string edited = "Patiente vue pour une gonalgie gauche, corrigée à la main.";
  bench->test_transcript_box->setPlainText(QString::fromStdString("\n  " + edited + "  \n"));
  // Primed with other text so that the copy of the result can be seen to replace it.
  QGuiApplication::clipboard()->setText("avant");
  answer_with({"Observation : genou gauche.\nConclusion : suivi.", "suivi", 1234, {}});
  events.clear();

  bench->_test_run();
  ASSERT_TRUE(run_finished());

  {
    std::lock_guard lock(sent_mutex);
    ASSERT_EQ(sent, std::vector<std::string>{edited});
  }
  EXPECT_EQ(read_file_bytes(source), original);
  const auto folders = test_folders();
  ASSERT_EQ(folders.size(), 2u);
  // directory_iterator order is unspecified, so the new folder is picked as the one not named
  // after the old test.
  const fs::path made = folders[0].filename() == "20240101_000000" ? folders[1] : folders[0];
  EXPECT_EQ(read_file_bytes(made / "transcription_brute.txt"), edited);
  EXPECT_EQ(read_file_bytes(made / "observation_medicale.txt"),
            as_saved("Observation : genou gauche.\nConclusion : suivi."));
  EXPECT_EQ(read_file_bytes(made / "type_consultation.txt"), "suivi");
  EXPECT_EQ(read_file_bytes(made / "provider_utilise.txt"), "Serveur Orvalis (Haiku+Sonnet)");
  // A test folder made from text gets no audio file.
  EXPECT_FALSE(fs::exists(made / "audio.wav"));

  EXPECT_EQ(text_of(bench->test_result_box), "Observation : genou gauche.\nConclusion : suivi.");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            "Observation : genou gauche.\nConclusion : suivi.");
  EXPECT_TRUE(test::clipboard_marked_secret(*QGuiApplication::clipboard()->mimeData()));
  // "suivi" with 1234 tokens gives the 🔁 Suivi label in C_SUIVI; the toast below carries the same
  // colour and 2000 ms.
  EXPECT_EQ(bench->test_consult_type_label->text().toStdString(),
            "Détecté serveur : 🔁 Suivi — 1234 tokens");
  EXPECT_EQ(label_colour(bench->test_consult_type_label), hex(C_SUIVI));

  // Sending (status, journal), then the completion: status, journal, toast, refresh.
  ASSERT_EQ(events.size(), 6u);
  // events[0] and events[1] are the sending status and journal line; the completion adds four
  // more, so 2 + 4 = 6.
  EXPECT_EQ(events[2].kind, "status");
  EXPECT_EQ(events[2].text, "[Test] Résultat prêt — copié.");
  EXPECT_EQ(events[2].extra, C_SUCCESS.toStdString());
  EXPECT_EQ(events[3].text, "[Test] ✓ 🔁 Suivi | 1234 tokens | → " + made.string());
  EXPECT_EQ(events[4].kind, "toast");
  EXPECT_EQ(events[4].text, "✓ [Test] 🔁 Suivi");
  EXPECT_EQ(events[4].extra, "2000 " + C_SUIVI.toStdString());
  // The run ends with a refresh: 1 consultation + 2 tests = 3 transcripts.
  EXPECT_EQ(events[5].text, "[Test] 3 transcription(s) — 1 consultation(s), 2 test(s).");
  // The new test folder is the first row of the tests group.
  ASSERT_EQ(bench->test_listbox->count(), 3);
  // Row 0 is the consultation, and the new folder sorts ahead of the 5000 s old test within the
  // tests group.
  EXPECT_EQ(bench->test_listbox->item(1)->text().toStdString(),
            "  🧪  " + made.filename().string() + " 🔁");
  EXPECT_TRUE(bench->test_run_btn->isEnabled());
}

// The bench resends a kept transcript after today's corrections: the doctor sees
// them in the box, and what is sent and kept is the corrected text; the kept
// transcript itself is left as it was.
TEST_F(BenchTabTest, TodaysCorrectionsAreAppliedToTheTranscriptBeforeItIsSent) {
  // Both "de la chemin" and the sentence-start "La chemin" become "Lachman", which gives the count
  // of 2 in the first event.
  const std::string original = "Test de la chemin positif, tiroir net. La chemin à revoir.";
  const auto source = put("data/consultations/20250114_093012/transcription_brute.txt", original, 20);
  // A Lexicon is built from words and corrections. The source function returns whatever lexicon
  // holds at call time, so the test can later swap in one with no corrections.
  auto lexicon = std::make_shared<const Lexicon>(Lexicon{{"Lachman"}, {{"la chemin", "Lachman"}}});
  bench->set_lexicon_source([&lexicon] { return lexicon; });
  window->show();
  notebook->setCurrentWidget(tab_test);
  bench->_test_refresh_list();

  // This click, made before any transcript is loaded, reaches no run call: sent holds a single
  // transcript at the end.
  QTest::mouseClick(bench->test_run_corrected_btn, Qt::LeftButton);  // nothing loaded: nothing sent
  select_row(0);
  answer_with({"Observation : Lachman positif.", "premiere", 12, {}});
  events.clear();
  QTest::mouseClick(bench->test_run_corrected_btn, Qt::LeftButton);
  ASSERT_TRUE(run_finished());

  const std::string corrected = "Test de Lachman positif, tiroir net. Lachman à revoir.";
  {
    std::lock_guard lock(sent_mutex);
    ASSERT_EQ(sent, std::vector<std::string>{corrected});
  }
  // The box is rewritten with the corrected text, so the doctor sees exactly what was sent.
  EXPECT_EQ(text_of(bench->test_transcript_box), corrected);
  EXPECT_EQ(read_file_bytes(source), original);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].text, "[Test] Corrections du lexique : 2 remplacement(s).");

  // Without a correction nothing is sent and the status line says why.
  lexicon = std::make_shared<const Lexicon>(Lexicon{{"Lachman"}, {}});
  // With no corrections, a click sends nothing and emits one status saying why; sent stays at the
  // single earlier send.
  events.clear();
  QTest::mouseClick(bench->test_run_corrected_btn, Qt::LeftButton);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "status");
  EXPECT_EQ(events[0].text, "[Test] Aucune correction dans le lexique — rien n'est envoyé.");
  std::lock_guard lock(sent_mutex);
  EXPECT_EQ(sent.size(), 1u);
}

// A kept transcript already carries the live windows' corrections: applying them
// again, once or at each click, sends and shows the text as it was corrected once,
// a correction whose written form holds the heard one included ("Lachman → test de
// Lachman" never gives "test de test de Lachman").
TEST_F(BenchTabTest, CorrectionsAppliedAgainAtEachClickChangeNothingMore) {
  const std::vector<Correction> corrections = {{"Lachman", "test de Lachman"}, {"tiroir", "tiroir antérieur"}};
  // As the live windows wrote it, the last words typed by the doctor into the live
  // transcript after the recognition.
  const std::string heard = "Lachman positif à droite, tiroir net.";
  // kept is built the way the live windows write it: the corrections applied to the heard text,
  // then an uncorrected sentence typed afterwards. The assert fixes that starting point.
  const std::string kept = apply_corrections(heard, corrections).text + " Lachman négatif à gauche.";
  ASSERT_EQ(kept, "Test de Lachman positif à droite, tiroir antérieur net. Lachman négatif à gauche.");
  const auto source = put("data/consultations/20250114_093012/transcription_brute.txt", kept, 20);
  const auto lexicon = std::make_shared<const Lexicon>(Lexicon{{"Lachman"}, corrections});
  bench->set_lexicon_source([&lexicon] { return lexicon; });
  window->show();
  notebook->setCurrentWidget(tab_test);
  bench->_test_refresh_list();
  select_row(0);
  answer_with({"Observation : Lachman positif à droite.", "premiere", 12, {}});
  events.clear();

  // Only the final bare "Lachman" is still open to correction. The first click therefore makes 1
  // replacement and the next two make 0, and neither "Test de Lachman" nor "tiroir antérieur" is
  // expanded again.
  const std::string once = "Test de Lachman positif à droite, tiroir antérieur net. Test de Lachman négatif à gauche.";
  for (int click = 1; click <= 3; ++click) {
    QTest::mouseClick(bench->test_run_corrected_btn, Qt::LeftButton);
    ASSERT_TRUE(run_finished()) << "click " << click;
    EXPECT_EQ(text_of(bench->test_transcript_box), once) << "click " << click;
  }
  {
    std::lock_guard lock(sent_mutex);
    EXPECT_EQ(sent, (std::vector<std::string>{once, once, once}));
  }
  // Collects the correction-count journal lines from all three clicks, in order.
  std::vector<std::string> counts;
  for (const auto& e : events) {
    if (e.text.starts_with("[Test] Corrections du lexique")) counts.push_back(e.text);
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"[Test] Corrections du lexique : 1 remplacement(s).",
                                              "[Test] Corrections du lexique : 0 remplacement(s).",
                                              "[Test] Corrections du lexique : 0 remplacement(s)."}));
  EXPECT_EQ(read_file_bytes(source), kept);
}

// A "premiere" answer gives the 🆕 label and toast in C_SUCCESS, with 0 tokens printed as such.
TEST_F(BenchTabTest, AFirstConsultationAnswerIsShownInGreen) {
  bench->test_transcript_box->setPlainText(QString::fromStdString(std::string(40, 'x')));
  answer_with({"Obs", "premiere", 0, {}});
  bench->_test_run();
  ASSERT_TRUE(run_finished());
  EXPECT_EQ(bench->test_consult_type_label->text().toStdString(),
            "Détecté serveur : 🆕 Première consultation — 0 tokens");
  EXPECT_EQ(label_colour(bench->test_consult_type_label), hex(C_SUCCESS));
  const auto toasts = of_kind("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].text, "✓ [Test] 🆕 Première consultation");
  EXPECT_EQ(toasts[0].extra, "2000 " + C_SUCCESS.toStdString());
}

// A throwing run call writes no data/tests folder and leaves the result box, the type label and
// the clipboard unchanged. After the two sending events come a danger status, "[Test] Erreur : "
// plus the message, and an error box titled "Erreur serveur" holding the bare message.
TEST_F(BenchTabTest, AFailedRunLeavesNoFolderAndShowsTheError) {
  const std::string timeout = "Délai dépassé (90s) — le serveur ne répond pas.";
  bench->test_transcript_box->setPlainText(QString::fromStdString(std::string(40, 'x')));
  bench->test_result_box->setPlainText("résultat précédent");
  bench->test_consult_type_label->setText("Détecté serveur : 🔁 Suivi — 5 tokens");
  QGuiApplication::clipboard()->setText("presse-papiers");
  fail_with(timeout);
  events.clear();

  bench->_test_run();
  ASSERT_TRUE(run_finished());
  EXPECT_FALSE(fs::exists(data() / "tests"));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].kind, "status");
  EXPECT_EQ(events[2].text, "[Test] Erreur : " + timeout);
  EXPECT_EQ(events[2].extra, C_DANGER.toStdString());
  EXPECT_EQ(events[3].kind, "box");
  EXPECT_EQ(events[3].text, timeout);
  EXPECT_EQ(events[3].extra, "error Erreur serveur");
  EXPECT_EQ(text_of(bench->test_result_box), "résultat précédent");
  EXPECT_EQ(bench->test_consult_type_label->text().toStdString(),
            "Détecté serveur : 🔁 Suivi — 5 tokens");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "presse-papiers");
}

TEST_F(BenchTabTest, AFolderThatCannotBeWrittenFailsTheRun) {
  // A regular file at data/tests makes the test folder impossible to create once the answer has
  // arrived. That failure takes the same error-box path, with no toast and no result shown.
  put("data/tests", "un fichier à la place du dossier");
  bench->test_transcript_box->setPlainText(QString::fromStdString(std::string(40, 'x')));
  answer_with({"Observation", "premiere", 3, {}});
  bench->_test_run();
  ASSERT_TRUE(run_finished());
  const auto boxes = of_kind("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].extra, "error Erreur serveur");
  EXPECT_EQ(text_of(bench->test_result_box), "");
  EXPECT_TRUE(of_kind("toast").empty());
}

// Two runs overlap: the call for the 'a' transcript spins until release, while the 'b' one answers
// at once. Loading a row during the first run enables the button again. The second result shows
// first, then the first run's own answer replaces it, and each run leaves its own folder.
TEST_F(BenchTabTest, LoadingDuringARunEnablesSendingAgainAndEachRunKeepsItsText) {
  put("data/consultations/20250114_093012/transcription_brute.txt", std::string(35, 'b'), 20);
  bench->_test_refresh_list();
  std::atomic<bool> release{false};
  bench->set_test_run_call([&](const std::string& t, const std::string&) {
    // The first character tells the runs apart: 35 'a' typed into the box, or 35 'b' loaded from
    // the file.
    if (t[0] == 'a') {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(sent_mutex);
    sent.push_back(t);
    // "Obs " plus that first character makes each run's result recognisable in the box.
    return Observation{"Obs " + t.substr(0, 1), "premiere", 1, {}};
  });
  bench->test_transcript_box->setPlainText(QString::fromStdString(std::string(35, 'a')));
  bench->_test_run();
  EXPECT_FALSE(bench->test_run_btn->isEnabled());
  select_row(0);  // loading enables the button again while the first run waits
  EXPECT_TRUE(bench->test_run_btn->isEnabled());
  bench->_test_run();
  ASSERT_TRUE(wait_for([this] { return text_of(bench->test_result_box) == "Obs b"; }));
  release = true;
  ASSERT_TRUE(wait_for([this] { return text_of(bench->test_result_box) == "Obs a"; }));
  ASSERT_TRUE(wait_for([this] { return test_folders().size() == 2; }));
}

}  // namespace
}  // namespace orvalis::test

namespace orvalis::test {
namespace {

// Runs through the program's own service call and 90 s waiting rule (shortened),
// with the service stood in by a function.
class BenchWaitingRuleTest : public BenchTabTest {
 protected:
  // Replaces the recording call with call_llm_for_test_run, so each run goes through the service
  // that serve() installs.
  void SetUp() override {
    BenchTabTest::SetUp();
    bench->set_test_run_call(&call_llm_for_test_run);
  }
  void TearDown() override {
    // Clears the installed service so that a later test does not find this one's.
    set_llm_service({});
    BenchTabTest::TearDown();
  }
  // Installs a service that reports being logged in, never shows a login dialog, and answers each
  // transcript with answer(t). The wait limit defaults to FULL_WAIT_LIMIT and is shortened for the
  // time-out case.
  void serve(std::function<nlohmann::json(const std::string&)> answer,
             std::chrono::milliseconds wait_limit = FULL_WAIT_LIMIT) {
    LlmService s;
    s.is_authenticated = [] { return true; };
    // The stop token is ignored, so an abandoned call runs to its end, as the time-out test needs.
    s.call_transcribe = [answer = std::move(answer)](const std::string& t, const std::string&, std::stop_token) { return answer(t); };
    s.show_login_dialog = [] { return false; };
    set_llm_service(s, wait_limit);
  }
};

// JSON holding only "observation" is read as a first consultation with 0 tokens, and the folder
// records "premiere".
TEST_F(BenchWaitingRuleTest, AnAnswerWithoutTypeOrTokensIsAFirstConsultation) {
  serve([](const std::string&) { return nlohmann::json{{"observation", "Compte rendu."}}; });
  bench->test_transcript_box->setPlainText(QString::fromStdString(std::string(30, 'x')));
  bench->_test_run();
  ASSERT_TRUE(run_finished());
  EXPECT_EQ(bench->test_consult_type_label->text().toStdString(),
            "Détecté serveur : 🆕 Première consultation — 0 tokens");
  EXPECT_EQ(label_colour(bench->test_consult_type_label), hex(C_SUCCESS));
  const auto folders = test_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(read_file_bytes(folders[0] / "type_consultation.txt"), "premiere");
  EXPECT_EQ(read_file_bytes(folders[0] / "observation_medicale.txt"), "Compte rendu.");
}

// JSON without "observation" fails the run: the error box names the missing key and no folder is
// made.
TEST_F(BenchWaitingRuleTest, AnAnswerWithoutObservationFailsTheRun) {
  serve([](const std::string&) { return nlohmann::json{{"consult_type", "suivi"}}; });
  bench->test_transcript_box->setPlainText(QString::fromStdString(std::string(30, 'x')));
  bench->_test_run();
  ASSERT_TRUE(run_finished());
  const auto boxes = of_kind("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("observation"), std::string::npos) << boxes[0].text;
  EXPECT_FALSE(fs::exists(data() / "tests"));
}

// With a 200 ms limit and a call held until release, the run ends in the time-out error. Events 2
// and 3 are the status built from timeout_message() and the error box, whose text still says 90s
// although the limit is shorter.
TEST_F(BenchWaitingRuleTest, ATimeOutLeavesNoTestFolderEvenWhenTheAnswerComesLate) {
  std::atomic<bool> release{false};
  std::atomic<bool> answered{false};
  serve([&](const std::string&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    answered = true;
    return nlohmann::json{{"observation", "trop tard"}, {"consult_type", "suivi"}};
  }, std::chrono::milliseconds(200));
  bench->test_transcript_box->setPlainText(QString::fromStdString(std::string(30, 'x')));
  bench->test_result_box->setPlainText("résultat précédent");
  events.clear();
  bench->_test_run();
  ASSERT_TRUE(run_finished());
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].text, "[Test] Erreur : " + timeout_message());
  EXPECT_EQ(events[3].text, "Délai dépassé (90s) — le serveur ne répond pas.");
  EXPECT_EQ(events[3].extra, "error Erreur serveur");

  release = true;  // the abandoned call ends now; its answer is dropped
  ASSERT_TRUE(wait_for([&] { return answered.load(); }));
  // A further 100 ms lets any late posting land before the checks: still no folder, the same
  // result text and only four events.
  QTest::qWait(100);
  EXPECT_FALSE(fs::exists(data() / "tests"));
  EXPECT_EQ(text_of(bench->test_result_box), "résultat précédent");
  EXPECT_EQ(events.size(), 4u);
}

}  // namespace
}  // namespace orvalis::test
