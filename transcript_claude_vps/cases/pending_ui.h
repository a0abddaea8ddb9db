#pragma once
// TEMPORARY stand-ins for the shared theme and widget factories; removed when they land.
#include <QFont>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

namespace orvalis {
inline constexpr const char* C_BG = "#F7F8FA";
inline constexpr const char* C_PANEL = "#FFFFFF";
inline constexpr const char* C_ACCENT = "#2563EB";
inline constexpr const char* C_SUCCESS = "#16A34A";
inline constexpr const char* C_WARN = "#D97706";
inline constexpr const char* C_DANGER = "#DC2626";
inline constexpr const char* C_SUIVI = "#7C3AED";
inline constexpr const char* C_MUTED = "#6B7280";
inline constexpr const char* C_BORDER = "#E5E7EB";
inline QFont FONT_MONO() { return QFont("Consolas", 9); }
inline QFont FONT_SMALL() { return QFont("Segoe UI", 9); }
inline QFont FONT_BTN() { return QFont("Segoe UI", 10, QFont::Bold); }
inline QGroupBox* _make_section(QWidget* parent, const QString& title) {
  return new QGroupBox("  " + title + "  ", parent);
}
inline QPushButton* _make_btn(QWidget* parent, const QString& text, std::function<void()> command,
                              const QString& bg, const QString& fg = "white",
                              const QFont& font = FONT_BTN(), int width = 0, bool enabled = true) {
  auto* b = new QPushButton(text, parent);
  QObject::connect(b, &QPushButton::clicked, b, [command] { if (command) command(); });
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
