#pragma once
// Widget makers shared by every tab and dialog. The caller places what they return.
#include <QPlainTextEdit>
#include <QString>
#include <functional>

#include "gui/kit/theme.h"

class QGroupBox;
class QMimeData;
class QPushButton;
class QWidget;

namespace orvalis {

// The clipboard format that asks clipboard managers not to keep an entry (Linux).
inline constexpr const char* CLIPBOARD_SECRET_HINT = "x-kde-passwordManagerHint";

// Puts the text on the clipboard as plain text for pasting, marked as sensitive so
// that clipboard managers (x-kde-passwordManagerHint "secret") and the Windows
// clipboard history do not keep the patient's letter. UI thread.
void copy_sensitive_text(const QString& text);

// Marks clipboard data as not to be kept (ui_factories_posix.cpp,
// ui_factories_win.cpp): on Linux the CLIPBOARD_SECRET_HINT format that Klipper and
// the other clipboard managers honour; on Windows the formats that keep it out of
// the clipboard history and away from cloud clipboard sync.
void mark_clipboard_secret(QMimeData& data);

// Empties the clipboard when it still holds the last text copy_sensitive_text put
// there (at logout: the last patient's letter goes with the doctor); whatever was
// copied since, by the doctor or another program, stays. UI thread.
void clear_copied_text();

// A section frame (white labelled frame) titled "  {title}  ".
QGroupBox* _make_section(QWidget* parent, const QString& title);

// A flat push button: given colours, kept while pressed; border 0; padding 10 px
// left/right and 5 px above/below; hand cursor. `width_chars` > 0 fixes the width
// to that many average characters (plus the padding). `command` may be empty.
QPushButton* _make_btn(QWidget* parent, const QString& text, std::function<void()> command,
                       const QString& bg, const QString& fg = QStringLiteral("white"),
                       const QFont& font = FONT_BTN(), int width_chars = 0, bool enabled = true);

// A multi-line text box `lines` high with a vertical scroll bar, wrapping at word
// boundaries, "Segoe UI" 10, text "#1A1A2E" on `bg`, no border, C_ACCENT selection
// with white selected text. It stays editable. Its preferred height is the given
// number of lines; it grows only where the caller's layout gives it room.
QPlainTextEdit* _make_textbox(QWidget* parent, int lines, const QString& bg);

// The style sheet of a _make_textbox box with other colours (the journal uses it).
QString textbox_style(const QString& bg, const QString& fg);

}  // namespace orvalis
