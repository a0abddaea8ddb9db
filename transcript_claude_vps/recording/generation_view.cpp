/*
 * Routes the outcome of a letter generation onto the recording tab's widgets and the window.
 * make_generation_ui builds a GenerationUi whose callbacks each hold a copy of GenerationTargets,
 * so any null widget or a null window is simply skipped. connect_generation installs
 * tab.on_generate, which swaps in display and failure callbacks that also call end_flow on the
 * tab. When a PendingLetters is given, it adds a failed callback that hands the folder to
 * keep_letter_pending. Both end paths re-enable Start and disable Stop.
 */
#include "transcript_claude_vps/recording/generation_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>

#include "transcript_claude_vps/recording/pending_letters.h"
#include "transcript_claude_vps/recording/recording_tab.h"
#include "transcript_claude_vps/shell/ui_kit/window_services.h"
#include "transcript_claude_vps/shell/ui_kit/message_box.h"
#include "transcript_claude_vps/shell/ui_kit/qt_text.h"
#include "transcript_claude_vps/shell/ui_kit/theme.h"
#include "transcript_claude_vps/shell/ui_kit/ui_factories.h"

namespace orvalis {
namespace {


// Changes the label's text colour and keeps the rest of its look (background).
void set_text_colour(QLabel* label, const QString& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor(colour));
  label->setPalette(p);
  QString style = label->styleSheet();
  // Matches "color:" only when not preceded by '-', so "background-color" is left alone; group 1
  // keeps the preceding character. In "QLabel { background-color: #fff; color: red; }" only
  // "color: red" is rewritten.
  static const QRegularExpression text_colour(QStringLiteral("(^|[^-])color:\\s*[^;}]+"));
  if (style.contains(text_colour)) {
    style.replace(text_colour, QStringLiteral("\\1color: ") + colour);
  } else {
    // Without a colour rule the whole sheet is replaced by a single QLabel colour rule.
    style = QStringLiteral("QLabel { color: %1; }").arg(colour);
  }
  label->setStyleSheet(style);
}

void ready_again(const GenerationTargets& t) {
  if (t.start_button) t.start_button->setEnabled(true);
  if (t.stop_button) t.stop_button->setEnabled(false);
}

}  // namespace

void show_generation_display(const GenerationTargets& t, const GenerationDisplay& d) {
  // Follow-up consultations (type.suivi) take C_SUIVI, others C_SUCCESS; the same colour goes to
  // the label and the toast.
  const QString colour = d.type.suivi ? C_SUIVI : C_SUCCESS;
  if (t.consult_type_label) {
    t.consult_type_label->setText(qs(d.label_text));
    set_text_colour(t.consult_type_label, colour);
  }
  if (t.result_box) t.result_box->setPlainText(qs(d.result.observation));
  // copy_sensitive_text runs whether or not result_box is set.
  copy_sensitive_text(qs(d.result.observation));
  if (t.window) {
    t.window->_status(qs(d.status_text), C_SUCCESS);
    t.window->_log(qs(d.journal_text));
    t.window->_show_toast(qs(d.toast_text), 2000, colour);
  }
  ready_again(t);
}

void show_generation_failure(const GenerationTargets& t, const std::string& error) {
  const QString text = qs(error);
  if (t.window) t.window->_status(QStringLiteral("Erreur serveur : ") + text, C_DANGER);
  // Without a window the message box gets no parent widget.
  show_message_box(t.window ? t.window->window_widget() : nullptr, BoxKind::error, QStringLiteral("Erreur serveur"), text);
  ready_again(t);
}

GenerationUi make_generation_ui(const GenerationTargets& t) {
  GenerationUi ui;
  ui.status_sending = [t](const std::string& s) {
    if (t.window) t.window->_status(qs(s), C_WARN);
  };
  ui.log = [t](const std::string& s) {
    if (t.window) t.window->_log(qs(s));
  };
  ui.display = [t](const GenerationDisplay& d) { show_generation_display(t, d); };
  ui.failure = [t](const std::string& e) { show_generation_failure(t, e); };
  return ui;
}

void start_generation_for(const GenerationTargets& t, std::string transcript,
                          std::filesystem::path folder) {
  start_generation(std::move(transcript), std::move(folder), make_generation_ui(t));
}

void connect_generation(RecordingTab& tab, WindowServices& window, PendingLetters* pending) {
  const GenerationTargets t{&window, tab.consult_type_label, tab.result_box, tab.start_button, tab.stop_button};
  RecordingTab* rec = &tab;  // owned by the window: gone only with it, and posted calls with it
  // A QPointer becomes null if the PendingLetters is destroyed, so the failed callback and
  // keep_letter_pending see that instead of a dangling pointer.
  const QPointer<PendingLetters> letters(pending);
  tab.on_generate = [t, rec, letters](const std::filesystem::path& folder, const std::string& transcript) {
    // The consultation's flow ends with its display or its error display: only
    // then does the tab take the next Start.
    GenerationUi ui = make_generation_ui(t);
    ui.display = [t, rec](const GenerationDisplay& d) {
      show_generation_display(t, d);
      rec->end_flow();
    };
    ui.failure = [t, rec](const std::string& e) {
      show_generation_failure(t, e);
      rec->end_flow();
    };
    if (letters) {
      // The account is read here, when the generation starts on the UI thread, not later on the
      // generation thread when the failure arrives.
      ui.failed = [letters, account = letters->account()](const std::filesystem::path& f, std::exception_ptr e) {
        keep_letter_pending(letters, account, f, e);
      };
    }
    start_generation(transcript, folder, std::move(ui));
  };
}

}  // namespace orvalis
