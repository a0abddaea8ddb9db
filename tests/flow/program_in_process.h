#pragma once
// The real program, the Application as main builds it, run inside this test
// process (offscreen) with parts of the test's: a scratch base folder, the stand-in
// service, a credential store in memory, message boxes recorded, a recogniser of
// the test's. A script of the test runs inside the program's event loop once it
// turns, acting as the people at the PC do: the real login dialog answered with key
// presses, the window's own buttons.
//
// One program per process: its background registry and its window pool end with
// it. A later test of the same process therefore runs again in a fresh process of
// this test program (program_runs_here). The test program's main creates no
// QApplication (the program makes its own). Test thread only.
#include <QString>

#include <functional>
#include <vector>

#include "app/application.h"
#include "gui/kit/message_box.h"

namespace orvalis {
class MainWindow;
}

namespace orvalis::test {

struct ShownBox {
  BoxKind kind;
  QString title, text;
};

// The message boxes the program showed, in order: a stand-in that records each
// and, as a box would while the doctor reads it, turns the event loop briefly.
class BoxRecorder {
 public:
  MessageBoxFn seam();
  const std::vector<ShownBox>& shown() const { return shown_; }

 private:
  std::vector<ShownBox> shown_;
};

// Whether this test may run the program in this process. When one already ran
// here, the test is run again in a fresh process of this test program, whose
// outcome becomes this test's, and the caller returns at once:
//   if (!program_runs_here()) return;
bool program_runs_here();

// Runs the program with `parts` until its window is gone and returns its exit
// code. `script` (if any) runs in the program's event loop as soon as it turns
// (inside a box shown before the window, if one turns it first); then, done or
// failed, "⏻  Quitter" closes the window if it still stands.
int run_program(ApplicationParts parts, std::function<void()> script);

// The main window of the program running in this process, or nullptr.
MainWindow* program_window();

}  // namespace orvalis::test
