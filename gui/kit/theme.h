#pragma once
// Colours, fonts and the application-wide look.
#include <QFont>
#include <QString>

class QWidget;

namespace orvalis {

inline const QString C_BG = QStringLiteral("#F7F8FA");       // window, status line, tab pages
inline const QString C_PANEL = QStringLiteral("#FFFFFF");    // section frames, selected tab
inline const QString C_SIDEBAR = QStringLiteral("#1E2740");  // header bar
inline const QString C_ACCENT = QStringLiteral("#2563EB");   // ready / neutral, selection
inline const QString C_SUCCESS = QStringLiteral("#16A34A");  // finished work, toasts
inline const QString C_WARN = QStringLiteral("#D97706");     // work in progress
inline const QString C_DANGER = QStringLiteral("#DC2626");   // recording, errors
inline const QString C_SUIVI = QStringLiteral("#7C3AED");    // follow-up consultations
inline const QString C_MUTED = QStringLiteral("#6B7280");    // secondary text
inline const QString C_BORDER = QStringLiteral("#E5E7EB");   // borders, idle indicator
inline const QString C_TEXT = QStringLiteral("#1A1A2E");     // body text of boxes, lists and dialogs

QFont FONT_BODY();   // "Segoe UI" 10
QFont FONT_SMALL();  // "Segoe UI" 9
QFont FONT_MONO();   // "Consolas" 9
QFont FONT_BTN();    // "Segoe UI" 10 bold

// "Segoe UI" and "Consolas" are Windows fonts: elsewhere they fall back to Noto
// Sans / Noto Sans Mono, with Noto Color Emoji behind each so that emoji are drawn
// in colour. Call once, after the QApplication exists and before any widget.
void install_font_substitutions();

// The look of the whole application (dialogs included): Fusion style, the main
// window's background, and per-kind settings for tabs, section frames, scroll
// bars, progress bars and combo boxes. A frame that should take the themed
// background (C_BG) sets the dynamic property "themed" to true.
void apply_theme(QWidget* window);

}  // namespace orvalis
