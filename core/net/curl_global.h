#pragma once
// libcurl's global initialisation, done once for the whole process before the first
// transfer (the service client and the model download both call it). Header only;
// any thread.
#include <curl/curl.h>

#include <mutex>

namespace orvalis {

inline void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace orvalis
