#pragma once
// Consultation and test folders, the one text writer, and the WAV archive copies.
//
// Layout under the data folder (Storage::data()):
//   consultations/<YYYYMMDD_HHMMSS>/   one folder per press of Start
//   tests/<YYYYMMDD_HHMMSS>/           one folder per successful test run
// A second folder of the same kind created within the same second gets the
// suffix "_2" (then "_3", ...) so that it never shares the first one's files.
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/file_writer.h"  // path_utf8
#include "core/base/paths.h"

namespace orvalis {

// "%Y%m%d_%H%M%S" of the given moment in local time, e.g. "20250114_093012".
std::string folder_name_for(std::time_t when);

// The local time of `when`, through the system's thread-safe call (folders_posix.cpp,
// folders_win.cpp).
std::tm local_time(std::time_t when);

// Creates a new folder named after `when` under `parent` (parents included) and
// returns its path. Never reuses a folder that already exists: the first free name
// of "<name>", "<name>_2", "<name>_3", ... is taken. Safe from any thread.
std::filesystem::path make_dated_folder(const std::filesystem::path& parent, std::time_t when);

// A new consultation folder (storage's data/consultations/<name>), named after
// `when`. Any thread.
std::filesystem::path new_consultation_dir(const Storage& storage, std::time_t when = std::time(nullptr));

// A new test folder (storage's data/tests/<name>), named after `when`. Any thread.
std::filesystem::path new_test_dir(const Storage& storage, std::time_t when = std::time(nullptr));

// The consultation folders of one place that starts consultations (the recording
// tab): each Start makes a new folder, which becomes the current one. One thread
// at a time (the UI thread in the program).
class ConsultationFolders {
 public:
  explicit ConsultationFolders(Storage storage) : storage_(std::move(storage)) {}
  // A new consultation folder named after `when` (new_consultation_dir); it
  // becomes the current one. On failure the current one stays as it was and the
  // error is thrown.
  std::filesystem::path make_new(std::time_t when = std::time(nullptr));
  // Where the folders are made.
  const Storage& storage() const { return storage_; }
  // The folder made last, if any; the disk is not looked at.
  const std::optional<std::filesystem::path>& current() const { return current_; }

 private:
  Storage storage_;
  std::optional<std::filesystem::path> current_;
};

// `text` with every line break written as `line_end`: a "\n" alone becomes `line_end`,
// a "\r\n" already there stays as it is, and so does a lone "\r".
std::string with_line_ends(std::string_view text, std::string_view line_end);

// Writes `text` (UTF-8) to `path` through `io`: no byte-order mark, nothing appended, line
// breaks as the platform's line end (text_line_end(): CR LF on Windows, LF elsewhere), an existing
// file replaced whole, through AtomicFile (never half a file under `path`). The
// folder must exist. Throws std::runtime_error with a
// French message on failure.
void _save(FileIo& io, const std::filesystem::path& path, std::string_view text);

// Reads a text file as strict UTF-8 (a byte-order mark at the start is dropped)
// and returns it with every line break (LF, CR LF, lone CR) as "\n". Throws
// std::runtime_error with a French message when the file cannot be read or is not
// valid UTF-8.
std::string read_text_file(const std::filesystem::path& path);

// The storage's WAV archive folder/<folder's name>.wav, e.g. .../20250114_093012.wav
// for the consultation folder .../consultations/20250114_093012. Creates nothing.
std::filesystem::path archive_path_for(const Storage& storage, const std::filesystem::path& consultation_dir);

// The times and permission bits of `src`, read now, as a step that puts them on
// another file (for AtomicFile::commit): access and modification times and the
// mode bits on POSIX systems; on Windows the access and write times and the file
// attributes (read-only is the one permission bit Windows keeps). Both reading and
// the step throw std::runtime_error with the system's reason (folders_posix.cpp,
// folders_win.cpp).
std::function<void(const std::filesystem::path&)> file_stamp_of(const std::filesystem::path& src);

// Copies `src` to `dst` through `io`, replacing `dst` if it exists, and gives the copy the
// source's modification time, access time and permission bits. The copy is made
// under a temporary name and renamed through AtomicFile: a failed copy leaves
// `dst` as it was (absent or the old file), never truncated. Throws
// std::runtime_error with a French message on failure.
void copy_file_keep_times(FileIo& io, const std::filesystem::path& src, const std::filesystem::path& dst);

// Creates the storage's WAV archive folder with its parents if needed, copies `src`
// to <archive>/<consultation_dir_name>.wav (replacing a file of that name) keeping
// times and permission bits, and returns the copy's path.
std::filesystem::path copy_to_archive(const Storage& storage, const std::filesystem::path& src,
                                      std::string_view consultation_dir_name);

}  // namespace orvalis
