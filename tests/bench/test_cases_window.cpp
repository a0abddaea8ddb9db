// The two tabs inside the program's main window.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

#include "cases_fixture.h"
#include "transcript_claude_vps/cases/cases_tabs.h"
#include "transcript_claude_vps/cases/test_bench_tab.h"
#include "transcript_claude_vps/cases/wav_archive_tab.h"
#include "transcript_claude_vps/shell/main_window.h"
#include "transcript_claude_vps/shell/theme.h"
#include "transcript_claude_vps/shell/ui_post.h"

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;

class CasesWindowTest : public CasesTree {
 protected:
  void SetUp() override {
    CasesTree::SetUp();
    MainWindowHooks hooks;
    hooks.build_test_tab = build_test_tab;
    hooks.build_wav_tab = build_wav_tab;
    window = new MainWindow(std::move(hooks));
    ui_post_install(window);
    window->resize(860, 1100);
    window->show();
  }
  void TearDown() override {
    delete window.data();
    EXPECT_EQ(test_bench_tab(), nullptr);
    CasesTree::TearDown();
  }
  std::string journal() const { return window->log_box->toPlainText().toStdString(); }
  std::string status() const { return window->status_label->text().toStdString(); }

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
  ASSERT_TRUE(QTest::qWaitFor([&] { return bench->paned->isVisible() && bench->paned->sizes().value(0) > 0; }));
  const QList<int> before = bench->paned->sizes();
  ASSERT_EQ(before.size(), 2);
  EXPECT_EQ(before[0], 240);
  EXPECT_LT(before[0], before[1] / 2);
  window->resize(window->width() + 400, window->height());
  ASSERT_TRUE(QTest::qWaitFor([&] { return bench->paned->sizes() != before; })) << "the columns never followed the width";
  const QList<int> after = bench->paned->sizes();
  EXPECT_NEAR(after[0] - before[0], 100, 3);
  EXPECT_NEAR(after[1] - before[1], 300, 3);

  put("data/consultations/20250114_093012/transcription_brute.txt", "Un texte.", 10);
  put("enregistrements/20250114_093012.wav", "RIFF", 10);
  _test_refresh_list();
  _wav_refresh();
  EXPECT_NE(journal().find("[Test] 1 transcription(s) — 1 consultation(s), 0 test(s).\n"),
            std::string::npos);
  EXPECT_NE(journal().find("[WAV] 1 fichier(s) dans " + archive().string() + "\n"),
            std::string::npos);
  bench->test_listbox->setCurrentRow(0);
  EXPECT_EQ(status(), "[Test] Transcription chargée — prête à envoyer.");
}

TEST_F(CasesWindowTest, AHandOverBringsTheTestTabToTheFront) {
  put("enregistrements/dictee.wav", "RIFF", 10);
  WavArchiveTab* wav = wav_archive_tab();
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

}  // namespace
}  // namespace orvalis::test
