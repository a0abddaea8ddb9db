/*
 * POSIX opening, file fsync and best-effort folder fsync for the atomic writer.
 */
#include "core/base/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

namespace orvalis {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool sync_to_disk(std::FILE* f) { return ::fsync(fileno(f)) == 0; }

void sync_folder(const std::filesystem::path& dir) {
  // An empty parent, as for a bare file name, means the current folder.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace orvalis
