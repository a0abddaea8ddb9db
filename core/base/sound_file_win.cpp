// libsndfile declares its wide-path call only when asked, before its header is
// read for the first time.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#include <windows.h>
#include <sndfile.h>

#include "core/base/sound_file.h"

namespace orvalis {

SNDFILE* open_sound_file(const std::filesystem::path& path, int mode, SF_INFO* info) {
  return sf_wchar_open(path.c_str(), mode, info);
}

}  // namespace orvalis
