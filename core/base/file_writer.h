#pragma once
// The one writer of the doctor's files, and the one way of opening a file by path.
//
// AtomicFile writes a file under a temporary name in the target's own folder
// ("<name>.tmp-<n>"), forces it to disk (flush and fsync, each result checked),
// closes it (result checked) and only then renames it over the final name. A crash,
// a full disk or a failing device part-way therefore never leaves a half file under
// a final name: the target is either the old file, the whole new one, or absent. On
// any failure the temporary file is removed and FileWriteError (a
// std::runtime_error) is thrown with a French message naming the target.
//
// Every byte goes through the FileIo the writer is given: the system's in the
// program, one that makes a write stop after N bytes, a flush fail or a close fail
// in tests (this works as root, unlike chmod).
//
// Any thread; one AtomicFile is used by one thread at a time.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvalis {

// Opens `path` with the C mode `mode` ("rb", "wb", "ab", "wbx", ...). On Windows the
// path is passed wide (_wfopen), so folder names outside ASCII open as they are.
// Returns nullptr with errno set on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Forces what the system holds of a flushed file to disk: fsync, _commit on Windows.
// False with errno set on failure.
bool sync_to_disk(std::FILE* f);

// Makes a rename in `dir` durable. POSIX systems write a folder's entries apart from
// the files: the folder is forced to disk too, best effort (some file systems refuse
// fsync on a folder, and the file itself is already whole). Nothing to do on
// Windows, whose file system journals the rename with the file.
void sync_folder(const std::filesystem::path& dir);

// The path as UTF-8 text, for messages and the journal.
std::string path_utf8(const std::filesystem::path& p);

// The operating system's text for an errno value.
std::string errno_text(int err);

// The low-level operations of the writer. The system's calls the C library and the
// system; tests hand writers another one to inject failures part-way through a file.
class FileIo {
 public:
  virtual ~FileIo() = default;
  // Creates the file `path` (mode as open_file). nullptr with errno set on failure.
  virtual std::FILE* open(const std::filesystem::path& path, const char* mode);
  // Writes `n` bytes; returns how many were written, errno set when fewer.
  virtual std::size_t write(std::FILE* f, const void* data, std::size_t n);
  // Hands the buffered bytes to the system and forces them to disk (fflush, then
  // fsync / _commit). False with errno set on failure.
  virtual bool flush(std::FILE* f);
  // fclose: the FILE is gone afterwards whatever the result. False with errno set
  // on failure (data may have been lost).
  virtual bool close(std::FILE* f);
};

// The system's FileIo (it holds no state).
FileIo& system_file_io();

// What AtomicFile throws: the French message, and the system's error number (0
// when the failure has none, e.g. a before_rename step that refused).
class FileWriteError : public std::runtime_error {
 public:
  FileWriteError(const std::string& message, int error) : std::runtime_error(message), error_(error) {}
  int error() const { return error_; }

 private:
  int error_;
};

class AtomicFile {
 public:
  // Creates the temporary file beside `target` through `io`. `failure_prefix`
  // starts every error message, followed by the target's path, " : " and the reason.
  AtomicFile(FileIo& io, std::filesystem::path target,
             std::string failure_prefix = "Impossible d'écrire le fichier");
  // Not committed: closes and removes the temporary file, quietly.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends bytes; a short count is a failure (the file is then discarded).
  void write(const void* data, std::size_t n);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }

  // Flushes and syncs, closes, runs `before_rename(temporary path)` (for example to
  // set times or permission bits), then renames over the target, replacing it.
  // Any failure discards the temporary file and throws.
  void commit(const std::function<void(const std::filesystem::path&)>& before_rename = {});

  const std::filesystem::path& target() const { return target_; }

 private:
  [[noreturn]] void fail(int err, const std::string& reason);
  void discard() noexcept;

  FileIo& io_;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::string prefix_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

// Writes `bytes` to `target` whole through AtomicFile.
void write_file_atomically(FileIo& io, const std::filesystem::path& target, std::string_view bytes,
                           std::string failure_prefix = "Impossible d'écrire le fichier");

}  // namespace orvalis
