/*
 * Puts the test process in a mount namespace of its own and mounts size-limited tmpfs disks there.
 * enter_private_mount_namespace stores in g_missing why it failed, or clears it; until it runs,
 * g_missing holds a default reason, so tests see no namespace. As root it unshares only the
 * mounts; otherwise it first makes a user namespace mapping the caller to root. SmallDisk mounts
 * over a folder for its lifetime, and fill and make_read_only act on that mount.
 */
#include "support/mount_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace orvalis::test {
namespace {

std::string g_missing = "the test program did not enter a mount namespace of its own";

// Reads errno, so it must run right after the call that failed.
std::string why(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool write_proc(const char* file, const std::string& text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A partial write counts as a failure.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Elsewhere than as root: a user namespace where this user is root, with the
// mounts of its own.
std::string enter_as_user() {
  // Read before unshare, because once the user namespace exists and its maps are not yet written,
  // the ids no longer read as the caller's.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return why("unshare(user, mount)");
  // setgroups must be denied before gid_map is written; each map makes only this one id root
  // inside.
  if (!write_proc("/proc/self/setgroups", "deny") ||
      !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return why("user namespace maps");
  return {};
}

}  // namespace

void enter_private_mount_namespace() {
  std::string missing;
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNS) != 0) missing = why("unshare(mount)");
  } else {
    missing = enter_as_user();
  }
  // Nothing mounted here reaches the machine's namespace.
  if (missing.empty() && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    missing = why("mount --make-rprivate /");
  g_missing = missing.empty() ? std::string() : "no mount namespace of its own (" + missing + ")";
}

const std::string& mount_namespace_missing() { return g_missing; }

SmallDisk::SmallDisk(std::filesystem::path folder, std::size_t bytes) : folder_(std::move(folder)) {
  // Example: the default 1 << 20 gives "size=1048576,mode=0700".
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    throw std::runtime_error(why("mount tmpfs"));
}

// A lazy detach, so it works even with files still open; its result is ignored.
SmallDisk::~SmallDisk() { ::umount2(folder_.c_str(), MNT_DETACH); }

void SmallDisk::fill() {
  const std::filesystem::path filler = folder_ / ".remplissage";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(why("open filler"));
  const std::vector<char> block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // Taken before close can change errno; only ENOSPC counts as a full disk.
  const int error = errno;
  ::close(fd);
  if (error != ENOSPC)
    throw std::runtime_error("filling the disk stopped with " + std::string(std::strerror(error)));
}

void SmallDisk::make_read_only() {
  // The remount repeats nosuid and nodev, so they stay set.
  if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
              nullptr) != 0)
    throw std::runtime_error(why("remount read-only"));
}

}  // namespace orvalis::test
