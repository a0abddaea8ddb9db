/*
 * Builds the shared widgets with their look set inline, and handles sensitive clipboard copies:
 * copy_sensitive_text records what it placed, and clear_copied_text empties the clipboard only
 * while it still holds that record. TextBox derives its height hints from its font's line spacing.
 */
#include "gui/kit/ui_factories.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QGroupBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>

namespace orvalis {
namespace {

// A text box whose preferred height is a number of lines of its own font.
class TextBox : public QPlainTextEdit {
 public:
  TextBox(QWidget* parent, int lines) : QPlainTextEdit(parent), lines_(lines) {}

  QSize sizeHint() const override {
    QSize s = QPlainTextEdit::sizeHint();
    s.setHeight(lines_height());
    return s;
  }
  QSize minimumSizeHint() const override {
    QSize s = QPlainTextEdit::minimumSizeHint();
    // The minimum is at most two lines, so a layout can squeeze a tall box to two lines but no
    // further; a one-line box keeps one.
    s.setHeight(std::min(lines_height(), QFontMetrics(font()).lineSpacing() * 2 + chrome()));
    return s;
  }

 private:
  int chrome() const {
    const QMargins m = contentsMargins();
    return m.top() + m.bottom() + static_cast<int>(2 * document()->documentMargin());
  }
  // With 16 px line spacing, 5 lines and 4 px of chrome, the preferred height is 16*5+4 = 84 px.
  int lines_height() const { return QFontMetrics(font()).lineSpacing() * lines_ + chrome(); }

  int lines_;
};

// The text copy_sensitive_text put on the clipboard last (null once cleared).
QString& copied_text() {
  static QString text;
  return text;
}

// The clipboard may give line ends back as the system keeps them.
QString without_cr(QString text) { return text.remove(QLatin1Char('\r')); }

}  // namespace

QGroupBox* _make_section(QWidget* parent, const QString& title) {
  auto* box = new QGroupBox(QStringLiteral("  ") + title + QStringLiteral("  "), parent);
  return box;
}

QPushButton* _make_btn(QWidget* parent, const QString& text, std::function<void()> command,
                       const QString& bg, const QString& fg, const QFont& font, int width_chars,
                       bool enabled) {
  auto* b = new QPushButton(text, parent);
  b->setFont(font);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  // Disabled buttons keep their colours but their text is dimmed, so the doctor
  // can tell at a glance that they do nothing.
  QColor dim(fg);
  // Alpha 110 of 255 leaves the text about 43 % opaque; HexArgb keeps that alpha in the colour
  // name the sheet uses.
  dim.setAlpha(110);
  b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: 0px;"
                                  " padding: 5px 10px; }"
                                  "QPushButton:pressed { background-color: %1; color: %2; }"
                                  "QPushButton:disabled { color: %3; }")
                       .arg(bg, fg, dim.name(QColor::HexArgb)));
  if (width_chars > 0) {
    const QFontMetrics fm(font);
    // The width is that many '0' glyphs plus 20 px for the padding: ten 8 px characters give 100
    // px.
    b->setFixedWidth(fm.horizontalAdvance(QString(width_chars, QLatin1Char('0'))) + 20);
  }
  b->setEnabled(enabled);
  // The button is the connection's context, so the command goes with the button; an empty command
  // connects nothing.
  if (command) QObject::connect(b, &QPushButton::clicked, b, [cmd = std::move(command)] { cmd(); });
  return b;
}

QString textbox_style(const QString& bg, const QString& fg) {
  return QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: 0px;"
                        " selection-background-color: %3; selection-color: white; }")
      .arg(bg, fg, C_ACCENT);
}

QPlainTextEdit* _make_textbox(QWidget* parent, int lines, const QString& bg) {
  auto* box = new TextBox(parent, lines);
  box->setFont(QFont(QStringLiteral("Segoe UI"), 10));
  box->setFrameShape(QFrame::NoFrame);
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box->setStyleSheet(textbox_style(bg, C_TEXT));
  return box;
}

void copy_sensitive_text(const QString& text) {
  copied_text() = text;
  auto* data = new QMimeData;
  data->setText(text);
  mark_clipboard_secret(*data);
  QGuiApplication::clipboard()->setMimeData(data);  // the clipboard owns it
}

void clear_copied_text() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Carriage returns are dropped from both sides, so line ends changed by the system still match;
  // a null record leaves the clipboard alone.
  if (!copied_text().isNull() && without_cr(clipboard->text()) == without_cr(copied_text())) clipboard->clear();
  // Reset to null either way, so a second call clears nothing copied later.
  copied_text() = QString();
}

}  // namespace orvalis
