#pragma once
// Recovery, at start, of the recordings interrupted by a crash, a kill or a power
// cut: every spool left in the storage's recovery folder (spool.h) becomes the "audio.wav" of its
// consultation folder (created if missing) with its archive copy, so that the WAV
// archive tab lists it, ready to be transcribed whole.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/recording/completion.h"

namespace orvalis {

using ToastFn = std::function<void(const std::string& message)>;

struct RecoveredRecording {
  std::filesystem::path folder;  // consultation folder
  std::filesystem::path wav;     // "audio.wav", or the distinct name when one existed
  std::size_t frames = 0;
};

struct RecoveryReport {
  std::vector<RecoveredRecording> recovered;
  std::size_t removed_empty = 0;  // spools too short to hold audio, deleted
  std::size_t left_in_place = 0;  // unreadable or failed: kept for a later start
};

// Name of the file written when the consultation folder already has an
// "audio.wav": "audio_recupere.wav" (then "audio_recupere_2.wav", ...).
inline constexpr const char* RECOVERED_AUDIO_STEM = "audio_recupere";

// Recovers every spool left behind in `storage`. Journal, per spool:
//   "[Récupération] Enregistrement interrompu récupéré : {folder} ({duration} s)"
//   (plus the archive copy's line, and a line naming the distinct file when the
//   folder already had an "audio.wav", which is never overwritten);
//   "[Récupération] Enregistrement interrompu vide supprimé : {spool}" for a spool
//   holding no sample;
//   "[Récupération] Erreur : …" when a spool cannot be recovered (it is kept).
// One toast when at least one recording was recovered. A spool being written
// right now (by this process or another one) is left alone. Meant for the UI
// thread once the main window stands; the journal and toast functions are called
// on the calling thread.
RecoveryReport recover_interrupted_recordings(const Storage& storage, const JournalFn& journal,
                                              const ToastFn& toast);

// "{seconds} s" duration text of the journal line: one decimal, decimal comma.
std::string recovery_duration_text(std::size_t frames);

}  // namespace orvalis
