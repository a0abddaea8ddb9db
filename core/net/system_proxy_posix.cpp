#include "core/net/system_proxy.h"

namespace orvalis {

std::string system_proxy_for(const std::string&) {
  // libcurl reads http_proxy, https_proxy, all_proxy and no_proxy itself.
  return {};
}

// libcurl takes the system's trust (its bundle file) and the environment's proxy
// itself.
void apply_system_session(CURL*) {}

}  // namespace orvalis
