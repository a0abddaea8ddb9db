/*
 * Builds a two-pane page: saved transcripts listed on the left, and on the right an editable
 * transcript, two send buttons and the result. Refreshing fills the list and a path registry row
 * for row, and choosing a row loads that file into the transcript box, records it in loaded_from_
 * and enables the send button. A send hands copies of the text, the service call and the run's
 * source to a background task. Its outcome returns to test_run_ended or test_run_failed with the
 * account captured at the start, which decides whether it is shown. forget_patient and
 * load_handed_over reset the loaded state from outside.
 */
#include "gui/consultations/bench_tab.h"

#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include "core/base/folders.h"
#include "core/lexicon/corrections.h"
#include "core/speech/recogniser.h"
#include "core/base/text_util.h"
#include "gui/consultations/cases_widgets.h"
#include "gui/kit/paned_window.h"
#include "core/speech/app_constants.h"
#include "gui/kit/theme.h"
#include "gui/kit/ui_factories.h"
#include "core/consultations/transcript_listing.h"
#include "core/async/background_tasks.h"

namespace fs = std::filesystem;

namespace orvalis {
// The service call and the lexicon source start as the program's own functions; the setters
// replace them later, and each run uses whatever is stored when it starts.
TestBenchTab::TestBenchTab(QWidget* tab_test, Storage storage, CasesTabHost host, QObject* parent)
    : QObject(parent),
      storage_(std::move(storage)),
      host_(std::move(host)),
      call_(&call_llm_for_test_run),
      lexicon_source_(&lexicon_in_force) {
  auto* outer = new QVBoxLayout(tab_test);
  outer->setContentsMargins(8, 6, 8, 6);
  // The left pane starts 240 pixels wide; later width changes are shared 1:3, so widening the
  // window by 400 pixels gives the left pane 100 and the right 300.
  paned = make_paned(tab_test, 240, 1, 3);
  outer->addWidget(paned);

  // Left column: the list, its refresh button and the two notes.
  QVBoxLayout* lv = nullptr;
  QWidget* left = make_pane(paned, C_BG, lv);
  auto* list_section = _make_section(left, "Transcriptions disponibles");
  // The select step runs for every selection change and every click on a row, so a refresh must
  // block the list's signals while it clears it.
  test_listbox = make_listbox(list_section, [this] { _test_on_select(); });
  auto* list_layout = new QVBoxLayout(list_section);
  list_layout->setContentsMargins(4, 4, 0, 4);
  list_layout->addWidget(test_listbox);
  // Stretch 1 gives the list all spare height; the button and the two notes keep their own.
  lv->addWidget(list_section, 1);
  add_in_row(lv,
             _make_btn(left, "🔄 Rafraîchir", [this] { _test_refresh_list(); }, C_ACCENT, "white",
                       FONT_SMALL()),
             {4, 0, 4, 4});
  test_source_label = make_note_label(left, "Aucune sélection.", 8, false, true, C_BG);
  test_source_label->setWordWrap(true);
  // Capped so that a long folder name wraps inside the left pane instead of widening it.
  test_source_label->setMaximumWidth(220);
  add_in_row(lv, test_source_label, {4, 0, 4, 2}, Qt::AlignLeft);
  test_consult_type_label = make_note_label(left, "", 9, true, false, C_BG);
  add_in_row(lv, test_consult_type_label, {4, 0, 4, 4}, Qt::AlignLeft);

  // Right column: the editable transcript, the send button and the result.
  QVBoxLayout* rv = nullptr;
  QWidget* right = make_pane(paned, C_BG, rv);
  auto* transcript_section = _make_section(right, "Transcription brute (éditable)");
  test_transcript_box = _make_textbox(transcript_section, 6, "#EEF6FB");
  auto* tl = new QVBoxLayout(transcript_section);
  tl->setContentsMargins(6, 4, 6, 4);
  tl->addWidget(test_transcript_box);
  add_in_row(rv, transcript_section, {0, 0, 0, 4});
  QFont run_font("Segoe UI", 11);
  run_font.setBold(true);
  // The send button's enabled state also serves as the "loaded and idle" flag: a load enables it,
  // a run disables it until its result or failure is shown, and _test_run_corrected checks it.
  test_run_btn = _make_btn(right, "▶▶  Envoyer au modèle", [this] { _test_run(); }, "#1A4A7A",
                           "white", run_font, 0, false);
  add_in_row(rv, test_run_btn, {0, 0, 0, 4});
  test_run_corrected_btn = _make_btn(right, "✎  Appliquer les corrections du lexique et envoyer",
                                     [this] { _test_run_corrected(); }, C_ACCENT, "white", FONT_SMALL());
  add_in_row(rv, test_run_corrected_btn, {0, 0, 0, 4});
  auto* result_section = _make_section(right, "Résultat");
  test_result_box = _make_textbox(result_section, 10, "#F0FFF4");
  auto* resl = new QVBoxLayout(result_section);
  resl->setContentsMargins(6, 4, 6, 0);
  resl->setSpacing(0);
  resl->addWidget(test_result_box, 1);
  add_in_row(resl,
             _make_btn(result_section, "⎘  Copier",
                       [this] { host_.copy_text(test_result_box); }, C_ACCENT, "white",
                       FONT_SMALL()),
             {8, 4, 8, 4}, Qt::AlignRight);
  rv->addWidget(result_section, 1);

  paned->addWidget(left);
  paned->addWidget(right);

}

void TestBenchTab::_test_refresh_list() {
  {
    const QSignalBlocker block(test_listbox);  // emptying the list is no selection
    test_listbox->clear();
  }
  // Registry entry i is the path of list row i; the list and the registry are rebuilt together, or
  // _test_on_select would load another row's file.
  _test_transcript_registry.clear();
  const TranscriptListing listing = _list_all_transcripts(storage_);
  for (const TranscriptEntry& e : listing.entries) {
    test_listbox->addItem("  " + qs(e.label));
    _test_transcript_registry.push_back(e.path);
  }
  host_.log(qs(transcript_listing_journal_line(listing)));
}

void TestBenchTab::_test_on_select() {
  const auto selected = test_listbox->selectedItems();
  if (selected.isEmpty()) return;
  const int row = test_listbox->row(selected.first());
  // A row with no registry entry loads nothing.
  if (row < 0 || static_cast<std::size_t>(row) >= _test_transcript_registry.size()) return;
  _test_load_transcript(_test_transcript_registry[static_cast<std::size_t>(row)]);
}

void TestBenchTab::_test_load_transcript(const fs::path& path) {
  std::string text;
  try {
    // A read failure returns before any box or label changes, so the bench keeps whatever it
    // showed.
    text = strip_ws(read_text_file(path));
  } catch (const std::exception& e) {
    host_.status("[Test] Erreur de lecture : " + qs(e.what()), C_DANGER);
    return;
  }
  test_transcript_box->setPlainText(qs(text));
  test_result_box->clear();
  set_label_text(test_consult_type_label, "Transcription chargée — cliquez sur Envoyer au modèle",
                 C_MUTED);
  // Any group other than consultation is shown as "test".
  const QString origin =
      transcript_group_of(storage_, path) == TranscriptGroup::consultation ? "consultation" : "test";
  set_label_text(test_source_label,
                 "Source (" + origin + ") : " + path_text(path.parent_path().filename()), C_MUTED);
  host_.status("[Test] Transcription chargée — prête à envoyer.", C_SUCCESS);
  host_.log("[Test] Chargé : " + path_text(path));
  // Set only after a successful read; test_run_source uses it to tie the run to the consultation
  // the text came from.
  loaded_from_ = path;
  test_run_btn->setEnabled(true);
}

void TestBenchTab::_test_run() {
  const std::string transcript = strip_ws(test_transcript_box->toPlainText().toStdString());
  const std::size_t n = utf8_length(transcript);
  if (n < MIN_TRANSCRIPT_CHARS) {
    host_.box(BoxKind::warning, "Attention",
              QStringLiteral("Transcription trop courte (%1 caractères).").arg(n));
    return;
  }
  // Disabled before the task starts, so another click cannot start a second run while this one is
  // in flight.
  test_run_btn->setEnabled(false);
  host_.status("[Test] Envoi au serveur…", C_WARN);
  host_.log(QStringLiteral("[Test] Envoi transcription (%1 caractères)").arg(n));

  // The run is the session's that starts it; a transcript loaded from a
  // consultation whose letter is pending stays that consultation's doctor's.
  const TestRunSource source = test_run_source(loaded_from_, transcript, llm_session_account());
  // The worker captures storage, text, call and source by value and touches no member of the tab;
  // both completion callbacks carry the account that started the run.
  run_in_background(
      this,
      [storage = storage_, transcript, call = call_, source] {
        return perform_test_run(storage, transcript, call, source);
      },
      [account = source.account](TestBenchTab& tab, const TestRunOutcome& outcome) {
        tab.test_run_ended(account, outcome);
      },
      [account = source.account](TestBenchTab& tab, const std::string& error) {
        tab.test_run_failed(account, qs(error));
      });
}

void TestBenchTab::_test_run_corrected() {
  if (!test_run_btn->isEnabled()) return;  // a run is going on, or nothing is loaded
  // An empty source function counts as no lexicon.
  const LexiconPtr lexicon = lexicon_source_ ? lexicon_source_() : nullptr;
  if (!lexicon || lexicon->corrections.empty()) {
    host_.status("[Test] Aucune correction dans le lexique — rien n'est envoyé.", C_WARN);
    return;
  }
  // The corrections apply to the raw box text; _test_run strips the whitespace afterwards.
  const CorrectedText corrected =
      apply_corrections(test_transcript_box->toPlainText().toStdString(), lexicon->corrections);
  test_transcript_box->setPlainText(qs(corrected.text));
  host_.log(QStringLiteral("[Test] Corrections du lexique : %1 remplacement(s).").arg(corrected.replaced));
  // Written back first, so the text sent is the one on screen; a refusal for length leaves the
  // corrected text in the box.
  _test_run();
}

void TestBenchTab::forget_patient() {
  test_transcript_box->clear();
  test_result_box->clear();
  set_label_text(test_source_label, "Aucune sélection.", C_MUTED);
  set_label_text(test_consult_type_label, "", C_MUTED);
  loaded_from_.clear();
  test_run_btn->setEnabled(false);
}

void TestBenchTab::load_handed_over(const QString& text, const QString& source) {
  test_transcript_box->setPlainText(text);
  test_result_box->clear();
  set_label_text(test_consult_type_label, "Transcription chargée — cliquez sur Envoyer au modèle", C_MUTED);
  set_label_text(test_source_label, source, C_MUTED);
  // Cleared so that a handed-over text is never tied to an earlier consultation's doctor when it
  // is sent.
  loaded_from_.clear();
}

void TestBenchTab::test_run_ended(const std::string& account, const TestRunOutcome& outcome) {
  if (belongs_to_current_session(account)) {
    test_show_result(outcome);
    return;
  }
  // The doctor who sent it has logged out: the answer is in its folder, and
  // neither the screen nor the clipboard of the session now open gets it.
  host_.log("[Test] Résultat reçu après la fin de la session qui l'a demandé : gardé dans " +
            path_text(outcome.folder) + ", non affiché.");
  // Refreshed so that the list includes the folder where the answer was kept.
  _test_refresh_list();
}

void TestBenchTab::test_run_failed(const std::string& account, const QString& error) {
  if (belongs_to_current_session(account)) {
    test_show_failure(error);
    return;
  }
  // No message box: the session that asked for the run is gone, so only the journal records the
  // failure.
  host_.log("[Test] Envoi demandé dans une session terminée : échec — " + error);
}

void TestBenchTab::test_show_result(const TestRunOutcome& outcome) {
  const QString observation = qs(outcome.answer.observation);
  const QString& colour = outcome.suivi ? C_SUIVI : C_SUCCESS;
  const QString type_text = qs(outcome.type_text);
  test_result_box->setPlainText(observation);
  copy_sensitive_text(observation);
  set_label_text(test_consult_type_label,
                 QStringLiteral("Détecté serveur : %1 — %2 tokens")
                     .arg(type_text)
                     .arg(outcome.answer.tokens_used),
                 colour);
  for (const std::string& note : outcome.answer.notes) host_.log("[Test] " + qs(note));
  host_.status("[Test] Résultat prêt — copié.", C_SUCCESS);
  host_.log(QStringLiteral("[Test] ✓ %1 | %2 tokens | → %3")
                .arg(type_text)
                .arg(outcome.answer.tokens_used)
                .arg(path_text(outcome.folder)));
  host_.toast("✓ [Test] " + type_text, 2000, colour);
  test_run_btn->setEnabled(true);
  // Refreshed so the new test folder of this run appears in the list.
  _test_refresh_list();
}

void TestBenchTab::test_show_failure(const QString& error) {
  host_.status("[Test] Erreur : " + error, C_DANGER);
  host_.box(BoxKind::error, "Erreur serveur", error);
  // The result box keeps its previous content; only the button comes back.
  test_run_btn->setEnabled(true);
}

}  // namespace orvalis
