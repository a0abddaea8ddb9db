#include "gui/kit/message_box.h"

#include <QMessageBox>

namespace orvalis {
namespace {
MessageBoxFn& seam() {
  static MessageBoxFn fn;  // UI thread only
  return fn;
}
}  // namespace

void set_message_box_for_tests(MessageBoxFn fn) { seam() = std::move(fn); }

void show_message_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text) {
  if (seam()) {
    seam()(parent, kind, title, text);
    return;
  }
  switch (kind) {
    case BoxKind::error:
      QMessageBox::critical(parent, title, text);
      break;
    case BoxKind::warning:
      QMessageBox::warning(parent, title, text);
      break;
    case BoxKind::information:
      QMessageBox::information(parent, title, text);
      break;
  }
}

}  // namespace orvalis
