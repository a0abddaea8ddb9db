/*
 * Keeps files to the owning account on POSIX systems. A process-wide creation mask of 077 drops
 * group and other bits from everything created afterwards. A folder's mode is replaced outright
 * with owner-only access. An existing entry loses its group and other bits, unless it is a
 * symbolic link.
 */
#include "core/base/private_files.h"

#include <sys/stat.h>

#include <system_error>

namespace orvalis {
namespace fs = std::filesystem;

namespace {
constexpr fs::perms OTHERS_AND_GROUP = fs::perms::group_all | fs::perms::others_all;
}  // namespace

void make_new_files_private() { ::umask(077); }

void make_folder_private(const fs::path& dir) {
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);  // throws when it cannot
}

Tightened take_others_rights_off(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (ec) return Tightened::no;
  if (fs::is_symlink(st)) return Tightened::link;
  // An entry that already has no group or other bits is reported as unchanged, and nothing is
  // written to it.
  if ((st.permissions() & OTHERS_AND_GROUP) == fs::perms::none) return Tightened::no;
  fs::permissions(p, OTHERS_AND_GROUP, fs::perm_options::remove | fs::perm_options::nofollow, ec);
  return ec ? Tightened::no : Tightened::yes;
}

}  // namespace orvalis
