// What differs by system for the tests (test_support.h): Windows. A folder's
// read-only attribute does not stop anyone from creating files in it; the doctor's
// text files end their lines with CR LF there.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include <QMimeData>

#include "support/test_support.h"

namespace orvalis::test {

bool permission_bits_bind() { return false; }

const char* platform_line_end() { return "\r\n"; }

std::error_code system_error_for(std::errc cause) {
  const int code = [cause]() -> int {
    switch (cause) {
      case std::errc::no_such_file_or_directory: return ERROR_FILE_NOT_FOUND;
      case std::errc::permission_denied: return ERROR_ACCESS_DENIED;
      case std::errc::no_space_on_device: return ERROR_DISK_FULL;
      case std::errc::not_a_directory: return ERROR_DIRECTORY;
      case std::errc::device_or_resource_busy: return ERROR_SHARING_VIOLATION;
      case std::errc::no_such_device: return ERROR_NOT_READY;
      case std::errc::connection_refused: return WSAECONNREFUSED;
      case std::errc::timed_out: return WSAETIMEDOUT;
      case std::errc::read_only_file_system: return ERROR_WRITE_PROTECT;
      default: throw std::invalid_argument("no Windows code listed for this cause");
    }
  }();
  return {code, std::system_category()};
}

// Through a handle opened with backup semantics, the only way Windows opens a folder.
void set_last_write_time(const std::filesystem::path& p, std::filesystem::file_time_type t) {
  using namespace std::chrono;
  // FILETIME: 100 ns units since 1601-01-01 UTC; file_time_type is the system clock's.
  const auto since_1970 = duration_cast<nanoseconds>(
      file_clock::to_sys(t).time_since_epoch());
  const auto ticks = static_cast<ULONGLONG>(since_1970.count() / 100 + 116444736000000000LL);
  const FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  const HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool done = h != INVALID_HANDLE_VALUE && SetFileTime(h, nullptr, nullptr, &ft);
  const DWORD error = GetLastError();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!done)
    throw std::filesystem::filesystem_error("SetFileTime", p, std::error_code(static_cast<int>(error),
                                                                             std::system_category()));
}

// Each of the three formats holds the DWORD 0.
bool clipboard_marked_secret(const QMimeData& data) {
  for (const char* format : {"ExcludeClipboardContentFromMonitorProcessing", "CanIncludeInClipboardHistory",
                             "CanUploadToCloudClipboard"})
    if (data.data(QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(QLatin1String(format))) !=
        QByteArray(4, '\0'))
      return false;
  return true;
}

}  // namespace orvalis::test
