#include "gui/kit/message_box.h"

#include <QGuiApplication>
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

bool boxes_reach_a_person() {
  const QString platform = QGuiApplication::platformName();
  return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

}  // namespace orvalis
