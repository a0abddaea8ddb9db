#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

class QMimeData;

namespace orvalis::test {

// A fresh temporary folder, removed with its content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file_bytes(const std::filesystem::path& p);

// Whether a folder's permission bits (std::filesystem::permissions) stop this
// process from creating files in it: not for root on POSIX, never on Windows,
// where they only set the read-only attribute, which folders ignore.
bool permission_bits_bind();

// The line end of the doctor's text files on this system: LF, CR LF on Windows.
const char* platform_line_end();
// `text` as the program saves a text file of the doctor's here: each LF not already
// after a CR becomes this system's line end.
std::string as_saved(const std::string& text);

// The system's own code for a cause, as its calls report it (std::system_category):
// the errno value on POSIX, a Windows error code on Windows (the one a file, device
// or socket call gives for that cause).
std::error_code system_error_for(std::errc cause);

// Sets the modification time of a file or a folder (std::filesystem's own call
// cannot change a folder's on Windows). Throws std::filesystem::filesystem_error.
void set_last_write_time(const std::filesystem::path& p, std::filesystem::file_time_type t);

// Whether clipboard data carries this system's marks that keep clipboard managers
// and history from keeping it: KDE's password-manager hint on Linux, on Windows the
// formats that exclude it from monitoring, from the history and from the cloud.
bool clipboard_marked_secret(const QMimeData& data);

// The message of what `f` throws, or "no error".
std::string error_of(const std::function<void()>& f);
void write_file_bytes(const std::filesystem::path& p, const std::string& bytes);

// What a modal message box does while the doctor reads it: turns the event loop,
// nested in the caller, until `closed_when` holds (checked between events) or for
// `max_ms` at most. Box stand-ins call it so that whatever a real box would let
// run inside its caller runs there too.
void turn_event_loop_as_a_box(const std::function<bool()>& closed_when = {}, int max_ms = 100);

// Sets an environment variable for the scope (unset when `value` is empty) and
// puts the earlier value back. A change of TZ also takes effect for the C library's
// local time.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value);
  std::string name_;
  std::optional<std::string> before_;
};

}  // namespace orvalis::test
