// Test entry for tests that need a QApplication: widgets run offscreen.
#include "support/qt_test_run.h"

int main(int argc, char** argv) { orvalis::test::run_tests_in_qapplication(argc, argv); }
