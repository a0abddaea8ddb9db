/*
 * Looks up the environment's proxy for a URL in the order libcurl uses: the scheme's own variable
 * first, then all_proxy, with lowercase names before uppercase ones.
 */
#include "core/net/system_proxy.h"

#include <cstdlib>

namespace orvalis {

std::string env_proxy_for(const std::string& url) {
  const bool https = url.rfind("https:", 0) == 0;
  static const char* const for_https[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  static const char* const for_http[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
  if (https) {
    for (const char* name : for_https) {
      // A variable that is set but empty counts as unset.
      if (const char* v = std::getenv(name); v && *v) return v;
    }
  } else {
    for (const char* name : for_http) {
      if (const char* v = std::getenv(name); v && *v) return v;
    }
  }
  return {};
}

}  // namespace orvalis
