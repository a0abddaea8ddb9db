#include "core/base/paths.h"

namespace orvalis {

std::filesystem::path BASE_DIR() { return std::filesystem::path(L"C:\\Orvalis"); }

// What Notepad and the practice's software expect of a text file.
const char* text_line_end() { return "\r\n"; }

// NTFS as Windows uses it: "AUDIO.WAV" and "audio.wav" are one file.
bool file_names_ignore_case() { return true; }

}  // namespace orvalis
