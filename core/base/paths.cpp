#include "core/base/paths.h"

#include <cstdlib>
#include <mutex>

namespace orvalis {
namespace {

std::mutex g_mutex;
std::filesystem::path g_override;

std::filesystem::path default_base() {
#ifdef _WIN32
  return std::filesystem::path("C:\\Orvalis");
#else
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / "Orvalis";
#endif
}

}  // namespace

std::filesystem::path BASE_DIR() {
  std::lock_guard lock(g_mutex);
  return g_override.empty() ? default_base() : g_override;
}
std::filesystem::path DATA_DIR() { return BASE_DIR() / "data"; }
std::filesystem::path WAV_ARCHIVE_DIR() { return BASE_DIR() / "enregistrements"; }
std::filesystem::path config_path() { return BASE_DIR() / "config.json"; }
std::filesystem::path models_dir() { return BASE_DIR() / "models"; }

void set_base_dir_for_tests(const std::filesystem::path& base) {
  std::lock_guard lock(g_mutex);
  g_override = base;
}

}  // namespace orvalis
