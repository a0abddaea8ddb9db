#pragma once
// Where the program keeps its files and through what it writes them.
//
// The program's folders are fixed: everything lives directly under one base folder
// ("C:\Orvalis" on Windows, $HOME/Orvalis elsewhere). BASE_DIR() and the folders
// derived from it are read by the program's top only, which builds one Storage and
// hands it to every part; below it no part looks a folder up or reaches for a
// writer. Tests build a Storage under a scratch folder, with a FileIo of their own.
//
// Any thread; nothing here throws.
#include <filesystem>

#include "core/base/file_writer.h"

namespace orvalis {

std::filesystem::path BASE_DIR();         // base folder (paths_posix.cpp, paths_win.cpp)
std::filesystem::path DATA_DIR();         // base / "data"
std::filesystem::path WAV_ARCHIVE_DIR();  // base / "enregistrements"

// The platform's conventions for the doctor's files (paths_posix.cpp, paths_win.cpp).
// The line end of the text files the program writes: "\r\n" on Windows, "\n" elsewhere.
const char* text_line_end();
// Whether two names that differ only by case name the same file (Windows).
bool file_names_ignore_case();

// The folders under one base folder, and the FileIo every file of the doctor's is
// written through. A small value, copied freely; the FileIo must outlive every copy.
class Storage {
 public:
  explicit Storage(std::filesystem::path base, FileIo& io = system_file_io())
      : base_(std::move(base)), io_(&io) {}

  const std::filesystem::path& base() const { return base_; }
  std::filesystem::path data() const { return base_ / "data"; }
  std::filesystem::path consultations() const { return data() / "consultations"; }
  std::filesystem::path tests() const { return data() / "tests"; }
  std::filesystem::path wav_archive() const { return base_ / "enregistrements"; }
  std::filesystem::path config() const { return base_ / "config.json"; }
  std::filesystem::path models() const { return base_ / "models"; }
  // Spools of the recordings in progress (or interrupted).
  std::filesystem::path recovery() const { return base_ / "recuperation"; }

  FileIo& io() const { return *io_; }

 private:
  std::filesystem::path base_;
  FileIo* io_;
};

// The program's own: BASE_DIR(), written through the system.
Storage program_storage();

}  // namespace orvalis
