#include "core/base/paths.h"

#include <cstdlib>

namespace orvalis {

std::filesystem::path BASE_DIR() {
#ifdef _WIN32
  return std::filesystem::path("C:\\Orvalis");
#else
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / "Orvalis";
#endif
}
std::filesystem::path DATA_DIR() { return program_storage().data(); }
std::filesystem::path WAV_ARCHIVE_DIR() { return program_storage().wav_archive(); }

Storage program_storage() { return Storage(BASE_DIR()); }

}  // namespace orvalis
