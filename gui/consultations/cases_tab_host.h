#pragma once
// What the test bench and WAV archive tabs need from the main window.
#include <QString>
#include <functional>

#include "gui/kit/message_box.h"

class QPlainTextEdit;
class QWidget;

namespace orvalis {

struct CasesTabHost {
  std::function<void(const QString& message, const QString& colour)> status;
  std::function<void(const QString& line)> log;
  std::function<void(const QString& message, int ms, const QString& colour)> toast;
  std::function<void(QPlainTextEdit* box)> copy_text;
  std::function<void()> show_test_tab;
  // A message box (the window's show_box); returns once the doctor has
  // closed it.
  std::function<void(BoxKind kind, const QString& title, const QString& text)> box;
};

}  // namespace orvalis
