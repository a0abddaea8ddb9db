#include "core/recording/spool.h"

#include <io.h>
#include <stdio.h>

namespace orvalis {

// The path is passed wide; the file inherits the base folder's access list.
std::FILE* open_spool_file(const std::filesystem::path& path, const char*& failure) {
  std::FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) failure = "Création impossible de";
  return f;
}

bool sync_spool_data(std::FILE* f) { return _commit(_fileno(f)) == 0; }

bool spool_locked_elsewhere(const std::filesystem::path&) { return false; }

}  // namespace orvalis
