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
// (private_files_posix.cpp, private_files_win.cpp)
void make_new_files_private();

// Creates the base folder when missing, private to the user (make_folder_private).
// Then takes every right of others off what earlier versions left under it (on
// POSIX systems folders 0755, files 0644), without following links; an entry that
// cannot be changed is skipped. Returns how many entries were tightened. Throws
// std::filesystem::filesystem_error when the base folder itself cannot be created or
// made private.
std::size_t make_base_dir_private(const std::filesystem::path& base);

// The platform's part (private_files_posix.cpp, private_files_win.cpp).
//
// Makes one existing folder its user's alone: mode 0700 on POSIX systems; on Windows
// a protected access list granting full control to the user and SYSTEM only,
// inherited by everything below it. Throws std::filesystem::filesystem_error.
void make_folder_private(const std::filesystem::path& dir);

// What take_others_rights_off did with one entry.
enum class Tightened { no, yes, link };

// Takes the rights of other accounts off one entry, never through a link: group and
// others' mode bits on POSIX systems; on Windows an access list letting anyone but the
// user and SYSTEM in gives way to the one its folder hands down. `link` for a
// symbolic link or a junction, which the walk does not enter; `no` when nothing was
// to change or the change failed. Never throws.
Tightened take_others_rights_off(const std::filesystem::path& p);

}  // namespace orvalis
