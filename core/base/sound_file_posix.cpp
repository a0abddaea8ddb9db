/*
 * Opens a sound file through libsndfile by its native narrow path.
 */
#include "core/base/sound_file.h"

namespace orvalis {

SNDFILE* open_sound_file(const std::filesystem::path& path, int mode, SF_INFO* info) {
  return sf_open(path.c_str(), mode, info);
}

}  // namespace orvalis
