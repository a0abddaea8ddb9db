#pragma once
// The WAV archive tab: lists the archive folder, transcribes a chosen file whole
// into the test bench, and migrates consultation audio into the archive. A
// transcription belongs to the session that started it: its progress and its text
// are shown only while that session's account is logged in; a text that ends after
// it is kept in a test folder instead. UI thread only; nothing here throws.
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "gui/consultations/cases_tab_host.h"
#include "core/speech/recogniser.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QWidget;

namespace orvalis {

class TestBenchTab;

// Transcribes a whole WAV file, calling `progress(pct, text_so_far)` on the
// calling thread; fails with a French message. The subtitle credits it left out
// are said in the journal.
using WavTranscribeFn = std::function<SpeechText(
    const std::filesystem::path& wav,
    std::function<void(int pct, const std::string& text_so_far)> progress)>;

class WavArchiveTab : public QObject {
  Q_OBJECT
 public:
  // Builds the tab's content into `tab_wav` for the WAV archive of `storage`;
  // hand-overs go to `bench`.
  WavArchiveTab(QWidget* tab_wav, TestBenchTab* bench, Storage storage, CasesTabHost host,
                QObject* parent = nullptr);

  void _wav_refresh();
  void _wav_on_select();
  void _wav_transcribe();
  void _migrate_all_wav();
  // At logout: the progress and the text so far of a transcription go from the
  // screen (it goes on, for the doctor who started it).
  void forget_patient();

  void set_transcribe_fn(WavTranscribeFn fn) { transcribe_ = std::move(fn); }

  QListWidget* wav_listbox = nullptr;
  std::vector<std::filesystem::path> _wav_registry;
  QPushButton* wav_transcribe_btn = nullptr;
  QProgressBar* wav_progress = nullptr;
  QLabel* wav_status_lbl = nullptr;

 private:
  // The end of a transcription started under `account`'s session.
  void wav_ended(const std::string& account, const QString& name, const SpeechText& result);
  void wav_failed(const std::string& account, const QString& name, const QString& error);
  void wav_hand_over(const QString& name, const SpeechText& result);
  void wav_show_failure(const QString& error);

  TestBenchTab* bench_;
  Storage storage_;
  CasesTabHost host_;
  WavTranscribeFn transcribe_;
};

}  // namespace orvalis
