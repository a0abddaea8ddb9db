#include "core/base/private_files.h"

#include <system_error>

namespace orvalis {
namespace fs = std::filesystem;

std::size_t make_base_dir_private(const fs::path& base) {
  fs::create_directories(base);  // throws when it cannot
  make_folder_private(base);     // throws when it cannot
  std::size_t changed = 0;
  std::error_code ec;
  // Folders are tightened as they are met, before their content is listed; a link
  // is never followed out of the base folder.
  for (fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    switch (take_others_rights_off(it->path())) {
      case Tightened::yes:
        ++changed;
        break;
      case Tightened::link:
        it.disable_recursion_pending();
        break;
      case Tightened::no:
        break;
    }
  }
  return changed;
}

}  // namespace orvalis
