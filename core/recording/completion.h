#pragma once
// Recording completion, widget-free part: the float→16-bit rule, the WAV writer,
// the archive copy and the texts of the saving step; the saving of "audio.wav" and
// "transcription_brute.txt" itself is the consultation's
// (Consultation::_save_audio_and_transcript).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/file_names.h"  // AUDIO_FILE, RAW_TRANSCRIPT_FILE
#include "core/base/paths.h"
#include "core/speech/app_constants.h"  // MIN_TRANSCRIPT_CHARS

namespace orvalis {


// ×32767 in 32-bit float, limited to −32768…32767, fraction dropped (toward zero).
// A NaN sample gives 0.
std::int16_t float_to_pcm16(float sample);
std::vector<std::int16_t> to_pcm16(const std::vector<float>& samples);

// Writes a 16 000 Hz mono 16-bit PCM WAV file through AtomicFile and `io`: under a
// temporary name, forced to disk, then renamed over `path` (replacing an existing
// file), so `path` never holds half a recording. Throws std::runtime_error with a
// French message.
void write_wav_pcm16(FileIo& io, const std::filesystem::path& path, const std::vector<std::int16_t>& samples);

using JournalFn = std::function<void(const std::string& line)>;

// Copies one "audio.wav" to the storage's WAV archive/<name of its folder>.wav, keeping
// times and permission bits. Never fails towards the caller: a failure becomes the
// journal line "[Archive WAV] Erreur : {error}".
void _copy_wav_to_archive(const Storage& storage, const std::filesystem::path& wav_path, const JournalFn& log);

// What the saving step of a consultation did.
struct SaveReport {
  bool no_audio = false;          // the recording holds no sample: no WAV written
  bool audio_saved = false;
  bool transcript_saved = false;
  // One French text per file that could not be written, for the error box.
  std::vector<std::string> failures;
};

// Said in the error box when "audio.wav" could not be written but the recording
// waits in its recovery copy `spool`: where it is, and that the next start
// recovers it.
std::string recovery_copy_notice(const std::filesystem::path& spool);

// "Transcription trop courte ({n} caractères).\nL'enregistrement a été sauvegardé
// mais aucune observation ne sera générée."
std::string short_transcript_message(std::size_t n);

}  // namespace orvalis
