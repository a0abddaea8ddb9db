/*
 * Lists the WAV archive and transcribes the chosen file in a background task, posting progress
 * back to the tab. If the session that asked is still open, the text is handed to the bench;
 * otherwise it is kept in a test folder by a second background task. The registry mirrors the list
 * row for row. Migration copies audio into the archive synchronously, then refreshes the list.
 */
#include "gui/consultations/wav_archive_tab.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gui/consultations/cases_widgets.h"
#include "core/base/paths.h"
#include "core/base/folders.h"
#include "core/base/text_util.h"
#include "gui/kit/theme.h"
#include "gui/kit/ui_factories.h"
#include "gui/consultations/bench_tab.h"
#include "core/consultations/bench_run.h"
#include "core/consultations/wav_archive.h"
#include "core/async/background_tasks.h"
#include "core/speech/recogniser.h"
#include "core/speech/whole_file.h"

namespace fs = std::filesystem;

namespace orvalis {
WavArchiveTab::WavArchiveTab(QWidget* tab_wav, TestBenchTab* bench, Storage storage, CasesTabHost host,
                             QObject* parent)
    : QObject(parent),
      bench_(bench),
      storage_(std::move(storage)),
      host_(std::move(host)),
      transcribe_(&transcribe_full_wav) {
  auto* outer = new QVBoxLayout(tab_wav);
  outer->setContentsMargins(8, 8, 8, 8);
  auto* section = _make_section(tab_wav, "Archive WAV  —  " + path_text(storage_.wav_archive()));
  outer->addWidget(section);
  auto* sv = new QVBoxLayout(section);
  sv->setContentsMargins(0, 0, 0, 0);
  sv->setSpacing(0);

  QVBoxLayout* lf = nullptr;
  QWidget* list_frame = make_pane(section, C_PANEL, lf);
  wav_listbox = make_listbox(list_frame, [this] { _wav_on_select(); });
  // Each row takes the font height plus 2 pixels: a 16-pixel font gives 14 × 18 = 252 pixels.
  wav_listbox->setMinimumHeight(14 * (QFontMetrics(wav_listbox->font()).height() + 2));  // 14 rows
  lf->addWidget(wav_listbox);
  add_in_row(sv, list_frame, {6, 4, 6, 4}, {}, 1);

  QHBoxLayout* bl = nullptr;
  auto* buttons = new QWidget(section);
  bl = new QHBoxLayout(buttons);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(8);
  bl->addWidget(_make_btn(buttons, "🔄 Rafraîchir", [this] { _wav_refresh(); }, C_ACCENT, "white",
                          FONT_SMALL()));
  wav_transcribe_btn = _make_btn(buttons, "Transcrire avec Whisper → Mode Test",
                                 [this] { _wav_transcribe(); }, C_SUIVI, "white", FONT_SMALL(), 0,
                                 false);
  bl->addWidget(wav_transcribe_btn);
  bl->addWidget(_make_btn(buttons, "Migrer data/ → archive", [this] { _migrate_all_wav(); },
                          "#92400E", "white", FONT_SMALL()));
  bl->addStretch(1);
  add_in_row(sv, buttons, {6, 0, 6, 4});

  wav_progress = new QProgressBar(section);
  wav_progress->setOrientation(Qt::Horizontal);
  wav_progress->setRange(0, 100);
  wav_progress->setValue(0);
  wav_progress->setTextVisible(false);
  add_in_row(sv, wav_progress, {6, 0, 6, 2});

  wav_status_lbl = make_note_label(section, "Cliquez sur Rafraîchir.", 8, false, true, C_PANEL);
  add_in_row(sv, wav_status_lbl, {8, 0, 8, 6}, Qt::AlignLeft);

}

void WavArchiveTab::_wav_refresh() {
  {
    // As on the bench, clearing must not run the select step.
    const QSignalBlocker block(wav_listbox);
    wav_listbox->clear();
  }
  _wav_registry.clear();
  const fs::path folder = storage_.wav_archive();
  const QString folder_text = path_text(folder);
  const auto files = list_wav_folder(folder);
  // A missing folder leaves the list empty, writes no journal line and turns the status red.
  if (!files) {
    set_label_text(wav_status_lbl, "Dossier introuvable : " + folder_text, C_DANGER);
    return;
  }
  for (const WavFile& f : *files) {
    wav_listbox->addItem(qs(wav_row(f)));
    _wav_registry.push_back(f.path);
  }
  set_label_text(wav_status_lbl,
                 QStringLiteral("%1 fichier(s) WAV  |  %2").arg(files->size()).arg(folder_text),
                 C_MUTED);
  host_.log(QStringLiteral("[WAV] %1 fichier(s) dans %2").arg(files->size()).arg(folder_text));
}

void WavArchiveTab::_wav_on_select() {
  // Deselecting never disables the button; _wav_transcribe checks the selection again.
  if (!wav_listbox->selectedItems().isEmpty()) wav_transcribe_btn->setEnabled(true);
}

void WavArchiveTab::_wav_transcribe() {
  const auto selected = wav_listbox->selectedItems();
  if (selected.isEmpty()) return;
  const int row = wav_listbox->row(selected.first());
  if (row < 0 || static_cast<std::size_t>(row) >= _wav_registry.size()) return;
  // The path is copied because a refresh during the run may clear the registry.
  const fs::path wav = _wav_registry[static_cast<std::size_t>(row)];
  const QString name = path_text(wav.filename());

  wav_transcribe_btn->setEnabled(false);
  wav_progress->setValue(0);
  set_label_text(wav_status_lbl, "Transcription de " + name + "…", C_WARN);
  host_.status("[WAV] Transcription Whisper : " + name + "…", C_WARN);
  host_.log("[WAV] Début transcription : " + path_text(wav));

  QPointer<WavArchiveTab> self(this);
  const std::string account = llm_session_account();
  run_in_background(
      this,
      [self, wav, account, transcribe = transcribe_] {
        // Runs on the worker thread and reaches the widgets only through post_to, on a QPointer to
        // the tab.
        auto progress_cb = [self, account](int pct, const std::string& partial) {
          const QString line =
              QStringLiteral("Transcription %1% — %2").arg(pct).arg(qs(progress_preview(partial)));
          post_to(self, [pct, line, account](WavArchiveTab& tab) {
            if (!belongs_to_current_session(account)) return;  // another doctor's screen
            tab.wav_progress->setValue(pct);
            set_label_text(tab.wav_status_lbl, line, C_WARN);
          });
        };
        // Its SpeechText goes to wav_ended, and a thrown error to wav_failed.
        return transcribe(wav, progress_cb);
      },
      [name, account](WavArchiveTab& tab, const SpeechText& result) { tab.wav_ended(account, name, result); },
      [name, account](WavArchiveTab& tab, const std::string& error) {
        tab.wav_failed(account, name, qs(error));
      });
}

void WavArchiveTab::wav_ended(const std::string& account, const QString& name, const SpeechText& result) {
  if (belongs_to_current_session(account)) {
    wav_hand_over(name, result);
    return;
  }
  // The doctor who asked for it has logged out: the text goes into a test folder
  // of its own (the bench lists it), not into the bench of the session now open.
  if (strip_ws(result.text).empty()) {
    host_.log("[WAV] Transcription de " + name +
              " terminée après la fin de la session qui l'a demandée : aucun texte.");
    return;
  }
  // Kept in the background; both outcomes are only logged, since no session of the requester
  // remains to show them.
  run_in_background(
      this, [storage = storage_, text = result.text] { return keep_transcript_in_test_folder(storage, text); },
      [name](WavArchiveTab& tab, const fs::path& folder) {
        tab.host_.log("[WAV] Transcription de " + name +
                      " terminée après la fin de la session qui l'a demandée : gardée dans " + path_text(folder) +
                      ", non affichée.");
      },
      [name](WavArchiveTab& tab, const std::string& error) {
        tab.host_.log("[WAV] Transcription de " + name +
                      " terminée après la fin de la session qui l'a demandée : impossible de la garder — " +
                      qs(error));
      });
}

void WavArchiveTab::wav_failed(const std::string& account, const QString& name, const QString& error) {
  if (belongs_to_current_session(account)) {
    wav_show_failure(error);
    return;
  }
  host_.log("[WAV] Transcription de " + name + " demandée dans une session terminée : échec — " + error);
}

void WavArchiveTab::wav_hand_over(const QString& name, const SpeechText& result) {
  const QString text = qs(result.text);
  // The test page is brought forward before the text is loaded into it.
  host_.show_test_tab();
  bench_->load_handed_over(text, "Source (WAV) : " + name);
  // Set to 100 whatever the last posted progress was.
  wav_progress->setValue(100);
  set_label_text(wav_status_lbl, "Terminé : " + name, C_SUCCESS);
  host_.status("[WAV] Transcription chargée dans l'onglet Test.", C_SUCCESS);
  for (const std::string& line : dropped_lines(result)) host_.log("[WAV] " + qs(line));
  host_.log(QStringLiteral("[WAV] %1 caractères — prêt à envoyer au serveur")
                .arg(utf8_length(text.toStdString())));
  wav_transcribe_btn->setEnabled(true);
  bench_->test_run_btn->setEnabled(true);
}

void WavArchiveTab::forget_patient() {
  // The list and the transcribe button stay as they are.
  wav_progress->setValue(0);
  set_label_text(wav_status_lbl, "Cliquez sur Rafraîchir.", C_MUTED);
}

void WavArchiveTab::wav_show_failure(const QString& error) {
  set_label_text(wav_status_lbl, "Erreur : " + error, C_DANGER);
  host_.status("[WAV] Erreur Whisper : " + error, C_DANGER);
  wav_transcribe_btn->setEnabled(true);
}

void WavArchiveTab::_migrate_all_wav() {
  MigrationResult r;
  try {
    // Runs on the UI thread; a throw aborts with an error box and no refresh.
    r = migrate_audio_to_archive(storage_);
  } catch (const std::exception& e) {
    host_.box(BoxKind::error, "Migration", qs(e.what()));
    return;
  }
  for (const MigrationError& err : r.errors) {
    host_.log("[Migration] Erreur " + qs(err.file) + " : " + qs(err.error));
  }
  // Per-file errors are logged even when nothing was found.
  if (!r.found_any) {
    host_.box(BoxKind::information, "Migration", "Aucun audio.wav trouvé dans data/.");
    return;
  }
  host_.box(BoxKind::information, "Migration WAV",
            QStringLiteral("%1 fichier(s) copiés.\n%2 déjà présents.").arg(r.copied).arg(r.skipped));
  host_.log(QStringLiteral("[Migration] %1 copiés, %2 ignorés.").arg(r.copied).arg(r.skipped));
  // Refreshed so the copied files appear.
  _wav_refresh();
}

}  // namespace orvalis
