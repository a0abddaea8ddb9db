#pragma once
#include <QWidget>

namespace orvalis {

// Placeholder main window; the real one is built out in the shell.
class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace orvalis
