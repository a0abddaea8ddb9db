#pragma once
// What a tab needs from the window it sits in: the page it builds into, the status
// line, the journal, a toast, the clipboard copy, its message boxes, and the window
// itself as the parent of its objects. The main window provides it; tabs see
// nothing else of it.
// UI thread only; nothing here throws.
#include <QString>

#include "gui/kit/message_box.h"
#include "gui/kit/theme.h"

class QFrame;
class QLabel;
class QPlainTextEdit;
class QWidget;

namespace orvalis {

enum class WindowPage { recording, test, wav };

class WindowServices {
 public:
  // The window, as the parent of the tab's objects and message boxes.
  virtual QWidget* window_widget() = 0;
  // The notebook page a tab builds into (a QFrame in C_BG, without a layout).
  virtual QFrame* page(WindowPage which) = 0;
  // Brings the page to the front.
  virtual void show_page(WindowPage which) = 0;
  // The status line's recording indicator.
  virtual QLabel* recording_indicator() = 0;

  // Shows the message in the status line in the given colour and puts it on
  // screen at once, even if the UI thread goes straight on to long work.
  virtual void _status(const QString& msg, const QString& colour = C_ACCENT) = 0;
  // Appends the message and a line break to the journal and scrolls to its end.
  virtual void _log(const QString& msg) = 0;
  // A 360 × 42 notice centred over the lower part of the window, destroyed after
  // `ms` milliseconds. Returns it (owned by the window).
  virtual QWidget* _show_toast(const QString& msg, int ms = 2000,
                               const QString& colour = C_SUCCESS) = 0;
  // Copies the box's text, trimmed at both ends, to the clipboard and says so; an
  // empty or blank box changes nothing.
  virtual void _copy_text(QPlainTextEdit* box) = 0;
  // A modal message box over the window; returns once the doctor has closed it,
  // with the answer to a question (message_box.h).
  virtual bool show_box(BoxKind kind, const QString& title, const QString& text) = 0;

 protected:
  virtual ~WindowServices() = default;
};

}  // namespace orvalis
