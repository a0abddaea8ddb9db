#pragma once
// The body of main() for GoogleTest programs that need a QApplication: widgets run
// offscreen unless QT_QPA_PLATFORM says otherwise. Call from main, on the thread
// that will be the UI thread. Programs whose tests run the real program in their
// own process, which makes its QApplication itself, use the second form.

namespace orvalis::test {

// Runs every test and ends the process with their status (without static
// destructors; under AddressSanitizer the leak check runs first). Never returns.
[[noreturn]] void run_tests_in_qapplication(int argc, char** argv);

// The same without a QApplication (the tests make theirs).
[[noreturn]] void run_tests_outside_qapplication(int argc, char** argv);

}  // namespace orvalis::test
