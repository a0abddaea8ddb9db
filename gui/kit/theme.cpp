/*
 * Makes the named fonts, maps their Windows family names to Noto fallbacks, and applies one style
 * sheet with the Fusion style to the whole application, plus a background colour on the given
 * window.
 */
#include "gui/kit/theme.h"

#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

namespace orvalis {

// Each call builds a new font, so a caller may change its copy freely.
QFont FONT_BODY() { return QFont(QStringLiteral("Segoe UI"), 10); }
QFont FONT_SMALL() { return QFont(QStringLiteral("Segoe UI"), 9); }
QFont FONT_MONO() {
  QFont f(QStringLiteral("Consolas"), 9);
  // The hint lets Qt pick a monospace face when neither Consolas nor its substitutes are
  // installed.
  f.setStyleHint(QFont::Monospace);
  return f;
}
QFont FONT_BTN() { return QFont(QStringLiteral("Segoe UI"), 10, QFont::Bold); }

void install_font_substitutions() {
  QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                             {QStringLiteral("Noto Sans"), QStringLiteral("Noto Color Emoji")});
  QFont::insertSubstitutions(QStringLiteral("Consolas"),
                             {QStringLiteral("Noto Sans Mono"), QStringLiteral("Noto Color Emoji")});
}

namespace {

// The placeholders take the colours in arg order: %1 C_BG, %2 C_PANEL, %3 C_ACCENT, %4 C_MUTED, %5
// C_BORDER; a new rule should use these numbers.
QString app_style_sheet() {
  return QStringLiteral(R"(
QDialog, QSplitter, QFrame[themed="true"] { background-color: %1; }
QTabWidget::pane { background-color: %1; border: 0px; }
QTabWidget > QStackedWidget { background-color: %1; }
QTabBar { font-family: "Segoe UI"; font-size: 10pt; }
QTabBar::tab { background-color: %1; color: %4; padding: 6px 14px; border: 0px; }
QTabBar::tab:selected { background-color: %2; color: %3; }
QGroupBox { background-color: %2; border: 1px solid %5; margin-top: 9px; padding-top: 6px;
            font-family: "Segoe UI"; font-size: 9pt; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 8px;
                   padding: 0px 3px; color: %4; background-color: %2; }
QScrollBar:vertical { background-color: %1; width: 12px; border: 0px; margin: 12px 0px 12px 0px; }
QScrollBar:horizontal { background-color: %1; height: 12px; border: 0px; margin: 0px 12px 0px 12px; }
QScrollBar::handle { background-color: %5; border: 0px; }
QScrollBar::handle:vertical { min-height: 20px; }
QScrollBar::handle:horizontal { min-width: 20px; }
QScrollBar::add-line, QScrollBar::sub-line { background-color: %5; border: 0px;
                                             subcontrol-origin: margin; }
QScrollBar::add-line:vertical { height: 12px; subcontrol-position: bottom; }
QScrollBar::sub-line:vertical { height: 12px; subcontrol-position: top; }
QScrollBar::add-line:horizontal { width: 12px; subcontrol-position: right; }
QScrollBar::sub-line:horizontal { width: 12px; subcontrol-position: left; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QProgressBar:horizontal { background-color: %5; border: 0px; }
QProgressBar::chunk:horizontal { background-color: %3; }
QComboBox { font-family: "Segoe UI"; font-size: 10pt; }
)")
      .arg(C_BG, C_PANEL, C_ACCENT, C_MUTED, C_BORDER);
}

}  // namespace

void apply_theme(QWidget* window) {
  // Fusion stands for the flat "clam" look; when a platform lacks it the current
  // style simply stays.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  // The application font is the small one (9 pt); _make_btn and _make_textbox set the larger fonts
  // on their own widgets.
  QApplication::setFont(FONT_SMALL());
  // Set on qApp rather than the window, the sheet also reaches dialogs and other top-level
  // windows.
  qApp->setStyleSheet(app_style_sheet());
  if (window) {
    // The sheet colours only dialogs, splitters and themed frames, so the window's own background
    // comes from its palette; autoFillBackground has Qt paint that Window colour.
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, QColor(C_BG));
    window->setPalette(pal);
    window->setAutoFillBackground(true);
  }
}

}  // namespace orvalis
