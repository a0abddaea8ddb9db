#include "gui/recording/recording_tab.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>


#include "core/base/folders.h"
#include "core/base/text_util.h"
#include "core/recording/chunk_pool.h"
#include "core/recording/record_key.h"
#include "core/async/background_tasks.h"
#include "core/async/ui_post.h"
#include "core/base/qt_text.h"
#include "gui/kit/ui_factories.h"
#include "gui/kit/window_services.h"
#include "gui/kit/message_box.h"
#include "core/speech/recogniser.h"

namespace orvalis {
namespace {

const QString METER_BG = QStringLiteral("#E5E7EB");
const QString LIVE_BG = QStringLiteral("#EEF6FB");
const QString RESULT_BG = QStringLiteral("#F0FFF4");
constexpr int VU_REFRESH_MS = 50;

QPointer<RecordingTab> g_tab;


// `w` inside a container that adds the given margins around it.
QWidget* padded(QWidget* w, int left, int top, int right, int bottom,
                Qt::Alignment align = {}) {
  auto* box = new QWidget(w->parentWidget());
  auto* l = new QHBoxLayout(box);
  l->setContentsMargins(left, top, right, bottom);
  l->setSpacing(0);
  l->addWidget(w, 0, align);
  return box;
}

QString label_style(const QString& fg, const QString& bg) {
  return QStringLiteral("QLabel { color: %1; background-color: %2; }").arg(fg, bg);
}

// One legend entry's 8 × 8 dot: a circle from (1, 1) to (7, 7) without outline.
class LegendDot : public QWidget {
 public:
  LegendDot(QWidget* parent, const QString& colour) : QWidget(parent), colour_(colour) {
    setFixedSize(8, 8);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(C_PANEL));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(colour_));
    p.drawEllipse(QRectF(1, 1, 6, 6));
  }

 private:
  QString colour_;
};

// The recording key pressed in one of the program's windows while a modal box is
// open, where the window's shortcut cannot take it: handed to `on_press`, and
// kept from the box. Watches the application's events while it lives.
class RecordKeyInBox : public QObject {
 public:
  RecordKeyInBox(QObject* parent, std::function<void()> on_press)
      : QObject(parent), on_press_(std::move(on_press)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !QApplication::activeModalWidget()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != RECORD_TOGGLE_KEY || !is_record_key_press(key->modifiers())) return false;
    // The first receiver takes it (the window, then its focus widget, would see it again).
    if (!key->isAutoRepeat()) on_press_();
    return true;
  }

 private:
  std::function<void()> on_press_;
};

// Brings each window to the front, shown again as it was (maximised or not) if
// minimised.
void bring_to_front(std::initializer_list<QWidget*> widgets) {
  for (QWidget* w : widgets) {
    if (!w) continue;
    w = w->window();
    if (w->isMinimized()) {
      w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
      w->show();
    }
    w->raise();
    w->activateWindow();
  }
}

}  // namespace

VuCanvas::VuCanvas(QWidget* parent) : QWidget(parent) {
  setFixedSize(VU_W, VU_H);
  setFocusPolicy(Qt::NoFocus);
}

void VuCanvas::set_level(double level) {
  const int w = vu_bar_width(level);
  const QString colour = w > 0 ? QString::fromLatin1(_vu_color(std::min(level, 1.0))) : QString();
  if (w == bar_width_ && colour == bar_colour_) return;
  bar_width_ = w;
  bar_colour_ = colour;
  update();
}

void VuCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, 0, VU_W, VU_H), QColor(METER_BG));
  if (bar_width_ > 0) p.fillRect(QRect(0, 0, bar_width_, VU_H), QColor(bar_colour_));
}

RecordingTab::RecordingTab(WindowServices& window, Storage storage, ConsultationSeams seams)
    : QObject(window.window_widget()),
      bell([] { QApplication::beep(); }),
      window_(window),
      seams_(std::move(seams)),
      folders_(std::move(storage)) {
  _chunk_pool();
  build();
}

// The window may go without on_close (a refused login after a logout): the
// recording is then closed the same way, so that its worker ends.
RecordingTab::~RecordingTab() { on_close(); }

void RecordingTab::build() {
  QWidget* page = window_.page(WindowPage::recording);
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(build_buttons(page));
  v->addWidget(padded(build_levels(page), 8, 0, 8, 6));
  v->addWidget(padded(build_live_transcript(page), 8, 0, 8, 4), 0);
  v->addWidget(padded(build_result(page), 8, 0, 8, 4), 1);
}

// 1. Buttons, and the recording key.
QWidget* RecordingTab::build_buttons(QWidget* page) {
  auto* row = new QFrame(page);
  row->setProperty("themed", true);
  row->setStyleSheet(QStringLiteral("QFrame { background-color: %1; }").arg(C_BG));
  auto* rl = new QHBoxLayout(row);
  rl->setContentsMargins(8, 8, 8, 8);
  rl->setSpacing(8);
  start_button = _make_btn(row, QStringLiteral("▶  Démarrer"), [this] { start_recording(); },
                           C_SUCCESS, QStringLiteral("white"), FONT_BTN(), 18, true);
  stop_button = _make_btn(row, QStringLiteral("⏹  Arrêter"), [this] { stop_recording(); },
                          C_DANGER, QStringLiteral("white"), FONT_BTN(), 18, false);
  const QString key = record_key_name();
  start_button->setToolTip(QStringLiteral("Démarrer l'enregistrement (%1)").arg(key));
  stop_button->setToolTip(QStringLiteral("Arrêter l'enregistrement (%1)").arg(key));
  // The key alone or with Shift (is_record_key_press). Qt tells each press from a
  // repeat by itself (isAutoRepeat), whatever was pressed or released around it,
  // so nothing here waits for a release.
  record_shortcut = new QShortcut(window_.window_widget());
  record_shortcut->setKeys({QKeySequence(RECORD_TOGGLE_KEY), QKeySequence(Qt::SHIFT | RECORD_TOGGLE_KEY)});
  record_shortcut->setContext(Qt::ApplicationShortcut);
  record_shortcut->setAutoRepeat(false);
  connect(record_shortcut, &QShortcut::activated, this, [this] { press_record_key(); });
  // A box open shuts every shortcut out: the key pressed in the box reaches
  // press_record_key() from here.
  new RecordKeyInBox(this, [this] { press_record_key(); });
  rl->addWidget(start_button);
  rl->addWidget(stop_button);
  rl->addStretch(1);
  return row;
}

// 2. Levels.
QWidget* RecordingTab::build_levels(QWidget* page) {
  QGroupBox* levels = _make_section(page, QStringLiteral("Niveau d'enregistrement"));
  levels->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* grid = new QGridLayout(levels);
  grid->setSpacing(0);
  grid->setContentsMargins(0, 0, 0, 0);
  const int caption_w = QFontMetrics(FONT_MONO()).horizontalAdvance(QStringLiteral("00000"));
  auto caption = [&](const QString& text) {
    auto* l = new QLabel(text, levels);
    l->setFont(FONT_MONO());
    l->setStyleSheet(label_style(C_MUTED, C_PANEL));
    // Five characters wide at least; "Peak :" needs six and is never cut.
    l->setMinimumWidth(caption_w);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return padded(l, 8, 3, 4, 3);
  };
  canvas_rms = new VuCanvas(levels);
  canvas_peak = new VuCanvas(levels);
  grid->addWidget(caption(QStringLiteral("RMS :")), 0, 0);
  grid->addWidget(padded(canvas_rms, 0, 3, 8, 3), 0, 1, Qt::AlignLeft);
  grid->addWidget(caption(QStringLiteral("Peak :")), 1, 0);
  grid->addWidget(padded(canvas_peak, 0, 3, 8, 3), 1, 1, Qt::AlignLeft);
  auto* legend = new QFrame(levels);
  legend->setStyleSheet(QStringLiteral("QFrame { background-color: %1; }").arg(C_PANEL));
  auto* ll = new QHBoxLayout(legend);
  ll->setContentsMargins(0, 0, 0, 4);
  ll->setSpacing(0);
  const struct {
    const char* colour;
    const char* text;
  } entries[] = {{"#22C55E", "0–60% bon"}, {"#F59E0B", "60–85% fort"}, {"#EF4444", ">85% saturation"}};
  for (const auto& e : entries) {
    ll->addSpacing(6);
    ll->addWidget(new LegendDot(legend, QString::fromUtf8(e.colour)));
    ll->addSpacing(1);
    auto* t = new QLabel(QString::fromUtf8(e.text), legend);
    t->setFont(QFont(QStringLiteral("Segoe UI"), 7));
    t->setStyleSheet(label_style(C_MUTED, C_PANEL));
    ll->addWidget(t);
    ll->addSpacing(8);
  }
  grid->addWidget(legend, 2, 1, Qt::AlignLeft);
  grid->setColumnStretch(1, 1);
  return levels;
}

// 3. Live transcript.
QWidget* RecordingTab::build_live_transcript(QWidget* page) {
  QGroupBox* live = _make_section(page, QStringLiteral("Transcription temps réel (Whisper)"));
  auto* lv = new QVBoxLayout(live);
  lv->setContentsMargins(0, 0, 0, 0);
  lv->setSpacing(0);
  transcript_box = _make_textbox(live, 4, LIVE_BG);
  transcript_box->setFont(QFont(QStringLiteral("Segoe UI"), 7));
  connect(transcript_box->document(), &QTextDocument::contentsChange, this,
          [this](int position, int, int added) {
            if (appending_live_) return;
            doctor_edit_end_ = transcript_box->document()->isEmpty() ? -1 : position + added;
            if (on_screen_ && on_screen_ == consultation_.get())
              consultation_->set_transcript(transcript_box->toPlainText().toStdString());
          });
  lv->addWidget(padded(transcript_box, 6, 4, 6, 0));
  consult_type_label = new QLabel(QString(), live);
  QFont type_font(QStringLiteral("Segoe UI"), 9);
  type_font.setBold(true);
  consult_type_label->setFont(type_font);
  consult_type_label->setStyleSheet(label_style(C_MUTED, C_PANEL));
  consult_type_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lv->addWidget(padded(consult_type_label, 8, 2, 8, 4));
  return live;
}

// 4. Result.
QWidget* RecordingTab::build_result(QWidget* page) {
  QGroupBox* result = _make_section(page, QStringLiteral("Observation médicale générée"));
  auto* rv = new QVBoxLayout(result);
  rv->setContentsMargins(0, 0, 0, 0);
  rv->setSpacing(0);
  result_box = _make_textbox(result, 16, RESULT_BG);
  rv->addWidget(padded(result_box, 6, 4, 6, 0), 1);
  copy_button = _make_btn(result, QStringLiteral("⎘  Copier le résultat"),
                          [this] { window_._copy_text(result_box); }, C_ACCENT,
                          QStringLiteral("white"), FONT_SMALL());
  rv->addWidget(padded(copy_button, 8, 4, 8, 4, Qt::AlignRight));
  return result;
}

void RecordingTab::log(const std::string& line) { window_._log(qs(line)); }

void RecordingTab::set_indicator(const QString& colour) {
  window_.recording_indicator()->setStyleSheet(label_style(C_BORDER, colour));
}

void RecordingTab::start_recording() {
  // Also refused while the previous consultation's flow (completion, generation)
  // has not ended: the tab shows one consultation at a time.
  if (is_recording() || flow_busy_) return;
  std::filesystem::path folder;
  try {
    folder = folders_.make_new();
    // A name freed by a removed folder may still name a recording kept for
    // recovery (its save failed): the new spool would overwrite it. Such a name
    // keeps its (new, empty) folder for the recovery and is not used.
    std::error_code ec;
    while (std::filesystem::exists(spool_path_for(storage(), folder), ec)) folder = folders_.make_new();
  } catch (const std::exception& e) {
    window_.show_box(BoxKind::error, QStringLiteral("Erreur"),
              QStringLiteral("Impossible de créer le dossier de consultation :\n") + qs(e.what()));
    return;
  }
  log("Nouvelle consultation : " + path_utf8(folder));

  // The previous consultation is over: let go (its worker has returned or is about to).
  on_screen_ = nullptr;
  keep_until_exit(std::move(consultation_));
  // Decoded with the words of the doctor pressing Start, until its end.
  consultation_ = std::make_unique<Consultation>(storage(), folder, seams_, lexicon_in_force());
  transcript_box->clear();
  result_box->clear();
  consult_type_label->setText(QString());
  consult_type_label->setStyleSheet(label_style(C_MUTED, C_PANEL));
  on_screen_ = consultation_.get();

  // Load the recogniser while the doctor speaks (a failure shows at the first window).
  background_tasks().start([](std::stop_token) { get_whisper_model(); });

  try {
    consultation_->start_capture(close_stop_bound);
  } catch (const std::exception& e) {
    on_screen_ = nullptr;
    consultation_.reset();
    window_.show_box(BoxKind::error, QStringLiteral("Erreur"),
              QStringLiteral("Impossible de démarrer l'enregistrement :\n") + qs(e.what()));
    return;
  }

  // What the consultation reports reaches the tab only while the tab lives and
  // still shows that consultation.
  QPointer<RecordingTab> self(this);
  const Consultation* shown = consultation_.get();
  auto showing = [self, shown] { return self && self->consultation_.get() == shown; };
  StreamingHooks hooks;
  hooks.post = post_to_ui;
  hooks.append_live = [self, shown](const std::string& text) {
    if (self && self->on_screen_ == shown) self->_append_live(text);
  };
  hooks.tail_status = [self, showing] {
    if (showing()) self->window_._status(QStringLiteral("Finalisation transcription…"), C_WARN);
  };
  hooks.log = [self](const std::string& line) {
    if (self) self->log(line);
  };
  hooks.complete = [self, showing] {
    if (showing()) self->_on_transcription_complete();
  };
  flow_busy_ = true;
  consultation_->start_whisper_worker(std::move(hooks));

  window_._status(QStringLiteral("Enregistrement en cours…"), C_DANGER);
  log(std::string("Enregistrement démarré — provider : ") + PROVIDER_LABEL);
  start_button->setEnabled(false);
  stop_button->setEnabled(true);
  set_indicator(C_DANGER);
}

void RecordingTab::stop_recording() {
  if (!is_recording()) return;
  const StreamStopOutcome out = consultation_->stop_capture(stop_bound);
  set_indicator(C_BORDER);
  if (out.abandoned) log("Le pilote audio ne répond plus : flux audio abandonné.");
  const std::string close_error = out.error;
  window_._status(QStringLiteral("Finalisation transcription…"), C_ACCENT);
  stop_button->setEnabled(false);
  log("Enregistrement arrêté — finalisation…");
  // Shown last: the box turns the event loop, so the completion step may run while
  // it is open, and nothing of Stop may come after it.
  if (!close_error.empty()) {
    window_.show_box(BoxKind::warning, QStringLiteral("Attention"),
                     QStringLiteral("Fermeture flux audio :\n") + qs(close_error));
  }
}

void RecordingTab::press_record_key() {
  QWidget* box = QApplication::activeModalWidget();
  switch (record_key_action(start_button->isEnabled(), stop_button->isEnabled(), box != nullptr)) {
    case RecordKeyAction::show_box:
      // The doctor may not see the box (behind the practice's software): the
      // window and the box come forward, and the bell says the key did nothing.
      bring_to_front({window_.window_widget(), box});
      if (bell) bell();
      break;
    case RecordKeyAction::start:
      window_.show_page(WindowPage::recording);
      start_button->click();
      break;
    case RecordKeyAction::stop:
      window_.show_page(WindowPage::recording);
      stop_button->click();
      break;
    case RecordKeyAction::none:
      break;
  }
}

void RecordingTab::update_vu() {
  const Capture* levels = consultation_ ? &consultation_->capture() : nullptr;
  canvas_rms->set_level(levels ? levels->current_rms.load() : 0.0);
  canvas_peak->set_level(levels ? levels->current_peak.load() : 0.0);
  QTimer::singleShot(VU_REFRESH_MS, this, [this] { update_vu(); });
}

void RecordingTab::_append_live(const std::string& text) {
  const QString added = qs(joined_window_text(transcript_box->toPlainText().toStdString(), text));
  if (added.isEmpty()) return;
  // A doctor typing at the end keeps typing there: the window's text goes after
  // the cursor instead of carrying it along, so the typed words are never split.
  const int position = transcript_box->textCursor().position();
  const bool keep_doctor = !transcript_box->textCursor().hasSelection() &&
                           position == doctor_edit_end_ &&
                           position == transcript_box->document()->characterCount() - 1;
  appending_live_ = true;
  QTextCursor c(transcript_box->document());
  c.movePosition(QTextCursor::End);
  c.insertText(added);
  appending_live_ = false;
  if (keep_doctor) {
    QTextCursor kept(transcript_box->document());
    kept.setPosition(position);
    transcript_box->setTextCursor(kept);
  }
  transcript_box->verticalScrollBar()->setValue(transcript_box->verticalScrollBar()->maximum());
}

void RecordingTab::end_flow() {
  flow_busy_ = false;
  start_button->setEnabled(true);
  stop_button->setEnabled(false);
  if (after_flow_) std::exchange(after_flow_, {})();
}

void RecordingTab::finish_then(std::function<void()> then) {
  if (!flow_busy_) {
    then();
    return;
  }
  after_flow_ = std::move(then);
  if (is_recording()) stop_recording();
}

void RecordingTab::forget_patient() {
  on_screen_ = nullptr;
  transcript_box->clear();
  result_box->clear();
  consult_type_label->clear();
}

void RecordingTab::_on_transcription_complete() {
  if (!consultation_ || consultation_->recording_abandoned()) return;
  Consultation& consultation = *consultation_;
  window_._status(QStringLiteral("Transcription terminée — génération médicale…"), C_WARN);
  log("Transcription streaming terminée.");

  const std::string transcript = strip_ws(consultation.transcript());
  // Writing a long recording takes a moment: off the UI thread. The consultation
  // stays until the writing has ended (hold_while_saving), and the rest of the
  // step runs only while this tab still shows it.
  const QPointer<RecordingTab> self(this);
  auto journal = [self](const std::string& line) {
    post_to(self, [line](RecordingTab& tab) { tab.log(line); });
  };
  run_in_background(
      this,
      [c = &consultation, hold = consultation.hold_while_saving(), transcript, journal] {
        // The consultation folder removed while the doctor was recording (by hand,
        // by a clean-up): made again, so that the recording and its transcript
        // still land in it. When it cannot be made, saving fails and says so.
        std::error_code ec;
        if (!std::filesystem::exists(c->folder(), ec) && std::filesystem::create_directories(c->folder(), ec)) {
          journal("Le dossier de la consultation avait disparu : il a été recréé (" + path_utf8(c->folder()) + ").");
        }
        return c->_save_audio_and_transcript(transcript, journal);
      },
      [shown = &consultation, transcript](RecordingTab& tab, const SaveReport& report) {
        if (tab.consultation_.get() == shown) tab.finish_completion(report, transcript);
      },
      [shown = &consultation, transcript](RecordingTab& tab, const std::string& error) {
        SaveReport report;
        report.failures.push_back(error);
        if (tab.consultation_.get() == shown) tab.finish_completion(report, transcript);
      });
}

void RecordingTab::finish_completion(const SaveReport& report, const std::string& transcript) {
  const std::filesystem::path folder = consultation_->folder();  // a box may let the tab move on
  for (const auto& failure : report.failures) window_.show_box(BoxKind::error, QStringLiteral("Erreur"), qs(failure));
  if (!report.transcript_saved) {
    // The transcript stays in the box; nothing is sent without a saved copy.
    end_flow();
    window_._status(QStringLiteral("Échec de la sauvegarde — prêt."), C_DANGER);
    return;
  }

  const std::size_t n = utf8_length(transcript);
  if (n < MIN_TRANSCRIPT_CHARS) {
    window_.show_box(BoxKind::warning, QStringLiteral("Transcription insuffisante"),
                     qs(short_transcript_message(n)));
    end_flow();
    window_._status(QStringLiteral("Transcription vide — prêt."), C_MUTED);
    return;
  }
  if (on_generate) {
    on_generate(folder, transcript);
    return;
  }
  end_flow();
  window_._status(QStringLiteral("Transcription enregistrée — prêt."), C_SUCCESS);
}

void RecordingTab::on_close() {
  if (!consultation_) return;
  if (consultation_->is_recording()) {
    consultation_->abandon_recording();
  } else if (flow_busy_) {
    // Stopped: the recording is whole in memory and nearly all in its recovery
    // copy; the worker puts the rest in and closes it, and the next start makes it
    // the consultation's "audio.wav".
    consultation_->abandon_stopped_recording(close_drain_bound);
  }
  // Errors are ignored: the window goes all the same.
  consultation_->stop_capture(close_stop_bound);
  on_screen_ = nullptr;
  keep_until_exit(std::move(consultation_));
}

RecordingTab* build_recording_tab(WindowServices& window, const Storage& storage, ConsultationSeams seams) {
  auto* tab = new RecordingTab(window, storage, std::move(seams));
  g_tab = tab;
  return tab;
}

RecordingTab* recording_tab() { return g_tab.data(); }

}  // namespace orvalis
