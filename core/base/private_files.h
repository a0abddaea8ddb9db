#pragma once
// Keeping the doctor's files private to the doctor's account: recordings,
// transcripts, letters and settings hold health data, and no other local account
// may read them.
//
// Thread use: make_new_files_private() at the very start of main, before any other
// thread or file exists (the file-creation mask is process-wide); then
// make_base_dir_private() from the start-up, before data/ is created. Tests call
// both on their own thread.
#include <cstddef>
#include <filesystem>

namespace orvalis {

// Every file and folder the process makes from now on is its user's alone: on
// POSIX systems the file-creation mask becomes 077 (no right for group or others).
// On Windows it does nothing: files inherit the base folder's access list.
void make_new_files_private();

// Creates the base folder when missing, private to the user: mode 0700 on POSIX
// systems; on Windows a protected access list granting full control to the user and
// SYSTEM only, inherited by everything below. Then takes every right of group and
// others off what earlier versions left under it (folders 0755, files 0644), without
// following symbolic links; an entry that cannot be changed is skipped. Returns how
// many entries were tightened. Throws std::filesystem::filesystem_error when the
// base folder itself cannot be created or made private.
std::size_t make_base_dir_private(const std::filesystem::path& base);

}  // namespace orvalis
