#pragma once
// The test bench tab: lists the saved raw transcripts, loads one into an editable
// box, sends it to the service again and keeps each successful run in a new test
// folder. A run belongs to the session that started it: its answer is written
// where it belongs whatever happens, but shown and copied only while that session's
// account is logged in. UI thread only; nothing here throws.
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <vector>

#include "gui/consultations/cases_tab_host.h"
#include "core/consultations/bench_run.h"
#include "core/lexicon/lexicon.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QWidget;

namespace orvalis {

class TestBenchTab : public QObject {
  Q_OBJECT
 public:
  // Builds the tab's content into `tab_test`; lists and writes the folders of
  // `storage`.
  TestBenchTab(QWidget* tab_test, Storage storage, CasesTabHost host, QObject* parent = nullptr);

  // Rebuilds the list from the disk and writes its journal line.
  void _test_refresh_list();
  // Loads the selected row's transcript, if any.
  void _test_on_select();
  // Loads a transcript file into the bench. A file that cannot be read or is not
  // UTF-8 changes no box: the status line tells why.
  void _test_load_transcript(const std::filesystem::path& path);
  // Starts a run with the transcript box's text (refused under 30 characters),
  // under the session logged in now. A text loaded from a consultation whose
  // letter is pending is that consultation's doctor's, edited or not: under
  // another account it is refused before anything is sent.
  void _test_run();
  // Applies the corrections of the lexicon in force to the transcript box (the
  // doctor sees what they changed), then starts a run with it. Nothing while a run
  // is going on; without a correction the status line says so and nothing is sent.
  void _test_run_corrected();
  // At logout: the transcript and the letter shown go (the files stay), and the
  // bench waits for a new choice.
  void forget_patient();
  // A text handed over by the WAV tab: it stands in the box in place of any loaded
  // transcript (it belongs to no consultation folder), `source` in the source label.
  // The WAV tab enables the send button once its hand-over is complete.
  void load_handed_over(const QString& text, const QString& source);

  // The service call of a run (tests replace it).
  void set_test_run_call(TestRunCall call) { call_ = std::move(call); }
  // Where the corrections come from (the program: the lexicon in force).
  void set_lexicon_source(std::function<LexiconPtr()> source) { lexicon_source_ = std::move(source); }

  QSplitter* paned = nullptr;
  QListWidget* test_listbox = nullptr;
  std::vector<std::filesystem::path> _test_transcript_registry;
  QPlainTextEdit* test_transcript_box = nullptr;
  QPlainTextEdit* test_result_box = nullptr;
  QLabel* test_source_label = nullptr;
  QLabel* test_consult_type_label = nullptr;
  QPushButton* test_run_btn = nullptr;
  QPushButton* test_run_corrected_btn = nullptr;

 private:
  // The end of a run started under `account`'s session.
  void test_run_ended(const std::string& account, const TestRunOutcome& outcome);
  void test_run_failed(const std::string& account, const QString& error);
  void test_show_result(const TestRunOutcome& outcome);
  void test_show_failure(const QString& error);

  Storage storage_;
  CasesTabHost host_;
  TestRunCall call_;
  std::function<LexiconPtr()> lexicon_source_;
  std::filesystem::path loaded_from_;  // the transcript file loaded last, if any
};

}  // namespace orvalis
