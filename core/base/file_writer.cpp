/*
 * AtomicFile's constructor opens a fresh temporary file beside the target, write appends through
 * the FileIo, and commit flushes, closes, runs the optional step and renames. Every failure goes
 * through fail, which discards the temporary file before throwing.
 */
#include "core/base/file_writer.h"

#include <cerrno>
#include <random>
#include <stdexcept>
#include <system_error>

#include "core/base/system_error_text.h"

namespace orvalis {
namespace fs = std::filesystem;

std::string path_utf8(const fs::path& p) {
  // u8string's char8_t units are copied byte for byte, so the UTF-8 stays unchanged.
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::string errno_text(int err) { return errno_fr(err); }

std::FILE* FileIo::open(const fs::path& path, const char* mode) { return open_file(path, mode); }

std::size_t FileIo::write(std::FILE* f, const void* data, std::size_t n) {
  return n ? std::fwrite(data, 1, n, f) : 0;
}

bool FileIo::flush(std::FILE* f) { return std::fflush(f) == 0 && sync_to_disk(f); }

bool FileIo::close(std::FILE* f) { return std::fclose(f) == 0; }

FileIo& system_file_io() {
  static FileIo io;
  return io;
}

AtomicFile::AtomicFile(FileIo& io, fs::path target, std::string failure_prefix)
    : io_(io), target_(std::move(target)), prefix_(std::move(failure_prefix)) {
  // A name of our own beside the target ("x" = create, never reuse): two writers
  // of one target never share a temporary file.
  thread_local std::mt19937 rng{std::random_device{}()};
  // Up to 100 random names in 0..999999 are tried; only EEXIST leads to another try.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = target_;
    temp_ += ".tmp-" + std::to_string(rng() % 1000000u);
    errno = 0;
    file_ = io_.open(temp_, "wbx");
    if (file_ || errno != EEXIST) break;
  }
  if (!file_) {
    // An open that set no errno is reported as EIO; temp_ is cleared so discard removes nothing
    // this writer did not create.
    const int err = errno ? errno : EIO;
    temp_.clear();
    fail(err, errno_text(err));
  }
}

AtomicFile::~AtomicFile() {
  if (!committed_) discard();
}

void AtomicFile::discard() noexcept {
  if (file_) {
    io_.close(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    std::error_code ec;
    fs::remove(temp_, ec);
    temp_.clear();
  }
}

void AtomicFile::fail(int err, const std::string& reason) {
  discard();
  throw FileWriteError(prefix_ + " " + path_utf8(target_) + " : " + reason, err);
}

void AtomicFile::write(const void* data, std::size_t n) {
  if (!file_) fail(EBADF, "fichier déjà fermé");
  if (n == 0) return;
  errno = 0;
  const std::size_t written = io_.write(file_, data, n);
  if (written != n) {
    const int err = errno ? errno : EIO;
    fail(err, errno_text(err));
  }
}

void AtomicFile::commit(const std::function<void(const fs::path&)>& before_rename) {
  if (!file_) fail(EBADF, "fichier déjà fermé");
  errno = 0;
  if (!io_.flush(file_)) {
    const int err = errno ? errno : EIO;
    fail(err, errno_text(err));
  }
  std::FILE* f = file_;
  // Cleared before close, so a failing close, after which the FILE is gone, is not closed a second
  // time by discard.
  file_ = nullptr;  // closed below whatever the result
  errno = 0;
  if (!io_.close(f)) {
    const int err = errno ? errno : EIO;
    fail(err, errno_text(err));
  }
  if (before_rename) {
    try {
      before_rename(temp_);
    } catch (const std::exception& e) {
      // A refusing step throws with error number 0 and its own message.
      fail(0, e.what());
    }
  }
  std::error_code ec;
  fs::rename(temp_, target_, ec);
  if (ec) fail(ec.value(), ec.message());
  // committed_ and the cleared temp_ stop the destructor from removing the renamed file;
  // sync_folder returns no result to check.
  committed_ = true;
  temp_.clear();
  sync_folder(target_.parent_path());
}

void write_file_atomically(FileIo& io, const fs::path& target, std::string_view bytes,
                           std::string failure_prefix) {
  AtomicFile f(io, target, std::move(failure_prefix));
  // If anything throws, f's destructor removes the temporary file.
  f.write(bytes);
  f.commit();
}

}  // namespace orvalis
