// The two tabs inside the program's main window.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <condition_variable>
#include <mutex>

#include "cases_fixture.h"
#include "speech/scripted_model.h"
#include "speech/wav_fixtures.h"
#include "gui/consultations/cases_tabs.h"
#include "gui/consultations/bench_tab.h"
#include "gui/consultations/wav_archive_tab.h"
#include "gui/main_window.h"
#include "gui/kit/theme.h"
#include "core/async/ui_post.h"

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;

// Builds the real MainWindow with hooks that create the bench and WAV tabs on the fixture's
// storage. The tabs are then reached through test_bench_tab() and wav_archive_tab(), the same way
// the program reaches them.
class CasesWindowTest : public CasesTree {
 protected:
  void SetUp() override {
    CasesTree::SetUp();
    MainWindowHooks hooks;
    hooks.build_test_tab = [this](WindowServices& w) { build_test_tab(w, storage()); };
    hooks.build_wav_tab = [this](WindowServices& w) { build_wav_tab(w, storage()); };
    window = new MainWindow(std::move(hooks));
    ui_post_install(window);
    window->resize(860, 1100);
    window->show();
  }
  void TearDown() override {
    // data() is null if the window is already gone, and deleting null does nothing. Once the
    // window is destroyed test_bench_tab() must return null, so the accessor never outlives the
    // window.
    delete window.data();
    EXPECT_EQ(test_bench_tab(), nullptr);
    CasesTree::TearDown();
  }
  std::string journal() const { return window->log_box->toPlainText().toStdString(); }
  std::string status() const { return window->status_label->text().toStdString(); }

  // QPointer becomes null when the window is destroyed, which TearDown relies on.
  QPointer<MainWindow> window;
};

TEST_F(CasesWindowTest, TabsFillTheirPagesAndReachTheJournal) {
  TestBenchTab* bench = test_bench_tab();
  WavArchiveTab* wav = wav_archive_tab();
  ASSERT_NE(bench, nullptr);
  ASSERT_NE(wav, nullptr);
  EXPECT_TRUE(window->tab_test->isAncestorOf(bench->test_listbox));
  EXPECT_TRUE(window->tab_wav->isAncestorOf(wav->wav_listbox));
  EXPECT_EQ(window->notebook->currentIndex(), 0);

  // The paned window: the left column asks for 240 px; extra width goes 1 : 3.
  window->notebook->setCurrentWidget(window->tab_test);
  // Waits until the splitter is laid out, since its sizes can be empty or zero before that.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bench->paned->isVisible() && bench->paned->sizes().value(0) > 0; }));
  const QList<int> before = bench->paned->sizes();
  ASSERT_EQ(before.size(), 2);
  EXPECT_EQ(before[0], 240);
  EXPECT_LT(before[0], before[1] / 2);
  window->resize(window->width() + 400, window->height());
  // The layout follows the resize through the event loop, so this waits for a change before
  // measuring.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bench->paned->sizes() != before; })) << "the columns never followed the width";
  const QList<int> after = bench->paned->sizes();
  // The 400 extra pixels split 1 : 3 give +100 on the left and +300 on the right, with 3 px
  // allowed for rounding.
  EXPECT_NEAR(after[0] - before[0], 100, 3);
  EXPECT_NEAR(after[1] - before[1], 300, 3);

  put("data/consultations/20250114_093012/transcription_brute.txt", "Un texte.", 10);
  // Four bytes are enough for the WAV listing to count the file.
  put("enregistrements/20250114_093012.wav", "RIFF", 10);
  // Both refreshes write their counts to the main window's journal, which is checked as whole
  // lines.
  _test_refresh_list();
  _wav_refresh();
  EXPECT_NE(journal().find("[Test] 1 transcription(s) — 1 consultation(s), 0 test(s).\n"),
            std::string::npos);
  EXPECT_NE(journal().find("[WAV] 1 fichier(s) dans " + archive().string() + "\n"),
            std::string::npos);
  bench->test_listbox->setCurrentRow(0);
  // The selection step writes to the main window's status line.
  EXPECT_EQ(status(), "[Test] Transcription chargée — prête à envoyer.");
}

TEST_F(CasesWindowTest, AHandOverBringsTheTestTabToTheFront) {
  put("enregistrements/dictee.wav", "RIFF", 10);
  WavArchiveTab* wav = wav_archive_tab();
  // The function reports 50 % and returns "Bonjour docteur". That is 7 + 1 + 7 = 15 characters,
  // the count the journal line must show once the bar reaches 100 and the test tab is in front.
  wav->set_transcribe_fn(
      [](const fs::path&, std::function<void(int, const std::string&)> progress) {
        progress(50, "Bonjour");
        return std::string("Bonjour docteur");
      });
  window->notebook->setCurrentWidget(window->tab_wav);
  _wav_refresh();
  wav->wav_listbox->setCurrentRow(0);
  wav->_wav_transcribe();
  ASSERT_TRUE(QTest::qWaitFor([&] { return wav->wav_progress->value() == 100; }, 5000));
  EXPECT_EQ(window->notebook->currentWidget(), window->tab_test);
  EXPECT_EQ(test_bench_tab()->test_transcript_box->toPlainText().toStdString(), "Bonjour docteur");
  EXPECT_EQ(status(), "[WAV] Transcription chargée dans l'onglet Test.");
  EXPECT_NE(journal().find("[WAV] 15 caractères — prêt à envoyer au serveur\n"), std::string::npos);
}

// Clicks a row the way the doctor does: on the row's rectangle in the list.
void click_row(QListWidget* list, int row) {
  // An ASSERT in this void helper ends only the helper, not the calling test.
  QListWidgetItem* item = list->item(row);
  ASSERT_NE(item, nullptr);
  // Clicking the viewport at the row's centre makes the selection go through the list's own mouse
  // handling.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

// Returns -1 when nothing is selected, otherwise the row of the first selected item.
int selected_row(const QListWidget* list) {
  const auto items = list->selectedItems();
  return items.isEmpty() ? -1 : list->row(items.first());
}

// A whole-file transcription that waits until the test lets it end.
struct HeldTranscription {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  // The returned function reports 30 % and then blocks until release(), so once the bar shows 30
  // the worker is known to be held.
  WavTranscribeFn fn() {
    return [this](const fs::path&, std::function<void(int, const std::string&)> progress) {
      progress(30, "Bonjour");
      std::unique_lock lock(m);
      // The predicate makes the wait end at once if release() came first, and it ignores spurious
      // wake-ups.
      cv.wait(lock, [this] { return released; });
      return std::string("Bonjour docteur");
    };
  }
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
  // Releasing on destruction lets a worker still held by a test that stopped at a failed ASSERT
  // finish before held goes away.
  ~HeldTranscription() { release(); }
};

// Every click on a row runs the select step, also on the row already selected: the
// highlighted consultation comes back after a WAV hand-over, and "Transcrire" comes
// back during a transcription.
TEST_F(CasesWindowTest, ClickingTheSelectedRowRunsTheSelectStepAgain) {
  put("data/consultations/20250114_093012/transcription_brute.txt", "Texte de la consultation.", 10);
  put("enregistrements/20250114_093012.wav", "RIFF", 10);
  TestBenchTab* bench = test_bench_tab();
  WavArchiveTab* wav = wav_archive_tab();
  HeldTranscription held;
  wav->set_transcribe_fn(held.fn());
  _test_refresh_list();
  _wav_refresh();
  // The window must be on screen for clicks to land on the rows' rectangles.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  window->notebook->setCurrentWidget(window->tab_test);
  click_row(bench->test_listbox, 0);
  ASSERT_EQ(bench->test_transcript_box->toPlainText().toStdString(), "Texte de la consultation.");

  window->notebook->setCurrentWidget(window->tab_wav);
  click_row(wav->wav_listbox, 0);
  ASSERT_TRUE(wav->wav_transcribe_btn->isEnabled());
  QTest::mouseClick(wav->wav_transcribe_btn, Qt::LeftButton);
  // The button is disabled while the transcription is held, so the click on the same row below is
  // what must enable it.
  ASSERT_FALSE(wav->wav_transcribe_btn->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return wav->wav_progress->value() == 30; }, 5000));
  click_row(wav->wav_listbox, 0);  // the row already selected
  EXPECT_TRUE(wav->wav_transcribe_btn->isEnabled()) << "selecting a row enables it at once";

  held.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return wav->wav_progress->value() == 100; }, 5000));
  ASSERT_EQ(window->notebook->currentWidget(), window->tab_test);
  ASSERT_EQ(bench->test_transcript_box->toPlainText().toStdString(), "Bonjour docteur");
  // The hand-over loads the WAV text without touching the bench selection, so row 0 stays selected
  // and clicking it must reload the consultation.
  ASSERT_EQ(selected_row(bench->test_listbox), 0) << "the consultation row is still highlighted";
  click_row(bench->test_listbox, 0);
  EXPECT_EQ(bench->test_transcript_box->toPlainText().toStdString(), "Texte de la consultation.");
  EXPECT_EQ(bench->test_source_label->text().toStdString(), "Source (consultation) : 20250114_093012");
  EXPECT_EQ(status(), "[Test] Transcription chargée — prête à envoyer.");
}

// Both lists work from the keyboard, and show no focus ring while they have it.
TEST_F(CasesWindowTest, ListsFollowTheArrowsHomeAndEndWithoutAFocusRing) {
  put("data/consultations/20250114_093012/transcription_brute.txt", "Première.", 30);
  put("data/consultations/20250115_093012/transcription_brute.txt", "Deuxième.", 20);
  put("data/consultations/20250116_093012/transcription_brute.txt", "Troisième.", 10);
  put("enregistrements/a.wav", "RIFF", 30);
  put("enregistrements/b.wav", "RIFF", 20);
  TestBenchTab* bench = test_bench_tab();
  WavArchiveTab* wav = wav_archive_tab();
  HeldTranscription held;
  wav->set_transcribe_fn(held.fn());
  _test_refresh_list();
  _wav_refresh();
  // Key clicks need the window active for the list to hold the keyboard focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));

  window->notebook->setCurrentWidget(window->tab_test);
  QListWidget* list = bench->test_listbox;
  ASSERT_EQ(list->count(), 3);
  // Shift+Tab from the widget after it gives the list the focus with no row selected
  // yet: the first Down selects the first row.
  QWidget* after = list->nextInFocusChain();
  // Walks the focus chain to the first visible, enabled widget after the list that accepts Tab
  // focus, so that Backtab from it lands on the list.
  while (after != list && !(after->isVisible() && after->isEnabled() && (after->focusPolicy() & Qt::TabFocus)))
    after = after->nextInFocusChain();
  ASSERT_NE(after, list);
  after->setFocus();
  QTest::keyClick(after, Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_TRUE(list->hasFocus()) << after->metaObject()->className();
  ASSERT_EQ(selected_row(list), -1);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(selected_row(list), 0);
  // Clicks row 0 so that the arrow steps start from a row that is both selected and focused.
  click_row(list, 0);
  ASSERT_TRUE(list->hasFocus());
  const QString first = bench->test_transcript_box->toPlainText();
  struct Step {
    Qt::Key key;
    int row;
  };
  // Up on row 0 stays at 0. Each step must reload the transcript of the row it reaches, compared
  // with the raw bytes of the file the registry names for that row.
  for (const Step& s : {Step{Qt::Key_Down, 1}, Step{Qt::Key_End, 2}, Step{Qt::Key_Up, 1},
                        Step{Qt::Key_Home, 0}, Step{Qt::Key_Up, 0}, Step{Qt::Key_Down, 1}}) {
    QTest::keyClick(list, s.key);
    EXPECT_EQ(selected_row(list), s.row) << "key " << s.key;
    EXPECT_EQ(bench->test_transcript_box->toPlainText().toStdString(),
              read_file_bytes(bench->_test_transcript_registry[static_cast<std::size_t>(s.row)]))
        << "key " << s.key;
  }
  EXPECT_NE(bench->test_transcript_box->toPlainText(), first);

  // No ring: the list looks the same with and without the focus.
  const QImage focused = list->viewport()->grab().toImage();
  QTest::mouseClick(bench->test_transcript_box->viewport(), Qt::LeftButton);
  ASSERT_FALSE(list->hasFocus());
  EXPECT_EQ(list->viewport()->grab().toImage(), focused);

  window->notebook->setCurrentWidget(window->tab_wav);
  QListWidget* wl = wav->wav_listbox;
  click_row(wl, 0);
  QTest::mouseClick(wav->wav_transcribe_btn, Qt::LeftButton);
  ASSERT_FALSE(wav->wav_transcribe_btn->isEnabled());
  // End, pressed while the transcription is held, moves to row 1 and enables the button again, as
  // the select step does; Home then returns to row 0.
  QTest::keyClick(wl, Qt::Key_End);
  EXPECT_EQ(selected_row(wl), 1);
  EXPECT_TRUE(wav->wav_transcribe_btn->isEnabled()) << "the select step ran";
  QTest::keyClick(wl, Qt::Key_Home);
  EXPECT_EQ(selected_row(wl), 0);
  // Releases the worker and waits for it to finish before the test ends.
  held.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return wav->wav_progress->value() == 100; }, 5000));
}

// A whole file transcribed from the WAV tab, by clicks, on a scripted recogniser:
// the subtitle credits stay out of the bench and the journal says how many.
TEST_F(CasesWindowTest, SubtitleCreditsOfAWavAreLeftOutAndCountedInTheJournal) {
  // Two of the three scripted segments are subtitle credits. Only the middle one survives, with
  // its leading space trimmed: "Le genou droit est gonflé." is 26 characters, since é counts once,
  // which is the count in the journal.
  auto model = std::make_shared<ScriptedModel>(std::vector<Segment>{
      {" Sous-titres réalisés par la communauté d'Amara.org", 0.0, 1.0, 0.1f},
      {" Le genou droit est gonflé.", 1.0, 2.0, 0.1f},
      {" Sous-titrage ST' 501", 2.0, 3.0, 0.1f}});
  set_speech_model_factory([model] { return model; });
  // Restores the default model factory when the test leaves this scope, even through a failed
  // ASSERT.
  struct Reset {
    ~Reset() { set_speech_model_factory({}); }
  } reset;
  fs::create_directories(archive());
  // A real PCM16 file of three seconds of zero samples; the words come from the script, not from
  // the audio.
  write_wav_pcm16(archive() / "20250114_093012.wav", SAMPLE_RATE, std::vector<int16_t>(3 * SAMPLE_RATE, 0));
  WavArchiveTab* wav = wav_archive_tab();
  _wav_refresh();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->notebook->setCurrentWidget(window->tab_wav);

  click_row(wav->wav_listbox, 0);
  QTest::mouseClick(wav->wav_transcribe_btn, Qt::LeftButton);
  // Allows 10 s because this path runs the whole-file recogniser rather than a function that
  // returns at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return wav->wav_progress->value() == 100; }, 10000));
  EXPECT_EQ(test_bench_tab()->test_transcript_box->toPlainText().toStdString(), "Le genou droit est gonflé.");
  EXPECT_NE(journal().find("[WAV] 2 segments écartés : formule de sous-titrage\n"
                           "[WAV] 26 caractères — prêt à envoyer au serveur\n"),
            std::string::npos)
      << journal();
}

}  // namespace
}  // namespace orvalis::test
