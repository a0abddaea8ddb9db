#pragma once
// A private X server for the test programs that need a real display: Xvfb on the
// first free display number, ended with the test program however that ends, and
// xdotool to act on it as a person would. Linux only; from main, before the
// QApplication exists.
#include <QString>

#include <string>

namespace orvalis::test {

struct TestDisplay {
  std::string skip_reason;  // Xvfb or xdotool missing: the tests say so and skip
  std::string start_error;  // Xvfb there but not started: the tests fail
  QString xdotool;          // the xdotool executable
  bool on_xvfb = false;     // DISPLAY names the private server
};

// For a test program's main: starts the private server (unless the program only
// lists its tests), points DISPLAY at it and QT_QPA_PLATFORM at xcb (offscreen
// without it).
TestDisplay start_test_display(int argc, char** argv);

}  // namespace orvalis::test
