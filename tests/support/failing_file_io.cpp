/*
 * Wraps the system FileIo so that chosen files fail part-way. open decides once per file whether
 * it is faulty, and write, flush and close then act on that decision. Every call on a FILE goes
 * through enter and leave, which mark its handle busy under the mutex, so an unknown FILE or two
 * overlapping calls on one FILE fail the test. The real fwrite, fflush and fclose run outside the
 * lock.
 */
#include "support/failing_file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace orvalis::test {

FailingFileIo::FailingFileIo(std::string name, WriteFault fault, std::size_t after, int times)
    : name_(std::move(name)), fault_(fault), after_(after), times_left_(times) {}

FailingFileIo::FailingFileIo(FileIoSlot& slot, std::string name, WriteFault fault, std::size_t after, int times)
    : FailingFileIo(std::move(name), fault, after, times) {
  slot_ = &slot;
  slot.plug(this);
}

FailingFileIo::~FailingFileIo() {
  // Unplugged before the check, so later calls through the slot go to the system's FileIo instead
  // of this object.
  if (slot_) slot_->plug(nullptr);
  std::lock_guard lock(mu_);
  for (auto& [f, h] : open_) {
    // Each file still open is reported and then closed, so a failing test does not also leak the
    // FILE.
    ADD_FAILURE() << "file left open by the writer: " << h.name;
    std::fclose(f);
  }
}

std::FILE* FailingFileIo::open(const std::filesystem::path& path, const char* mode) {
  std::FILE* f = FileIo::open(path, mode);
  // A failed open is not tracked, so later calls on a null FILE fail the test in enter.
  if (!f) return nullptr;
  std::lock_guard lock(mu_);
  Handle h;
  h.name = path_utf8(path.filename());
  // Only the file name is matched, by prefix; times_left_ counts files, not calls: with times 1,
  // only the first matching file opened is faulty.
  if (fault_ != WriteFault::none && times_left_ > 0 && h.name.rfind(name_, 0) == 0) {
    h.faulty = true;
    --times_left_;
  }
  open_[f] = h;
  return f;
}

FailingFileIo::Handle* FailingFileIo::enter(std::FILE* f, const char* what) {
  std::lock_guard lock(mu_);
  const auto it = open_.find(f);
  if (it == open_.end()) {
    ADD_FAILURE() << what << " on a FILE that is not open";
    errno = EBADF;
    return nullptr;
  }
  if (it->second.busy) {
    ADD_FAILURE() << what << " while another call on " << it->second.name << " is still inside";
    errno = EBUSY;
    return nullptr;
  }
  it->second.busy = true;
  return &it->second;
}

void FailingFileIo::leave(Handle* h) {
  std::lock_guard lock(mu_);
  h->busy = false;
}

std::size_t FailingFileIo::write(std::FILE* f, const void* data, std::size_t n) {
  Handle* h = enter(f, "write");
  if (!h) return 0;
  std::size_t allowed = n;
  // Example: after_ 100, written 80, n 50 gives allowed 20; the next write has written 100, so
  // allowed is 0 and every later write on that file is cut.
  const bool cut = h->faulty && fault_ == WriteFault::short_write && h->written + n > after_;
  if (cut) allowed = after_ > h->written ? after_ - h->written : 0;
  const std::size_t done = allowed ? std::fwrite(data, 1, allowed, f) : 0;
  h->written += done;
  leave(h);
  // Each cut write counts as one failure, even one that wrote nothing; errno is set after leave so
  // the lock cannot change it.
  if (cut) {
    std::lock_guard lock(mu_);
    ++failures_;
    errno = ENOSPC;
  }
  return done;
}

bool FailingFileIo::flush(std::FILE* f) {
  Handle* h = enter(f, "flush");
  if (!h) return false;
  // The real flush runs first, so buffered bytes still reach the file when the fault is reported.
  const bool ok = FileIo::flush(f);
  const bool fail = h->faulty && fault_ == WriteFault::flush;
  leave(h);
  if (fail) {
    std::lock_guard lock(mu_);
    ++failures_;
    errno = EIO;
    return false;
  }
  return ok;
}

bool FailingFileIo::close(std::FILE* f) {
  Handle* h = enter(f, "close");
  if (!h) return false;
  const bool fail = h->faulty && fault_ == WriteFault::close;
  bool ok;
  {
    std::lock_guard lock(mu_);
    open_.erase(f);  // gone whatever fclose says, as with the C library
    if (fail) ++failures_;
  }
  // errno is set only after fclose, so fclose cannot overwrite the EIO the caller sees.
  ok = std::fclose(f) == 0;
  if (fail) {
    errno = EIO;
    return false;
  }
  return ok;
}

int FailingFileIo::failures() const {
  std::lock_guard lock(mu_);
  return failures_;
}

std::size_t FailingFileIo::open_files() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

const char* fault_name(WriteFault f) {
  switch (f) {
    case WriteFault::none: return "none";
    case WriteFault::short_write: return "short_write";
    case WriteFault::flush: return "flush";
    case WriteFault::close: return "close";
  }
  return "?";
}

}  // namespace orvalis::test
