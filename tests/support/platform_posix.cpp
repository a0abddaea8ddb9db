// What differs by system for the tests (test_support.h): POSIX systems.
#include <unistd.h>

#include <QMimeData>

#include "support/test_support.h"

namespace orvalis::test {

// Root ignores permission bits, so they refuse something only for another effective user.
bool permission_bits_bind() { return ::geteuid() != 0; }

const char* platform_line_end() { return "\n"; }

// On POSIX the errc values are errno numbers, so the cause maps straight across.
std::error_code system_error_for(std::errc cause) { return {static_cast<int>(cause), std::system_category()}; }

void set_last_write_time(const std::filesystem::path& p, std::filesystem::file_time_type t) {
  std::filesystem::last_write_time(p, t);
}

// Only this hint holding exactly "secret" counts.
bool clipboard_marked_secret(const QMimeData& data) {
  return data.data(QStringLiteral("x-kde-passwordManagerHint")) == QByteArrayLiteral("secret");
}

}  // namespace orvalis::test
