#pragma once
// Helpers for tests that build the main window offscreen.
#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "gui/main_window.h"

namespace orvalis::test {

inline void pump() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

inline QList<QWidget*> toasts(const QWidget* window) {
  QList<QWidget*> out;
  for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("toast"), Qt::FindDirectChildrenOnly))
    if (w->isVisible()) out.push_back(w);
  return out;
}

// A shown main window, destroyed at the end of the test if still there.
struct ShownWindow {
  explicit ShownWindow(MainWindowHooks hooks = {}) : w(new MainWindow(std::move(hooks))) {
    w->show();
    pump();
  }
  ~ShownWindow() {
    delete w.data();
    pump();
  }
  MainWindow* operator->() const { return w.data(); }
  QPointer<MainWindow> w;
};

}  // namespace orvalis::test
