#pragma once
// Opening a sound file by path through libsndfile. On Windows the path is passed
// wide (sf_wchar_open, sound_file_win.cpp), so folder names outside the ANSI code
// page open as they are; elsewhere the native narrow path is used
// (sound_file_posix.cpp). Any thread; throws nothing (nullptr on failure, with the
// reason in sf_strerror(nullptr)).
#include <filesystem>

#include <sndfile.h>

namespace orvalis {

SNDFILE* open_sound_file(const std::filesystem::path& path, int mode, SF_INFO* info);

}  // namespace orvalis
