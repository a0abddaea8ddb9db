#pragma once
// Which proxy a transfer goes through: the environment's (http_proxy, https_proxy,
// all_proxy, which libcurl reads itself) and, on Windows, the Internet settings of
// the session (a fixed proxy, or the automatic configuration the browser uses).
// What the system adds is in system_proxy_posix.cpp and system_proxy_win.cpp.
// Any thread; throws nothing.
#include <string>

#include <curl/curl.h>

namespace orvalis {

// The proxy the environment names for `url`; empty when none.
std::string env_proxy_for(const std::string& url);

// The proxy libcurl should use for `url`, from the operating system's settings
// where libcurl does not read them itself (Windows); empty to let libcurl decide
// (environment variables, or direct).
std::string system_proxy_for(const std::string& url);

// The rest of the network as the browser of the session sees it, where libcurl does
// not take it itself: on Windows the system's certificate store (a practice's own
// root that IT installed there) and the session's identity for a proxy that asks
// for one (NTLM, Kerberos). Nothing elsewhere.
void apply_system_session(CURL* handle);

}  // namespace orvalis
