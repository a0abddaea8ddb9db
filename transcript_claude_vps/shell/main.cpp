#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "transcript_claude_vps/shell/main_window.h"
#include "transcript_claude_vps/shell/ui_post.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  auto* window = new orvalis::MainWindow();
  window->setAttribute(Qt::WA_DeleteOnClose);
  orvalis::ui_post_install(window);
  window->show();
  const int rc = app.exec();
  // Background threads may still run: end the process without running static
  // destructors under their feet.
  std::fflush(nullptr);
  std::_Exit(rc);
}
