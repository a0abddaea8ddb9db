// Entry point: the program for the practice, built from its environment, from start
// to the end of its last thread (application.h).
#include <cstdio>
#include <optional>

#include "app/application.h"
#include "app/command_line.h"

int main(int argc, char** argv) {
  // --version, --help and an unknown option are answered here, before any folder or
  // display is touched, on the console the program was started from.
  if (const std::optional<int> rc =
          orvalis::answer_command_line(argc, argv, stdout, stderr, orvalis::attach_console_output))
    return *rc;
  orvalis::Application application(orvalis::parts_from_environment());
  return application.run(argc, argv);
}
