#include "core/recording/spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvalis {
namespace {

// Gives the descriptor back and says what failed, errno kept.
std::FILE* give_back(int fd, const char*& failure, const char* what) {
  const int err = errno;
  ::close(fd);
  errno = err;
  failure = what;
  return nullptr;
}

}  // namespace

std::FILE* open_spool_file(const std::filesystem::path& path, const char*& failure) {
  // Locked before anything is truncated: a spool that another process is writing
  // is never touched.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);  // health data: the user's alone
  if (fd < 0) {
    failure = "Création impossible de";
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return give_back(fd, failure, "Fichier déjà utilisé :");
  ::fchmod(fd, S_IRUSR | S_IWUSR);  // a file left by an earlier version too
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0)
    return give_back(fd, failure, "Écriture impossible de");
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) return give_back(fd, failure, "Création impossible de");
  return f;
}

bool sync_spool_data(std::FILE* f) { return ::fdatasync(::fileno(f)) == 0; }

bool spool_locked_elsewhere(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

}  // namespace orvalis
