#include "gui/letters/generation_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <atomic>
#include <memory>
#include <optional>

#include "core/async/ui_post.h"
#include "core/base/file_writer.h"
#include "core/letters/pending_letters.h"
#include "gui/recording/recording_tab.h"
#include "gui/kit/window_services.h"
#include "gui/kit/message_box.h"
#include "core/base/qt_text.h"
#include "gui/kit/theme.h"
#include "gui/kit/ui_factories.h"

namespace orvalis {
namespace {


// Changes the label's text colour and keeps the rest of its look (background).
void set_text_colour(QLabel* label, const QString& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor(colour));
  label->setPalette(p);
  QString style = label->styleSheet();
  static const QRegularExpression text_colour(QStringLiteral("(^|[^-])color:\\s*[^;}]+"));
  if (style.contains(text_colour)) {
    style.replace(text_colour, QStringLiteral("\\1color: ") + colour);
  } else {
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
  const QString colour = d.type.suivi ? C_SUIVI : C_SUCCESS;
  if (t.consult_type_label) {
    t.consult_type_label->setText(qs(d.label_text));
    set_text_colour(t.consult_type_label, colour);
  }
  if (t.result_box) t.result_box->setPlainText(qs(d.result.observation));
  copy_sensitive_text(qs(d.result.observation));
  if (t.window && !d.save_error.empty()) {
    // The letter is there and copied; only its files wait (kept and written again).
    t.window->_status(QStringLiteral("Lettre reçue et copiée, mais pas encore enregistrée : ") + qs(d.save_error),
                      C_WARN);
    t.window->_log(QStringLiteral("⚠ Lettre reçue et copiée, non enregistrée — ") + qs(d.save_error));
  } else if (t.window) {
    t.window->_status(qs(d.status_text), C_SUCCESS);
    t.window->_log(qs(d.journal_text));
    t.window->_show_toast(qs(d.toast_text), 2000, colour);
  }
  ready_again(t);
}

void show_letter_kept_pending(const GenerationTargets& t, const std::string& error) {
  if (t.window) {
    t.window->_status(QStringLiteral("Lettre en attente : ") + qs(error) +
                          QStringLiteral(" Elle sera envoyée automatiquement."),
                      C_WARN);
  }
  ready_again(t);
}

void show_generation_failure(const GenerationTargets& t, const std::string& error) {
  const QString text = qs(error);
  if (t.window) t.window->_status(QStringLiteral("Erreur serveur : ") + text, C_DANGER);
  if (t.window) {
    t.window->show_box(BoxKind::error, QStringLiteral("Erreur serveur"), text);
  } else {
    show_message_box(nullptr, BoxKind::error, QStringLiteral("Erreur serveur"), text);
  }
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
  ui.post = post_to_ui;
  return ui;
}

void connect_generation(RecordingTab& tab, WindowServices& window, PendingLetters* pending) {
  const GenerationTargets t{&window, tab.consult_type_label, tab.result_box, tab.start_button, tab.stop_button};
  RecordingTab* rec = &tab;  // owned by the window: gone only with it, and posted calls with it
  const QPointer<PendingLetters> letters(pending);
  // The consultation belongs to the doctor logged in when Start was pressed (a
  // logout stops no recording): its transcript goes out under that doctor's
  // session only, and its letter is shown only to that session.
  const auto started_by = std::make_shared<std::optional<std::string>>();
  QObject::connect(tab.start_button, &QPushButton::clicked, tab.start_button,
                   [started_by] { *started_by = llm_session_account(); });
  tab.on_generate = [t, rec, letters, started_by, io = &tab.storage().io()](const std::filesystem::path& folder,
                                                                           const std::string& transcript) {
    // Without a session now (it expired meanwhile), the last one's doctor.
    std::string account = started_by->value_or(std::string());
    if (account.empty()) account = llm_session_account();
    if (account.empty() && letters) account = letters->account();
    started_by->reset();
    const auto kept_pending = std::make_shared<std::atomic<bool>>(false);
    // The consultation's flow ends with its display or its error display: only
    // then does the tab take the next Start.
    GenerationUi ui = make_generation_ui(t);
    ui.display = [t, rec, account, folder](const GenerationDisplay& d) {
      if (!account.empty() && llm_session_account() != account) {
        // A late answer for a session that has ended: into its folder, not on screen.
        if (t.window) {
          t.window->_log(qs("Lettre de la consultation " + path_utf8(folder.filename()) +
                            " reçue après la fin de sa session : gardée dans son dossier, non affichée."));
        }
        ready_again(t);
      } else {
        show_generation_display(t, d);
      }
      rec->end_flow();
    };
    ui.failure = [t, rec, kept_pending](const std::string& e) {
      if (kept_pending->load()) {
        show_letter_kept_pending(t, e);
      } else {
        show_generation_failure(t, e);
      }
      rec->end_flow();
    };
    if (letters) {
      ui.failed = [io, letters, account, kept_pending](const std::filesystem::path& f, std::exception_ptr e) {
        kept_pending->store(keep_letter_pending(*io, letters, account, f, e));
      };
      ui.unsaved = [io, letters, account](const std::filesystem::path& f, const Observation& letter) {
        keep_unsaved_letter(*io, letters, account, f, letter);
      };
    }
    start_generation(*io, transcript, folder, std::move(ui), account);
  };
}

}  // namespace orvalis
