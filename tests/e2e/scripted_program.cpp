// The program as the scripted run drives it: the parts of the program for the
// practice, except that the pending letters are sent again every
// ORVALIS_RETRY_DELAY_MS milliseconds instead of after 1, 2, 5, 10 then 15 minutes.
#include <chrono>
#include <cstdlib>
#include <utility>

#include "app/application.h"

int main(int argc, char** argv) {
  orvalis::ApplicationParts parts = orvalis::parts_from_environment();
  if (const char* v = std::getenv("ORVALIS_RETRY_DELAY_MS"); v && *v) {
    const long ms = std::strtol(v, nullptr, 10);
    if (ms > 0) parts.retry_delay = [ms](int) { return std::chrono::milliseconds(ms); };
  }
  orvalis::Application application(std::move(parts));
  return application.run(argc, argv);
}
