/*
 * Each call builds a fresh Storage over BASE_DIR() with the system's FileIo.
 */
#include "core/base/paths.h"

namespace orvalis {

std::filesystem::path DATA_DIR() { return program_storage().data(); }
std::filesystem::path WAV_ARCHIVE_DIR() { return program_storage().wav_archive(); }

Storage program_storage() { return Storage(BASE_DIR()); }

}  // namespace orvalis
