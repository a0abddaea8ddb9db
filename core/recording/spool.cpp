/*
 * Writes a recording's spool as a 16-bit PCM WAV that stays readable after a crash, and tracks
 * which spools this process has open. SpoolWriter owns one FILE*: open writes a zero-size header
 * and syncs it, append converts floats and flushes them, sync rewrites the two size fields and
 * forces the data to disk, and close syncs a last time. RecordingSpool wraps a writer with a mutex
 * so that the worker's begin/append/end and the UI's discard/after_save never interleave. It
 * deletes the file on any write failure and records open paths in a process-wide list that
 * spool_in_use reads. WorkerSpool ties begin and end to its own lifetime and forwards non-empty
 * warnings.
 */
#include "core/recording/spool.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "core/base/system_error_text.h"
#include "core/base/folders.h"
#include "core/base/paths.h"

namespace orvalis {

static_assert(std::endian::native == std::endian::little,
              "the spool writes the samples in memory order, which WAV wants little-endian");

std::filesystem::path spool_path_for(const Storage& storage, const std::filesystem::path& consultation_dir) {
  // Only the consultation folder's last component names the spool: a folder named x gives
  // <recovery>/x.wav, and recovery maps that stem back to the folder.
  return storage.recovery() / (consultation_dir.filename().string() + ".wav");
}

namespace {

void put_u32(unsigned char* p, std::uint32_t v) {
  // Little-endian whatever the host: byte i holds bits 8i to 8i+7.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_u16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

std::uint32_t clamp_u32(std::uint64_t v) {
  // Caps a size at the 32-bit maximum instead of letting it wrap when a recording outgrows the
  // field.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

std::string os_error(int err) { return errno_fr(err); }

}  // namespace

// For data_bytes 32 000, the RIFF size at byte 4 is 32 036 (the 36 header bytes after that field
// plus the data) and the data size at byte 40 is 32 000; sync() rewrites these two offsets and
// read_spool ignores them.
std::vector<unsigned char> wav_pcm16_header(std::uint32_t data_bytes) {
  std::vector<unsigned char> h(WAV_HEADER_BYTES, 0);
  auto tag = [&](std::size_t at, const char* s) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(s[i]);
  };
  tag(0, "RIFF");
  put_u32(&h[4], clamp_u32(std::uint64_t(data_bytes) + 36));
  tag(8, "WAVE");
  tag(12, "fmt ");
  put_u32(&h[16], 16);                        // size of the format chunk
  put_u16(&h[20], 1);                         // PCM
  put_u16(&h[22], CHANNELS);
  put_u32(&h[24], SAMPLE_RATE);
  put_u32(&h[28], SAMPLE_RATE * CHANNELS * 2);  // bytes per second
  put_u16(&h[32], CHANNELS * 2);              // bytes per frame
  put_u16(&h[34], 16);                        // bits per sample
  tag(36, "data");
  put_u32(&h[40], data_bytes);
  return h;
}

// ---- SpoolWriter ---------------------------------------------------------------

SpoolWriter::~SpoolWriter() { close_quietly(); }

void SpoolWriter::fail(const std::string& what) {
  // errno is read before building the message can change it; callers zero it first so that no
  // stale value is reported, and 0 yields a generic text.
  const int err = errno;
  throw std::runtime_error(what + " " + path_utf8(path_) + " : " +
                           (err ? os_error(err) : std::string("erreur inconnue")));
}

void SpoolWriter::write_bytes(const void* data, std::size_t n) {
  // bytes_written_ grows only after a complete write; a short fwrite throws first.
  if (n && std::fwrite(data, 1, n, file_) != n) fail("Écriture impossible de");
  bytes_written_ += n;
}

void SpoolWriter::open(const std::filesystem::path& path) {
  // Reopening closes any earlier file quietly and resets all counters, so one writer can serve
  // successive recordings.
  close_quietly();
  path_ = path;
  frames_ = 0;
  bytes_written_ = 0;
  synced_once_ = false;
  errno = 0;
  const char* failure = nullptr;
  file_ = open_spool_file(path, failure);
  // failure is the phrase chosen by the platform code, for example when another process holds the
  // lock.
  if (!file_) fail(failure);
  try {
    const auto header = wav_pcm16_header(0);
    write_bytes(header.data(), header.size());
    sync();
  } catch (...) {
    // Ours (we hold it): nothing half-made stays behind.
    close_quietly();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    throw;
  }
}

void SpoolWriter::append(const float* samples, std::size_t n) {
  if (!file_ || n == 0) return;
  // pcm_ is reused between calls, so appends of steady size do not reallocate.
  pcm_.resize(n);
  for (std::size_t i = 0; i < n; ++i) pcm_[i] = float_to_pcm16(samples[i]);
  errno = 0;
  write_bytes(pcm_.data(), n * sizeof(std::int16_t));
  // Into the operating system now: a killed process loses nothing written here.
  if (std::fflush(file_) != 0) fail("Écriture impossible de");
  // frames_ counts only samples whose write and flush both succeeded, so the sizes that sync()
  // writes never claim more than reached the operating system.
  frames_ += n;
}

void SpoolWriter::sync() {
  if (!file_) return;
  errno = 0;
  unsigned char size[4];
  // Each frame is one 16-bit sample: 8 000 frames give a data size of 16 000 bytes and a RIFF size
  // of 16 036.
  const std::uint64_t data_bytes = frames_ * sizeof(std::int16_t);
  // Order: flush the pending samples, patch bytes 4 and 40, seek back to the end so the next
  // append lands after the samples, flush the patch, then force it all to disk.
  if (std::fflush(file_) != 0) fail("Écriture impossible de");
  put_u32(size, clamp_u32(data_bytes + 36));
  if (std::fseek(file_, 4, SEEK_SET) != 0) fail("Écriture impossible de");
  write_bytes(size, 4);
  put_u32(size, clamp_u32(data_bytes));
  if (std::fseek(file_, 40, SEEK_SET) != 0) fail("Écriture impossible de");
  write_bytes(size, 4);
  if (std::fseek(file_, 0, SEEK_END) != 0) fail("Écriture impossible de");
  if (std::fflush(file_) != 0) fail("Écriture impossible de");
  // fdatasync on POSIX and _commit on Windows (spool_posix.cpp, spool_win.cpp).
  if (!sync_spool_data(file_)) fail("Écriture impossible de");
  synced_once_ = true;
  last_sync_ = std::chrono::steady_clock::now();
}

void SpoolWriter::sync_if_due(std::chrono::steady_clock::time_point now) {
  // Syncs at once when never synced, otherwise only once SPOOL_SYNC_PERIOD has passed: with calls
  // 40 ms apart, about every thirteenth call syncs.
  if (!synced_once_ || now - last_sync_ >= SPOOL_SYNC_PERIOD) {
    sync();
    // last_sync_ takes the caller's time, so the period is measured on the clock the worker passes
    // in.
    last_sync_ = now;
  }
}

void SpoolWriter::close() {
  if (!file_) return;
  // If the final sync throws, the file stays open, and a later close_quietly or the destructor
  // closes it.
  sync();
  std::FILE* f = file_;
  // file_ is cleared before fclose: whether or not fclose fails, the stream is gone and must not
  // be closed twice.
  file_ = nullptr;
  errno = 0;
  if (std::fclose(f) != 0) fail("Fermeture impossible de");
}

void SpoolWriter::close_quietly() noexcept {
  if (!file_) return;
  std::fclose(file_);  // also releases the lock
  file_ = nullptr;
}

// ---- The spool of one consultation ------------------------------------------------

namespace {

// Paths of the spools open in this process, for the recovery.
std::mutex g_open_mutex;
// One entry per successful begin; mark_open(false) erases one occurrence.
std::vector<std::filesystem::path> g_open;

void mark_open(const std::filesystem::path& p, bool open) {
  std::lock_guard lock(g_open_mutex);
  if (open) {
    g_open.push_back(p);
  } else if (auto it = std::find(g_open.begin(), g_open.end(), p); it != g_open.end()) {
    g_open.erase(it);
  }
}

std::string warning_for(const std::string& error) {
  return "[Récupération] Copie de secours de l'enregistrement impossible : " + error +
         " — l'enregistrement continue en mémoire.";
}

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

}  // namespace

RecordingSpool::RecordingSpool(const Storage& storage, const std::filesystem::path& consultation_dir)
    : path_(consultation_dir.empty() ? std::filesystem::path{} : spool_path_for(storage, consultation_dir)) {}

// Drops a failing spool: nothing half-written stays behind to be "recovered".
std::string RecordingSpool::give_up(const std::string& error) {
  // Checked before closing, so only a registered path is unregistered.
  const bool was_open = writer_.is_open();
  writer_.close_quietly();
  if (was_open) mark_open(path_, false);
  // The file is removed even if it was never open; afterwards append and end return "" because the
  // writer is closed, so a failure is warned about once.
  remove_quietly(path_);
  return warning_for(error);
}

std::string RecordingSpool::begin() {
  std::lock_guard lock(mutex_);
  // discarded_ stops a begin that arrives after the window closed from recreating the file; an
  // open writer makes a second begin a no-op.
  if (discarded_ || path_.empty() || writer_.is_open()) return {};
  try {
    std::error_code ec;
    const std::filesystem::path recovery_dir = path_.parent_path();
    // An existing recovery folder is not an error here.
    std::filesystem::create_directories(recovery_dir, ec);
    if (ec) {
      throw std::runtime_error("Création impossible du dossier " + path_utf8(recovery_dir) +
                               " : " + system_error_fr(ec));
    }
    writer_.open(path_);
  } catch (const std::exception& e) {
    // SpoolWriter::open has already removed a file it created but could not initialise; the path
    // stays unregistered, and append and end then do nothing.
    writer_.close_quietly();
    return warning_for(e.what());
  }
  // Registered only after the open succeeded, so recovery in this process skips this spool.
  mark_open(path_, true);
  return {};
}

std::string RecordingSpool::append(const std::vector<AudioBlock>& blocks,
                                   std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!writer_.is_open()) return {};
  try {
    // All blocks are written before a single sync check; a throw on any block gives up the whole
    // spool.
    for (const auto& b : blocks) writer_.append(b.data(), b.size());
    writer_.sync_if_due(now);
  } catch (const std::exception& e) {
    return give_up(e.what());
  }
  return {};
}

std::string RecordingSpool::end() {
  std::lock_guard lock(mutex_);
  if (!writer_.is_open()) return {};
  try {
    // close() syncs the sizes one last time; the file stays on disk until after_save decides.
    writer_.close();
  } catch (const std::exception& e) {
    return give_up(e.what());
  }
  mark_open(path_, false);
  return {};
}

void RecordingSpool::discard() {
  std::lock_guard lock(mutex_);
  // Set before the path check and never cleared, so no later begin reopens the spool.
  discarded_ = true;
  if (path_.empty()) return;
  if (writer_.is_open()) {
    writer_.close_quietly();
    mark_open(path_, false);
  }
  // Removes a spool that end() left on disk as well as an open one.
  remove_quietly(path_);
}

void RecordingSpool::after_save(bool audio_safe, const JournalFn& log) {
  std::lock_guard lock(mutex_);
  if (path_.empty()) return;
  std::error_code ec;
  // No file (never made, given up, discarded or already removed) means there is nothing to keep or
  // delete.
  if (!std::filesystem::exists(path_, ec)) return;
  if (!audio_safe) {
    log("[Récupération] L'enregistrement reste dans sa copie de secours " + path_utf8(path_) +
        " : il sera récupéré au prochain démarrage.");
    return;
  }
  // remove returns false without an error when the file is already gone; only a real error is
  // logged.
  if (!std::filesystem::remove(path_, ec) && ec) {
    log("[Récupération] Suppression impossible de la copie de secours " + path_utf8(path_) + " : " +
        system_error_fr(ec));
  }
}

WorkerSpool::WorkerSpool(RecordingSpool& spool, std::function<void(const std::string&)> warn)
    : spool_(spool), warn_(std::move(warn)) {
  // Begins the spool at once; any warning goes to warn_ when one is set.
  const auto w = spool_.begin();
  if (!w.empty() && warn_) warn_(w);
}

WorkerSpool::~WorkerSpool() { end(); }

void WorkerSpool::end() {
  // ended_ makes end idempotent, so an explicit end followed by the destructor closes only once.
  if (ended_) return;
  ended_ = true;
  const auto w = spool_.end();
  if (!w.empty() && warn_) warn_(w);
}

void WorkerSpool::append(const std::vector<AudioBlock>& blocks) {
  // An empty pass does not take the spool's mutex.
  if (blocks.empty()) return;
  const auto w = spool_.append(blocks, std::chrono::steady_clock::now());
  if (!w.empty() && warn_) warn_(w);
}

bool spool_in_use(const std::filesystem::path& path) {
  // Uses the same mutex as mark_open, so a path is always seen as either registered or not.
  std::lock_guard lock(g_open_mutex);
  return std::find(g_open.begin(), g_open.end(), path) != g_open.end();
}

}  // namespace orvalis
