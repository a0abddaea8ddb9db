/*
 * Walks a folder tree depth first and collects every non-folder entry whose file name equals the
 * one sought. An error while opening or advancing a folder quietly ends the listing of that
 * folder, not the whole search.
 */
#include "core/consultations/file_search.h"

#include <system_error>

namespace fs = std::filesystem;

namespace orvalis {
namespace {

void search(const fs::path& dir, const fs::path& name, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& e = *it;
    std::error_code kind_ec;
    const bool is_dir = e.is_directory(kind_ec);
    // is_directory follows links, but is_symlink checks the entry itself. A link to a folder is
    // therefore neither descended into nor collected as a file.
    if (is_dir && !e.is_symlink(kind_ec)) {
      search(e.path(), name, out);
    } else if (!is_dir && e.path().filename() == name) {
      out.push_back(e.path());
    }
  }
}

}  // namespace

std::vector<fs::path> find_files_named(const fs::path& root, const std::string& name) {
  std::vector<fs::path> out;
  search(root, fs::path(name), out);
  return out;
}

}  // namespace orvalis
