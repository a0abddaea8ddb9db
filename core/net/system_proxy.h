#pragma once
// Which proxy a transfer goes through: the environment's (http_proxy, https_proxy,
// all_proxy, which libcurl reads itself) and, on Windows, the Internet settings of
// the session (a fixed proxy, or the automatic configuration the browser uses).
// Any thread; throws nothing.
#include <string>

namespace orvalis {

// The proxy the environment names for `url`; empty when none.
std::string env_proxy_for(const std::string& url);

// The proxy libcurl should use for `url`, from the operating system's settings
// where libcurl does not read them itself (Windows); empty to let libcurl decide
// (environment variables, or direct).
std::string system_proxy_for(const std::string& url);

}  // namespace orvalis
