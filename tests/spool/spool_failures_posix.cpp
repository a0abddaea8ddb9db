// The spool failures a POSIX system can make (spool_failures.h): the folder's place
// taken by a file, a read-only folder, a full disk (/dev/full), a file size limit
// reached part-way through the recording.
#include <signal.h>
#include <sys/resource.h>

#include <stdexcept>

#include "spool/spool_failures.h"
#include "support/test_support.h"
#include "core/recording/capture.h"
#include "core/recording/spool.h"

namespace orvalis::test {

namespace fs = std::filesystem;

std::vector<SpoolFailure> spool_failures() {
  return {
      {"dossier_occupe_par_un_fichier",
       [](const fs::path& spool) -> std::function<void()> {
         write_file_bytes(spool.parent_path(), "x");
         return {};
       }},
      {"dossier_en_lecture_seule",
       [](const fs::path& spool) -> std::function<void()> {
         fs::create_directories(spool.parent_path());
         fs::permissions(spool.parent_path(), fs::perms(0555));
         return {};
       },
       true},
      {"disque_plein",
       [](const fs::path& spool) -> std::function<void()> {
         fs::create_directories(spool.parent_path());
         fs::create_symlink("/dev/full", spool);
         return {};
       }},
      // A file size limit makes writes fail part-way through the recording.
      {"limite_de_taille",
       [](const fs::path&) -> std::function<void()> {
         ::signal(SIGXFSZ, SIG_IGN);
         struct rlimit old_limit {};
         if (::getrlimit(RLIMIT_FSIZE, &old_limit) != 0) throw std::runtime_error("getrlimit");
         struct rlimit small = old_limit;
         small.rlim_cur = WAV_HEADER_BYTES + 8 * BLOCK_FRAMES * 2;
         if (::setrlimit(RLIMIT_FSIZE, &small) != 0) throw std::runtime_error("setrlimit");
         return [old_limit] {
           if (::setrlimit(RLIMIT_FSIZE, &old_limit) != 0) throw std::runtime_error("setrlimit");
         };
       }},
  };
}

}  // namespace orvalis::test
