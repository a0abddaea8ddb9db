/*
 * Reads the trust file from the environment and sets verification on each handle before its
 * request.
 */
#include "core/net/tls_trust.h"

#include <cstdlib>

namespace orvalis {

std::string trusted_ca_file() {
  const char* v = std::getenv(CA_FILE_ENV);
  return v ? std::string(v) : std::string();
}

void apply_tls_verification(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty variable leaves libcurl's default bundle in place.
  if (const std::string ca = trusted_ca_file(); !ca.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());  // libcurl copies the text
  }
}

}  // namespace orvalis
