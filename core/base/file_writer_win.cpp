#include "core/base/file_writer.h"

#include <io.h>

#include <string>

namespace orvalis {

// The path is passed wide: folder names outside the ANSI code page open as they are.
std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  std::wstring wmode;
  for (const char* m = mode; *m; ++m) wmode += static_cast<wchar_t>(*m);
  return _wfopen(path.c_str(), wmode.c_str());
}

bool sync_to_disk(std::FILE* f) { return _commit(_fileno(f)) == 0; }

void sync_folder(const std::filesystem::path&) {}

}  // namespace orvalis
