/*
 * Colour constants, fonts and small widget factories for the Cases tabs. Each factory creates a
 * widget owned by the given parent and sets its background through a style sheet.
 */
#pragma once
// TEMPORARY stand-ins for the shared theme and widget factories; removed when they land.
#include <QFont>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

namespace orvalis {
inline const QString C_BG = QStringLiteral("#F7F8FA");
inline const QString C_PANEL = QStringLiteral("#FFFFFF");
inline const QString C_ACCENT = QStringLiteral("#2563EB");
inline const QString C_SUCCESS = QStringLiteral("#16A34A");
inline const QString C_WARN = QStringLiteral("#D97706");
inline const QString C_DANGER = QStringLiteral("#DC2626");
inline const QString C_SUIVI = QStringLiteral("#7C3AED");
inline const QString C_MUTED = QStringLiteral("#6B7280");
inline const QString C_BORDER = QStringLiteral("#E5E7EB");
inline QFont FONT_MONO() { return QFont("Consolas", 9); }
inline QFont FONT_SMALL() { return QFont("Segoe UI", 9); }
inline QFont FONT_BTN() { return QFont("Segoe UI", 10, QFont::Bold); }
inline QGroupBox* _make_section(QWidget* parent, const QString& title) {
  // The title is padded with two spaces on each side, so "Audio" shows as "  Audio  ".
  return new QGroupBox("  " + title + "  ", parent);
}
inline QPushButton* _make_btn(QWidget* parent, const QString& text, std::function<void()> command,
                              const QString& bg, const QString& fg = "white",
                              const QFont& font = FONT_BTN(), int width = 0, bool enabled = true) {
  auto* b = new QPushButton(text, parent);
  // The button itself is the connection's context object, so the slot goes away with the button;
  // an empty command makes a click do nothing.
  QObject::connect(b, &QPushButton::clicked, b, [command] { if (command) command(); });
  // Only background and text colour are set; for example bg C_ACCENT with the default fg gives
  // "background:#2563EB;color:white;".
  b->setStyleSheet("background:" + bg + ";color:" + fg + ";");
  b->setFont(font);
  (void)width;
  b->setEnabled(enabled);
  return b;
}
inline QPlainTextEdit* _make_textbox(QWidget* parent, int lines, const QString& bg) {
  auto* t = new QPlainTextEdit(parent);
  t->setStyleSheet("background:" + bg + ";");
  (void)lines;
  return t;
}
}  // namespace orvalis
