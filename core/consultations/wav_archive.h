#pragma once
// The WAV archive folder as the WAV tab shows it, and the migration of consultation
// audio into it. Widget-free: the tab turns these results into rows and messages.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/paths.h"

namespace orvalis {

struct WavFile {
  std::string name;             // file name with its extension (UTF-8)
  std::filesystem::path path;   // full path
  std::uintmax_t size = 0;      // bytes
};

// The ".wav" files directly in `folder` (no subfolders), newest first by
// modification time; equal times keep the listing order. std::nullopt when the
// folder does not exist. A file that vanishes before its size or time can be read
// is left out. The extension is matched as the platform matches file names
// (case ignored on Windows, exact elsewhere).
std::optional<std::vector<WavFile>> list_wav_folder(const std::filesystem::path& folder);

// Size in megabytes (1 048 576 bytes) with exactly one decimal and a point:
// 1 572 864 -> "1.5", 0 -> "0.0". Independent of the locale.
std::string format_size_mo(std::uintmax_t bytes);

// "  {name}  ({size} Mo)"
std::string wav_row(const WavFile& f);

// At most the first 60 characters of `text`, followed by "…" when it is longer.
std::string progress_preview(const std::string& text);

struct MigrationError {
  std::string file;   // the source's file name ("audio.wav")
  std::string error;  // French message
};

struct MigrationResult {
  bool found_any = false;  // false: no "audio.wav" below the data directory
  int copied = 0;
  int skipped = 0;         // target already present, never replaced
  std::vector<MigrationError> errors;  // in the order of the search
};

// Creates the storage's WAV archive folder (with its parents), then copies every
// "audio.wav" found at any depth below its data directory to
// archive / "{holding folder}.wav", keeping times and permission bits, unless a
// file of that name is already there. Throws std::runtime_error (French) when the
// archive folder cannot be created.
MigrationResult migrate_audio_to_archive(const Storage& storage);

}  // namespace orvalis
