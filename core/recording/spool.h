#pragma once
// Crash-safe recording: while a recording runs, the streaming worker appends every
// block it takes from the queue to a spool file, a 16-bit mono 16 kHz WAV in the
// recovery folder named after the consultation folder. Every pass flushes the new
// samples to the operating system (a killed process loses nothing it had taken);
// at least every SPOOL_SYNC_PERIOD the RIFF and data sizes are rewritten and the
// file is forced to disk, so that it is a valid WAV holding everything up to that
// moment even after a power cut. A normal completion deletes the spool once
// "audio.wav" is written; closing the window during a recording deletes it; a
// spool left behind by a crash is recovered at the next start (recovery.h).
//
// A spool that cannot be written (disk full, folder not writable) costs one journal
// warning; the recording goes on in memory as if there were no spool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/recording/capture.h"
#include "core/base/paths.h"
#include "core/recording/completion.h"

namespace orvalis {

// The storage's recovery folder/<consultation folder's name>.wav
std::filesystem::path spool_path_for(const Storage& storage, const std::filesystem::path& consultation_dir);

inline constexpr std::chrono::milliseconds SPOOL_SYNC_PERIOD{500};
inline constexpr std::size_t WAV_HEADER_BYTES = 44;

// The canonical 44-byte header of a 16 000 Hz mono 16-bit PCM WAV holding
// `data_bytes` bytes of samples.
std::vector<unsigned char> wav_pcm16_header(std::uint32_t data_bytes);

// The platform's part of a spool file (spool_posix.cpp, spool_win.cpp).
//
// Creates or opens `path` for writing, the user's alone, and empties it. On POSIX
// systems the file is locked (flock) before anything is truncated, so a spool that
// another process is writing is never touched, and the lock is held while the file
// is open. nullptr with errno set on failure, `failure` then saying what failed
// ("Création impossible de", "Fichier déjà utilisé :", "Écriture impossible de").
std::FILE* open_spool_file(const std::filesystem::path& path, const char*& failure);
// Forces the samples written so far to disk (fdatasync, _commit on Windows). False
// with errno set on failure.
bool sync_spool_data(std::FILE* f);
// True when another open file holds the spool's lock: a recording of another
// process is writing it. Always false on Windows, where the base folder's lock
// keeps a second program away.
bool spool_locked_elsewhere(const std::filesystem::path& path);

// One spool file. Not thread-safe: RecordingSpool below serialises access.
// Every failure throws std::runtime_error with a French message.
class SpoolWriter {
 public:
  SpoolWriter() = default;
  ~SpoolWriter();  // closes quietly (no final sync)
  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;

  // Creates (or truncates) the file (open_spool_file), writes a header for 0
  // samples and syncs it. On POSIX systems it holds an exclusive lock on the file
  // while open so that recovery leaves it alone.
  void open(const std::filesystem::path& path);
  // Converts with the saving rule (float_to_pcm16) and hands the samples to the
  // operating system at once.
  void append(const float* samples, std::size_t n);
  // Rewrites the RIFF and data sizes and forces data and header to disk.
  void sync();
  // sync() when SPOOL_SYNC_PERIOD has passed since the last one (or never synced).
  void sync_if_due(std::chrono::steady_clock::time_point now);
  // Final sync, then closes.
  void close();
  // Closes without syncing (the file is about to be deleted or is failing).
  void close_quietly() noexcept;

  bool is_open() const { return file_ != nullptr; }
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t frames() const { return frames_; }
  // Bytes handed to the operating system so far: header, samples, size rewrites.
  std::uint64_t bytes_written() const { return bytes_written_; }

 private:
  void write_bytes(const void* data, std::size_t n);
  [[noreturn]] void fail(const std::string& what);

  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  std::uint64_t frames_ = 0;
  std::uint64_t bytes_written_ = 0;
  std::vector<std::int16_t> pcm_;
  bool synced_once_ = false;
  std::chrono::steady_clock::time_point last_sync_{};
};

// ---- The spool of one consultation ----------------------------------------------
// Worker side: begin / append / end run on the streaming worker. UI side: discard
// (closing the window during the recording) and after_save (completion). A mutex
// joins them; the worker holds it for one append (microseconds).
class RecordingSpool {
 public:
  // The spool of the consultation folder `consultation_dir`, in the storage's
  // recovery folder; an empty path: the consultation has no folder and no spool.
  RecordingSpool(const Storage& storage, const std::filesystem::path& consultation_dir);
  RecordingSpool(const RecordingSpool&) = delete;
  RecordingSpool& operator=(const RecordingSpool&) = delete;

  // Opens the spool. Returns the journal warning when it cannot be opened, else "".
  // After discard(), does nothing: closing the window may come before the worker
  // got here.
  std::string begin();
  // Appends the blocks just taken from the queue and syncs when due. Returns the
  // journal warning the first time writing fails (the spool is then deleted and
  // nothing more is written), else "".
  std::string append(const std::vector<AudioBlock>& blocks, std::chrono::steady_clock::time_point now);
  // End of the worker: final sync and close. The file stays until the completion
  // step has written "audio.wav". Returns the journal warning on failure, else "".
  std::string end();
  // Closing the window during a recording: closes and deletes the spool at once,
  // and no later begin() makes it again.
  void discard();
  // Completion step, after the attempt to write "audio.wav": deletes the spool when
  // the audio is safe (`audio_safe`: written, or the recording held no sample);
  // otherwise keeps it for the next start and says so in the journal.
  void after_save(bool audio_safe, const JournalFn& log);

  // <recovery folder>/<folder's name>.wav; empty without a folder.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::string give_up(const std::string& error);

  const std::filesystem::path path_;
  std::mutex mutex_;
  SpoolWriter writer_;
  bool discarded_ = false;
};

// The worker's use of a spool, for the length of one whisper_worker call: begin
// at construction, end at destruction; warnings go to `warn`.
class WorkerSpool {
 public:
  WorkerSpool(RecordingSpool& spool, std::function<void(const std::string&)> warn);
  ~WorkerSpool();
  WorkerSpool(const WorkerSpool&) = delete;
  WorkerSpool& operator=(const WorkerSpool&) = delete;
  void append(const std::vector<AudioBlock>& blocks);
  // Final sync and close now (the destructor then does nothing).
  void end();

 private:
  RecordingSpool& spool_;
  std::function<void(const std::string&)> warn_;
  bool ended_ = false;
};

// Whether a spool of this process is open at `path` right now (recovery leaves it
// alone). Any thread.
bool spool_in_use(const std::filesystem::path& path);

}  // namespace orvalis
