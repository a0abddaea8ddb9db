/*
 * Builds the main window with its title, starting size and minimum size.
 */
#include "transcript_claude_vps/shell/main_window.h"

namespace orvalis {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Pipeline médical — Dr Armand Voltis"));
  resize(860, 1100);
  setMinimumSize(700, 800);
}

}  // namespace orvalis
