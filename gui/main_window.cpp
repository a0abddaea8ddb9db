/*
 * Builds the application's single main window from top to bottom: a header bar, a status line, a
 * separator, a three-page tab widget and a fixed-height journal. It also implements the
 * WindowServices calls through which the tabs report status, write log lines, show toasts, copy
 * text and ask questions. Behaviour owned elsewhere comes in through MainWindowHooks. The three
 * tab builders run at the end of the constructor, and the header buttons call the profile and
 * logout hooks. Closing runs before_close and then shutdown_pool once, guarded by closing_, then
 * hides the window and schedules its deletion. Helpers in the anonymous namespace give header
 * widgets their shared font and colours.
 */
#include "gui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "core/speech/app_constants.h"

namespace orvalis {
namespace {

// Every header and status widget here takes its font from this helper, so their sizes differ only
// by the point size and the bold flag.
QFont segoe(int pt, bool bold = false) {
  return QFont(QStringLiteral("Segoe UI"), pt, bold ? QFont::Bold : QFont::Normal);
}

// The background is the sidebar colour so the label blends into the header band; fg is any string
// a style sheet accepts as a colour.
QLabel* header_label(QWidget* parent, const QString& text, const QFont& font, const QString& fg) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  l->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; }").arg(fg, C_SIDEBAR));
  return l;
}

// Only the pressed background differs between callers: red for the quit button and blue-grey for
// the other two.
QPushButton* header_button(QWidget* parent, const QString& text, const QString& pressed_bg) {
  auto* b = new QPushButton(text, parent);
  b->setFont(segoe(9, true));
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { background-color: #2E3A5A; color: #94A3B8; border: 0px;"
                                  " padding: 4px 10px; }"
                                  "QPushButton:pressed { background-color: %1; color: white; }")
                       .arg(pressed_bg));
  return b;
}

// Runs a hook; a failure there must not stop the window from closing.
void run_quietly(const std::function<void()>& fn) {
  // An unset hook is skipped, so before_close or shutdown_pool may be left empty.
  if (!fn) return;
  // catch (...) swallows every exception type, so on_close always goes on to hide() and
  // deleteLater().
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace

// Starts in the page background C_BG until _status paints it in the status colour.
DotCanvas::DotCanvas(QWidget* parent) : QWidget(parent), bg_(C_BG) {
  // Fixed at 10×10 so the layout never stretches it; paintEvent draws an 8×8 circle inset by one
  // pixel.
  setFixedSize(10, 10);
  setFocusPolicy(Qt::NoFocus);
}

void DotCanvas::set_background(const QColor& c) {
  bg_ = c;
  update();
}

// Fills the whole square with the current status colour, then draws the accent circle on top; with
// the pen off the circle has no outline.
void DotCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), bg_);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(C_ACCENT));
  p.drawEllipse(QRectF(1, 1, 8, 8));
}

// Lets the layout shrink the label down to the width of one ellipsis plus its margins, so it is
// the first header item to give way; the height stays that of a plain QLabel.
QSize ElidedLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right(),
          QLabel::minimumSizeHint().height()};
}

// When the whole text fits, the result equals text(), and update_tooltip relies on that to tell
// whether anything was cut.
QString ElidedLabel::shown_text() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::update_tooltip() {
  // The tooltip carries the full text only while the drawn text is shortened, and is cleared
  // otherwise; comparing first avoids setting the same tooltip again on every paint.
  const QString tip = shown_text() == text() ? QString() : text();
  if (toolTip() != tip) setToolTip(tip);
}

// Replaces QLabel's own drawing so the elided text, not the full text, is drawn, with the
// alignment mirrored for right-to-left layouts.
void ElidedLabel::paintEvent(QPaintEvent*) {
  update_tooltip();  // the text may have changed since the last resize
  QPainter p(this);
  style()->drawItemText(&p, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                        isEnabled(), shown_text(), foregroundRole());
}

// A width change can switch eliding on or off, so the tooltip is recomputed after the base class
// has taken the new size.
void ElidedLabel::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  update_tooltip();
}

// The hooks are moved in and kept for the window's lifetime; each builder runs before any tab
// hook, so members such as status_label and log_box are already set when a tab uses them.
MainWindow::MainWindow(MainWindowHooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
  setWindowTitle(QStringLiteral("Pipeline médical — Dr Armand Voltis"));
  resize(860, 1100);
  setMinimumSize(700, 800);
  apply_theme(this);

  // Zero margins and spacing let the header and status bands reach the window edges; the notebook
  // and the journal get their padding from nested layouts instead.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  build_header();
  root->addWidget(header_bar);

  build_status_line();
  root->addWidget(status_bar);

  auto* separator = new QFrame(this);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  root->addWidget(separator);

  build_notebook();
  auto* nb_box = new QVBoxLayout();
  nb_box->setContentsMargins(10, 6, 10, 6);
  nb_box->addWidget(notebook);
  // Stretch 1 gives the notebook all extra height, while the journal (stretch 0) keeps its fixed
  // height.
  root->addLayout(nb_box, 1);

  build_journal();
  auto* journal_box = new QVBoxLayout();
  journal_box->setContentsMargins(10, 0, 10, 8);
  journal_box->addWidget(journal_section);
  root->addLayout(journal_box, 0);

  // The tabs' content comes last, so that every builder finds the whole window.
  if (hooks_.build_rec_tab) hooks_.build_rec_tab(*this);
  if (hooks_.build_test_tab) hooks_.build_test_tab(*this);
  if (hooks_.build_wav_tab) hooks_.build_wav_tab(*this);
  // Whatever page a builder selected, the window opens on the recording tab.
  notebook->setCurrentIndex(0);
}

MainWindow::~MainWindow() = default;

// The header band holds the name and connection state on the left, a stretch, then engine
// information, a status badge and three buttons on the right.
void MainWindow::build_header() {
  header_bar = new QFrame(this);
  header_bar->setObjectName(QStringLiteral("header_bar"));
  header_bar->setStyleSheet(QStringLiteral("QFrame#header_bar { background-color: %1; }").arg(C_SIDEBAR));
  header_bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* h = new QHBoxLayout(header_bar);
  h->setContentsMargins(0, 10, 0, 10);
  h->setSpacing(0);

  // Left side, from the left edge.
  h->addSpacing(12);
  h->addWidget(header_label(header_bar, QStringLiteral("🎙 Orvalis"), segoe(13, true), QStringLiteral("white")));
  h->addSpacing(12 + 20);
  auto* connection_frame = new QFrame(header_bar);
  connection_frame->setObjectName(QStringLiteral("connection_frame"));
  connection_frame->setStyleSheet(
      QStringLiteral("QFrame#connection_frame { background-color: %1; }").arg(C_SIDEBAR));
  auto* c = new QHBoxLayout(connection_frame);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(0);
  // The connection shows "disconnected" in red at first; conn_dot and conn_label are public so
  // other code can recolour and rename them.
  conn_dot = header_label(connection_frame, QStringLiteral("●"), segoe(12), QStringLiteral("#EF4444"));
  conn_label = new ElidedLabel(QStringLiteral("Déconnecté"), connection_frame);
  conn_label->setFont(segoe(9));
  conn_label->setStyleSheet(
      QStringLiteral("QLabel { color: %1; background-color: %2; }").arg(QStringLiteral("#EF4444"), C_SIDEBAR));
  c->addWidget(conn_dot);
  c->addSpacing(4);
  c->addWidget(conn_label);
  h->addWidget(connection_frame);
  h->addSpacing(20);
  // The stretch pushes everything added after it against the right edge.
  h->addStretch(1);

  // Right side, read here from left to right (placed from the right edge leftwards).
  info_label = header_label(header_bar,
                            QStringLiteral("%1 · %2 · %3 · fenêtre %4s")
                                .arg(QString::fromUtf8(ENGINE_NAME), QString::fromUtf8(WHISPER_MODEL),
                                     QString::fromUtf8(LANGUAGE).toUpper(), QString::number(WINDOW_SEC)),
                            segoe(9), QStringLiteral("#94A3B8"));
  h->addSpacing(8);
  h->addWidget(info_label);
  h->addSpacing(8 + 16);
  // A fixed green badge; nothing here changes its text.
  h->addWidget(header_label(header_bar, QStringLiteral("Claude ✓"), segoe(9, true), QStringLiteral("#4ADE80")));
  h->addSpacing(16);

  // logout_btn ("Quitter") runs on_close, which ends the application, while deconnect_btn
  // ("Déconnexion") calls the on_logout hook.
  deconnect_btn = header_button(header_bar, QStringLiteral("🔓  Déconnexion"), QStringLiteral("#3B4D70"));
  logout_btn = header_button(header_bar, QStringLiteral("⏻  Quitter"), QStringLiteral("#DC2626"));
  profile_btn = header_button(header_bar, QStringLiteral("⚙  Profil"), QStringLiteral("#3B4D70"));
  h->addWidget(deconnect_btn);
  h->addSpacing(6);
  h->addWidget(logout_btn);
  h->addSpacing(6);
  h->addWidget(profile_btn);
  h->addSpacing(6);
  // One height for the three buttons, whatever font their symbol comes from.
  int button_h = 0;
  // Takes the tallest size hint of the three and fixes all of them to it. For example, if a symbol
  // makes one button 26 px tall and the others 24 px, all three become 26 px and line up.
  for (auto* b : {deconnect_btn, logout_btn, profile_btn}) button_h = std::max(button_h, b->sizeHint().height());
  for (auto* b : {deconnect_btn, logout_btn, profile_btn}) b->setFixedHeight(button_h);

  // Each handler tests its hook at click time, so an unset hook makes the button do nothing.
  connect(profile_btn, &QPushButton::clicked, this, [this] {
    if (hooks_.on_profile) hooks_.on_profile();
  });
  connect(deconnect_btn, &QPushButton::clicked, this, [this] {
    if (hooks_.on_logout) hooks_.on_logout();
  });
  connect(logout_btn, &QPushButton::clicked, this, [this] { on_close(); });
}

// From left to right the line shows the colour square, the recording dot, the message and the
// pending-letters count, all on C_BG.
void MainWindow::build_status_line() {
  status_bar = new QFrame(this);
  status_bar->setObjectName(QStringLiteral("status_bar"));
  status_bar->setStyleSheet(QStringLiteral("QFrame#status_bar { background-color: %1; }").arg(C_BG));
  status_bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* h = new QHBoxLayout(status_bar);
  h->setContentsMargins(12, 4, 12, 4);
  h->setSpacing(0);

  dot_canvas = new DotCanvas(status_bar);
  h->addWidget(dot_canvas, 0, Qt::AlignVCenter);
  h->addSpacing(6);

  // The recording dot starts in the border colour; recording_indicator() hands it to the tabs to
  // recolour.
  rec_indicator = new QLabel(QStringLiteral("●"), status_bar);
  rec_indicator->setFont(segoe(11));
  rec_indicator->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; }").arg(C_BORDER, C_BG));
  h->addWidget(rec_indicator);
  h->addSpacing(4);

  status_label = new QLabel(status_bar);
  status_label->setFont(segoe(10));
  status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // long texts never widen the window
  // Stretch 1 gives the message all spare width and pushes pending_label to the right edge.
  h->addWidget(status_label, 1);

  pending_label = new QLabel(status_bar);
  pending_label->setObjectName(QStringLiteral("pending_label"));
  pending_label->setFont(segoe(9, true));
  pending_label->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; }").arg(C_WARN, C_BG));
  // Stays hidden until set_pending_text receives a non-empty text.
  pending_label->hide();
  h->addWidget(pending_label, 0, Qt::AlignVCenter);

  // Set directly rather than through _status, so the square keeps its C_BG background at start-up.
  status_label->setText(QStringLiteral("Prêt."));
  status_label->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; }").arg(C_ACCENT, C_BG));
}

// Document mode and no base line give flat tabs. Each page is a named QFrame, so its style sheet
// selector colours only that frame and not its children.
void MainWindow::build_notebook() {
  notebook = new QTabWidget(this);
  notebook->tabBar()->setFont(FONT_BODY());
  notebook->setDocumentMode(true);
  notebook->tabBar()->setDrawBase(false);
  // Pages are added in call order, which makes tab 0 recording, tab 1 test and tab 2 WAV.
  auto page = [this](const char* name, const QString& title) {
    auto* f = new QFrame(notebook);
    f->setObjectName(QString::fromLatin1(name));
    f->setStyleSheet(QStringLiteral("QFrame#%1 { background-color: %2; }").arg(QString::fromLatin1(name), C_BG));
    notebook->addTab(f, title);
    return f;
  };
  tab_rec = page("tab_rec", QStringLiteral("  🎙  Enregistrement  "));
  tab_test = page("tab_test", QStringLiteral("  🧪  Mode Test  "));
  tab_wav = page("tab_wav", QStringLiteral("  📁  Fichiers WAV  "));
}

// A fixed-height group box holds a monospaced log box that may grow in width only.
void MainWindow::build_journal() {
  journal_section = _make_section(this, QStringLiteral("Journal"));
  journal_section->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* v = new QVBoxLayout(journal_section);
  v->setContentsMargins(6, 4, 6, 6);
  log_box = _make_textbox(journal_section, 4, QStringLiteral("#F8F8F8"));
  log_box->setFont(FONT_MONO());
  log_box->setStyleSheet(textbox_style(QStringLiteral("#F8F8F8"), QStringLiteral("#374151")));
  log_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  v->addWidget(log_box);
}

QFrame* MainWindow::page(WindowPage which) {
  switch (which) {
    case WindowPage::recording:
      return tab_rec;
    case WindowPage::test:
      return tab_test;
    case WindowPage::wav:
      return tab_wav;
  }
  // Reached only for a value outside the three enumerators; the recording page is then returned.
  return tab_rec;
}

// Selecting by widget rather than by index keeps this right if the tab order changes.
void MainWindow::show_page(WindowPage which) { notebook->setCurrentWidget(page(which)); }

// The same colour goes to both the square and the message text.
void MainWindow::_status(const QString& msg, const QString& colour) {
  dot_canvas->set_background(QColor(colour));
  status_label->setText(msg);
  status_label->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; }").arg(colour, C_BG));
  // Pending layout and painting now, without handling input, so that the message
  // shows even when the caller goes on with long work on this thread.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // repaint() paints at once, unlike update(); it is skipped while the window is hidden.
  if (isVisible()) repaint();
}

// An empty text hides the label (for example once no letter is waiting), and any other text shows
// it.
void MainWindow::set_pending_text(const QString& text) {
  pending_label->setText(text);
  pending_label->setVisible(!text.isEmpty());
}

// Inserts through a separate cursor, so the widget's own caret and selection stay put, then
// scrolls to the bottom so the newest line is visible.
void MainWindow::_log(const QString& msg) {
  QTextCursor cursor(log_box->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(msg + QLatin1Char('\n'));
  QScrollBar* bar = log_box->verticalScrollBar();
  bar->setValue(bar->maximum());
}

// The toast is a frameless, always-on-top tool window owned by this window; it is shown without
// taking focus and deleted after ms milliseconds. The returned pointer is valid only until then.
QWidget* MainWindow::_show_toast(const QString& msg, int ms, const QString& colour) {
  auto* toast = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                      Qt::WindowDoesNotAcceptFocus);
  toast->setAttribute(Qt::WA_ShowWithoutActivating);
  toast->setObjectName(QStringLiteral("toast"));
  toast->setStyleSheet(QStringLiteral("QWidget#toast { background-color: %1; }").arg(colour));
  toast->setAttribute(Qt::WA_StyledBackground);

  // Flushing pending layout requests first makes geometry() reflect the window's current size.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QRect g = geometry();
  // The toast is centred 80 px above the bottom edge. For a window at x = 100 and 860 px wide, its
  // left edge is 100 + 430 − 180 = 350, and it is 360×42 px.
  toast->setGeometry(g.x() + g.width() / 2 - 180, g.y() + g.height() - 80, 360, 42);

  auto* v = new QVBoxLayout(toast);
  v->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(msg, toast);
  label->setFont(segoe(11, true));
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(
      QStringLiteral("QLabel { color: white; background-color: %1; padding: 10px 0px; }").arg(colour));
  v->addWidget(label);

  toast->show();
  // The toast is the timer's context, so if it is destroyed earlier along with the window, the
  // lambda never runs.
  QTimer::singleShot(ms, toast, [toast] { toast->deleteLater(); });
  return toast;
}

void MainWindow::_copy_text(QPlainTextEdit* box) {
  const QString text = box->toPlainText().trimmed();
  // A whitespace-only box copies nothing and shows no toast.
  if (text.isEmpty()) return;
  copy_sensitive_text(text);
  _show_toast(QStringLiteral("Copié dans le presse-papiers"));
}

bool MainWindow::show_box(BoxKind kind, const QString& title, const QString& text) {
  // A message_box hook replaces the default dialog, and the answer comes from whichever one was
  // shown.
  return hooks_.message_box ? hooks_.message_box(this, kind, title, text)
                            : show_message_box(this, kind, title, text);
}

void MainWindow::on_close() {
  // closing_ makes the body run once, even when both the quit button and a close event reach it.
  if (closing_) return;
  closing_ = true;
  // The hooks run while the window still exists; deleteLater then destroys it once control returns
  // to the event loop.
  run_quietly(hooks_.before_close);
  run_quietly(hooks_.shutdown_pool);
  hide();
  deleteLater();
}

void MainWindow::closeEvent(QCloseEvent* e) {
  on_close();
  // The close is accepted even on a second call, when on_close returns at once.
  e->accept();
}

}  // namespace orvalis
