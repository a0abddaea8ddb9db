#include "core/base/paths.h"

#include <cstdlib>

namespace orvalis {

// Linux and the other POSIX systems: under the home folder.
std::filesystem::path BASE_DIR() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / "Orvalis";
}

const char* text_line_end() { return "\n"; }

bool file_names_ignore_case() { return false; }

}  // namespace orvalis
