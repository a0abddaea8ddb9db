/*
 * Keeps a crash-proof copy of the recording on disk, as a 16-bit PCM WAV file in the recovery
 * folder named after the consultation folder. SpoolWriter converts float samples, pushes each
 * append to the operating system, and now and then rewrites the header sizes and forces the data
 * to disk; on POSIX it holds an exclusive lock so that another process's spool is never truncated.
 * One process-wide writer, guarded by one mutex, is driven by spool_begin, spool_append and
 * spool_end, which WorkerSpool calls from the streaming worker and which turn failures into
 * warning text instead of exceptions. After the end, the spool is deleted by spool_after_save when
 * the audio is safe, kept for recovery otherwise, and removed outright by spool_discard.
 */
#include "transcript_claude_vps/recording/spool.h"

#include <bit>
#include <cerrno>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "transcript_claude_vps/cases/error_text.h"
#include "transcript_claude_vps/cases/folders.h"
#include "transcript_claude_vps/cases/paths.h"
#include "transcript_claude_vps/recording/streaming.h"

namespace orvalis {

// float_to_pcm16 results are written as raw int16 memory, so the host byte order must already be
// WAV's.
static_assert(std::endian::native == std::endian::little,
              "the spool writes the samples in memory order, which WAV wants little-endian");

std::filesystem::path RECOVERY_DIR() { return BASE_DIR() / "recuperation"; }

std::filesystem::path spool_path_for(const std::filesystem::path& consultation_dir) {
  // A consultation folder named "c1" gives RECOVERY_DIR()/"c1.wav".
  return RECOVERY_DIR() / (consultation_dir.filename().string() + ".wav");
}

namespace {

// Writes the lowest byte first whatever the host: 0x01020304 becomes 04 03 02 01.
void put_u32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_u16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Saturates instead of wrapping, so a spool past 4 GiB carries the largest 32-bit size rather than
// a small wrong one.
std::uint32_t clamp_u32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

std::string os_error(int err) { return errno_fr(err); }

}  // namespace

std::vector<unsigned char> wav_pcm16_header(std::uint32_t data_bytes) {
  std::vector<unsigned char> h(WAV_HEADER_BYTES, 0);
  auto tag = [&](std::size_t at, const char* s) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(s[i]);
  };
  tag(0, "RIFF");
  // The RIFF size counts everything after its first 8 bytes, 44 - 8 = 36 of header plus the data:
  // 32000 data bytes give 32036.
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
  // errno is read first because building the message may change it; 0 means the failing call left
  // no code.
  const int err = errno;
  throw std::runtime_error(what + " " + path_utf8(path_) + " : " +
                           (err ? os_error(err) : std::string("erreur inconnue")));
}

void SpoolWriter::write_bytes(const void* data, std::size_t n) {
  if (n && std::fwrite(data, 1, n, file_) != n) fail("Écriture impossible de");
  bytes_written_ += n;
}

void SpoolWriter::open(const std::filesystem::path& path) {
  close_quietly();
  path_ = path;
  frames_ = 0;
  bytes_written_ = 0;
  synced_once_ = false;
  // Cleared so that a failure which sets no errno reports "erreur inconnue" instead of a stale
  // code.
  errno = 0;
#ifdef _WIN32
  file_ = _wfopen(path.c_str(), L"wb");
  if (!file_) fail("Création impossible de");
#else
  // Locked before anything is truncated: a spool that another process is writing
  // is never touched.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);  // health data: the user's alone
  if (fd < 0) fail("Création impossible de");
  // LOCK_NB fails at once instead of waiting when another process holds the spool.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    // close may overwrite errno, so the lock's error is put back for fail.
    errno = err;
    fail("Fichier déjà utilisé :");
  }
  ::fchmod(fd, S_IRUSR | S_IWUSR);  // a file left by an earlier version too
  struct stat st {};
  // The file is opened without O_TRUNC and truncated only here, once the lock is held; only a
  // non-empty regular file is truncated.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    fail("Écriture impossible de");
  }
  // From here the FILE owns the descriptor, and closing it releases the lock.
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    const int err = errno;
    ::close(fd);
    errno = err;
    fail("Création impossible de");
  }
#endif
  try {
    // A zero-size header synced at once makes a fresh spool a valid empty WAV on disk.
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
  // A closed writer or an empty block does nothing.
  if (!file_ || n == 0) return;
  // pcm_ is reused across appends and only grows to the largest block seen.
  pcm_.resize(n);
  for (std::size_t i = 0; i < n; ++i) pcm_[i] = float_to_pcm16(samples[i]);
  errno = 0;
  write_bytes(pcm_.data(), n * sizeof(std::int16_t));
  // Into the operating system now: a killed process loses nothing written here.
  if (std::fflush(file_) != 0) fail("Écriture impossible de");
  // frames_ advances only after the write and the flush succeeded, so sync sizes the header from
  // written samples.
  frames_ += n;
}

void SpoolWriter::sync() {
  if (!file_) return;
  errno = 0;
  unsigned char size[4];
  // 16000 frames give 32000 data bytes and a RIFF size of 32036.
  const std::uint64_t data_bytes = frames_ * sizeof(std::int16_t);
  // Buffered samples are flushed before seeking so they land at the end, not over the header.
  if (std::fflush(file_) != 0) fail("Écriture impossible de");
  put_u32(size, clamp_u32(data_bytes + 36));
  if (std::fseek(file_, 4, SEEK_SET) != 0) fail("Écriture impossible de");
  write_bytes(size, 4);
  put_u32(size, clamp_u32(data_bytes));
  if (std::fseek(file_, 40, SEEK_SET) != 0) fail("Écriture impossible de");
  write_bytes(size, 4);
  // Back to the end so the next append continues after the data.
  if (std::fseek(file_, 0, SEEK_END) != 0) fail("Écriture impossible de");
  if (std::fflush(file_) != 0) fail("Écriture impossible de");
#ifdef _WIN32
  if (_commit(_fileno(file_)) != 0) fail("Écriture impossible de");
#else
  // fdatasync takes data and sizes past the operating system's cache onto the disk.
  if (::fdatasync(::fileno(file_)) != 0) fail("Écriture impossible de");
#endif
  synced_once_ = true;
  last_sync_ = std::chrono::steady_clock::now();
}

void SpoolWriter::sync_if_due(std::chrono::steady_clock::time_point now) {
  // The first call always syncs; after that at most once per SPOOL_SYNC_PERIOD, timed with the
  // caller's clock.
  if (!synced_once_ || now - last_sync_ >= SPOOL_SYNC_PERIOD) {
    sync();
    last_sync_ = now;
  }
}

void SpoolWriter::close() {
  if (!file_) return;
  // The final sync gives the header its true sizes; file_ is cleared before fclose so a failing
  // close is not closed again by the destructor.
  sync();
  std::FILE* f = file_;
  file_ = nullptr;
  errno = 0;
  if (std::fclose(f) != 0) fail("Fermeture impossible de");
}

void SpoolWriter::close_quietly() noexcept {
  if (!file_) return;
  // Skips the final sync: the header keeps the sizes of the last sync.
  std::fclose(file_);  // also releases the lock
  file_ = nullptr;
}

// ---- The recording's spool -------------------------------------------------------

namespace {

// g_mutex guards g_writer and g_pending; each function below takes it.
std::mutex g_mutex;
SpoolWriter g_writer;
// Closed by the worker, waiting for the completion step to write "audio.wav".
std::filesystem::path g_pending;

std::string warning_for(const std::string& error) {
  return "[Récupération] Copie de secours de l'enregistrement impossible : " + error +
         " — l'enregistrement continue en mémoire.";
}

void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

// Drops a failing spool: nothing half-written stays behind to be "recovered".
std::string give_up(const std::string& error) {
  // The path is copied before closing because the removal needs it.
  const auto path = g_writer.path();
  g_writer.close_quietly();
  remove_quietly(path);
  return warning_for(error);
}

}  // namespace

// Returns an empty string on success or when no spool is made, else a warning; the recording goes
// on in memory either way.
std::string spool_begin() {
  std::lock_guard lock(g_mutex);
  g_writer.close_quietly();
  g_pending.clear();
  // Closing the window may come before the worker got here; abandon_recording sets
  // the flag before it takes this lock, so the spool is then never created.
  if (recording_dropped()) return {};
  const auto dir = current_session_dir();
  if (!dir) return {};
  const auto path = spool_path_for(*dir);
  try {
    std::error_code ec;
    std::filesystem::create_directories(RECOVERY_DIR(), ec);
    if (ec) {
      throw std::runtime_error("Création impossible du dossier " + path_utf8(RECOVERY_DIR()) +
                               " : " + system_error_fr(ec));
    }
    // When open throws, it has already removed its half-made file.
    g_writer.open(path);
  } catch (const std::exception& e) {
    g_writer.close_quietly();
    return warning_for(e.what());
  }
  return {};
}

std::string spool_append(const std::vector<AudioBlock>& blocks,
                         std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(g_mutex);
  // After give_up has closed the writer, later appends are skipped, so a recording warns once.
  if (!g_writer.is_open()) return {};
  try {
    for (const auto& b : blocks) g_writer.append(b.data(), b.size());
    g_writer.sync_if_due(now);
  } catch (const std::exception& e) {
    return give_up(e.what());
  }
  return {};
}

std::string spool_end() {
  std::lock_guard lock(g_mutex);
  if (!g_writer.is_open()) return {};
  const auto path = g_writer.path();
  try {
    g_writer.close();
  } catch (const std::exception& e) {
    return give_up(e.what());
  }
  // Only a cleanly closed spool becomes pending.
  g_pending = path;
  return {};
}

WorkerSpool::WorkerSpool(std::function<void(const std::string&)> warn) : warn_(std::move(warn)) {
  const auto w = spool_begin();
  if (!w.empty() && warn_) warn_(w);
}

WorkerSpool::~WorkerSpool() { end(); }

// ended_ makes an explicit end and the destructor's call run spool_end once.
void WorkerSpool::end() {
  if (ended_) return;
  ended_ = true;
  const auto w = spool_end();
  if (!w.empty() && warn_) warn_(w);
}

void WorkerSpool::append(const std::vector<AudioBlock>& blocks) {
  if (blocks.empty()) return;
  const auto w = spool_append(blocks, std::chrono::steady_clock::now());
  if (!w.empty() && warn_) warn_(w);
}

void spool_discard() {
  std::lock_guard lock(g_mutex);
  if (g_writer.is_open()) {
    const auto path = g_writer.path();
    g_writer.close_quietly();
    remove_quietly(path);
  }
  // A closed spool still waiting for the completion step is removed too.
  if (!g_pending.empty()) remove_quietly(g_pending);
  g_pending.clear();
}

void spool_after_save(bool audio_safe, const JournalFn& log) {
  std::lock_guard lock(g_mutex);
  g_pending.clear();
  const auto dir = current_session_dir();
  if (!dir) return;
  const auto path = spool_path_for(*dir);
  std::error_code ec;
  // Looks the file up from the current session folder, not from g_pending, which is already
  // cleared.
  if (!std::filesystem::exists(path, ec)) return;
  if (!audio_safe) {
    log("[Récupération] L'enregistrement reste dans sa copie de secours " + path_utf8(path) +
        " : il sera récupéré au prochain démarrage.");
    return;
  }
  // remove returns false with no error when the file is already gone; only a real error is logged.
  if (!std::filesystem::remove(path, ec) && ec) {
    log("[Récupération] Suppression impossible de la copie de secours " + path_utf8(path) + " : " +
        system_error_fr(ec));
  }
}

// A closed, pending spool reports an empty path.
std::filesystem::path spool_in_use() {
  std::lock_guard lock(g_mutex);
  return g_writer.is_open() ? g_writer.path() : std::filesystem::path{};
}

}  // namespace orvalis
