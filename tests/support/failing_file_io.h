#pragma once
// A FileIo for tests that makes one file fail part-way, as a full disk or a failing
// device does: a write that stops after N bytes (the first N really reach the
// file), a flush that fails, or a close that fails (the file is really closed).
// Works as root, where permission bits refuse nothing.
//
// As strict as the C library: a write, flush or close on a FILE it did not open,
// or one already closed, or two calls on one FILE at once, fail the test.
// Handed to a writer directly, or plugged into the FileIoSlot the parts under test
// were built with, for the object's lifetime. Any thread.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "core/base/file_writer.h"

namespace orvalis::test {

enum class WriteFault { none, short_write, flush, close };

// The FileIo a fixture builds its parts with (their Storage's): it passes every
// call to the FileIo plugged in now, the system's when none is. Plug and unplug
// while no file is open through it.
class FileIoSlot : public FileIo {
 public:
  void plug(FileIo* io) { plugged_.store(io); }
  std::FILE* open(const std::filesystem::path& path, const char* mode) override { return now().open(path, mode); }
  std::size_t write(std::FILE* f, const void* data, std::size_t n) override { return now().write(f, data, n); }
  bool flush(std::FILE* f) override { return now().flush(f); }
  bool close(std::FILE* f) override { return now().close(f); }

 private:
  FileIo& now() {
    FileIo* io = plugged_.load();
    return io ? *io : system_file_io();
  }
  std::atomic<FileIo*> plugged_{nullptr};
};

class FailingFileIo : public FileIo {
 public:
  // Files whose name starts with `name` fail with `fault` (`after` bytes reach a
  // short-written file first); the first `times` such files only. Other files are
  // written normally.
  FailingFileIo(std::string name, WriteFault fault, std::size_t after = 0, int times = 1);
  // The same, plugged into `slot` until destroyed.
  FailingFileIo(FileIoSlot& slot, std::string name, WriteFault fault, std::size_t after = 0, int times = 1);
  ~FailingFileIo() override;
  FailingFileIo(const FailingFileIo&) = delete;
  FailingFileIo& operator=(const FailingFileIo&) = delete;

  std::FILE* open(const std::filesystem::path& path, const char* mode) override;
  std::size_t write(std::FILE* f, const void* data, std::size_t n) override;
  bool flush(std::FILE* f) override;
  bool close(std::FILE* f) override;

  // How many times the fault struck.
  int failures() const;
  // Files opened through the seam and not closed yet.
  std::size_t open_files() const;

 private:
  struct Handle {
    std::string name;
    bool faulty = false;
    std::size_t written = 0;
    bool busy = false;
  };
  // The open handle `f`, marked busy; nullptr (test failed, errno set) when it is
  // not open or another call on it is still inside.
  Handle* enter(std::FILE* f, const char* what);
  void leave(Handle* h);

  FileIoSlot* slot_ = nullptr;
  std::string name_;
  WriteFault fault_;
  std::size_t after_;
  int times_left_;
  int failures_ = 0;
  mutable std::mutex mu_;
  std::map<std::FILE*, Handle> open_;
};

const char* fault_name(WriteFault f);

}  // namespace orvalis::test
