// The spool failure Windows can make here (spool_failures.h): the folder's place
// taken by a file. A read-only folder has no meaning there (the attribute does not
// stop file creation), nor has a size limit or /dev/full.
#include "spool/spool_failures.h"
#include "support/test_support.h"

namespace orvalis::test {

namespace fs = std::filesystem;

std::vector<SpoolFailure> spool_failures() {
  return {
      {"dossier_occupe_par_un_fichier",
       [](const fs::path& spool) -> std::function<void()> {
         write_file_bytes(spool.parent_path(), "x");
         return {};
       }},
  };
}

}  // namespace orvalis::test
