/*
 * Windows local time through localtime_s, and a stamp step that copies one file's access and write
 * times and attributes onto another.
 */
#include "core/base/folders.h"

#include <windows.h>

#include <stdexcept>
#include <system_error>

namespace orvalis {
namespace {

std::string last_error_text() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

}  // namespace

std::tm local_time(std::time_t when) {
  std::tm tm{};
  localtime_s(&tm, &when);
  return tm;
}

std::function<void(const std::filesystem::path&)> file_stamp_of(const std::filesystem::path& src) {
  WIN32_FILE_ATTRIBUTE_DATA attrs{};
  if (!GetFileAttributesExW(src.c_str(), GetFileExInfoStandard, &attrs)) throw std::runtime_error(last_error_text());
  return [attrs](const std::filesystem::path& dst) {
    // FILE_WRITE_ATTRIBUTES is the only access requested, which is enough for SetFileTime.
    HANDLE h = CreateFileW(dst.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The creation time is passed as nullptr, so the copy keeps its own.
    const bool ok = h != INVALID_HANDLE_VALUE &&
                    SetFileTime(h, nullptr, &attrs.ftLastAccessTime, &attrs.ftLastWriteTime);
    // The error is read before CloseHandle, which could overwrite it.
    const DWORD err = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) throw std::runtime_error(std::system_category().message(static_cast<int>(err)));
    // The read-only attribute is the one permission bit Windows keeps.
    if (!SetFileAttributesW(dst.c_str(), attrs.dwFileAttributes)) throw std::runtime_error(last_error_text());
  };
}

}  // namespace orvalis
