#include "core/base/system_error_text.h"

#include <winsock2.h>
#include <windows.h>

namespace orvalis {

// libstdc++ maps the common Windows file errors (not found, access denied, disk
// full, sharing violation, write protected, ...) to their conditions; these it
// leaves as system codes, which would read "erreur système : …".
std::error_condition system_condition(const std::error_code& ec) {
  if (ec.category() == std::system_category()) {
    switch (ec.value()) {
      case ERROR_NOT_READY:  // a removable or network drive gone
        return std::errc::no_such_device;
      case WSAECONNREFUSED: return std::errc::connection_refused;
      case WSAECONNRESET: return std::errc::connection_reset;
      case WSAETIMEDOUT:
      case ERROR_TIMEOUT:
      case ERROR_SEM_TIMEOUT:
        return std::errc::timed_out;
      case WSAEHOSTUNREACH: return std::errc::host_unreachable;
      case WSAENETUNREACH: return std::errc::network_unreachable;
      default: break;
    }
  }
  return ec.default_error_condition();
}

}  // namespace orvalis
