/*
 * Opens a sound file through libsndfile, by wide path on Windows and by the native narrow path
 * elsewhere.
 */
#include "core/base/sound_file.h"

namespace orvalis {

SNDFILE* open_sound_file(const std::filesystem::path& path, int mode, SF_INFO* info) {
#ifdef _WIN32
  return sf_wchar_open(path.c_str(), mode, info);
#else
  return sf_open(path.c_str(), mode, info);
#endif
}

}  // namespace orvalis
