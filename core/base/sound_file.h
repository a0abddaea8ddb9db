#pragma once
// Opening a sound file by path through libsndfile. On Windows the path is passed
// wide (sf_wchar_open), so folder names outside ASCII open as they are; elsewhere
// the native narrow path is used. Any thread; throws nothing (nullptr on failure,
// with the reason in sf_strerror(nullptr)).
#include <filesystem>

#ifdef _WIN32
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

namespace orvalis {

SNDFILE* open_sound_file(const std::filesystem::path& path, int mode, SF_INFO* info);

}  // namespace orvalis
