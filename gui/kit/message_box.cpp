#include "gui/kit/message_box.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace orvalis {
namespace {

// Qt's own Yes and No buttons would read "Yes" and "No" without a translation. The
// letters O and N answer from the keyboard.
bool ask(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  QPushButton* yes = box.addButton(QStringLiteral("&Oui"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("&Non"), QMessageBox::NoRole);
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

}  // namespace

bool show_message_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text) {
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
    case BoxKind::question:
      return ask(parent, title, text);
  }
  return true;
}

bool boxes_reach_a_person() {
  const QString platform = QGuiApplication::platformName();
  return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

}  // namespace orvalis
