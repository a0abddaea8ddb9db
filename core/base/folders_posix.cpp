/*
 * POSIX local time, and a captured stamp of a file's times and mode that is applied to another
 * file later.
 */
#include "core/base/folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

namespace orvalis {

std::tm local_time(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  return tm;
}

std::function<void(const std::filesystem::path&)> file_stamp_of(const std::filesystem::path& src) {
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) throw std::runtime_error(errno_text(errno));
  return [st](const std::filesystem::path& dst) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0) throw std::runtime_error(errno_text(errno));
    // st_mode & 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
    if (::chmod(dst.c_str(), st.st_mode & 07777) != 0) throw std::runtime_error(errno_text(errno));
  };
}

}  // namespace orvalis
