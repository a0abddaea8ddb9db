// Runs the tests of a program under a QApplication and ends the process.
#include "support/qt_test_run.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define ORVALIS_LEAK_CHECK_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVALIS_LEAK_CHECK_AT_EXIT 1
#endif
#endif
#ifdef ORVALIS_LEAK_CHECK_AT_EXIT
#include <sanitizer/lsan_interface.h>
#endif

namespace orvalis::test {

namespace {

// Ends as the program does: a worker a test left behind on purpose (an abandoned
// recording, a late service answer) may still use the process's globals, so no
// static destructor runs under its feet. The leak check still runs first.
[[noreturn]] void end_tests(int rc) {
  std::fflush(nullptr);
#ifdef ORVALIS_LEAK_CHECK_AT_EXIT
  __lsan_do_leak_check();
#endif
  std::_Exit(rc);
}

void offscreen_unless_told() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace

void run_tests_in_qapplication(int argc, char** argv) {
  offscreen_unless_told();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  end_tests(RUN_ALL_TESTS());
}

void run_tests_outside_qapplication(int argc, char** argv) {
  offscreen_unless_told();
  ::testing::InitGoogleTest(&argc, argv);
  end_tests(RUN_ALL_TESTS());
}

}  // namespace orvalis::test
