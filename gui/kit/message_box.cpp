#include "gui/kit/message_box.h"

#include <QMessageBox>

namespace orvalis {
void show_message_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text) {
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
