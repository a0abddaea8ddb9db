#pragma once
// The TLS settings every HTTPS request of the program gets (the service client and
// the model download): peer and host verification always on, with no way to turn
// them off, and the certificate authorities to trust: the system's, and the PEM file
// named by the environment variable ORVALIS_CA_FILE when it is set (a practice's own
// root, the tests' loopback authority), which takes the place of libcurl's bundle
// file. A missing or unreadable file refuses every HTTPS connection. Any thread;
// throws nothing.
#include <string>

#include <curl/curl.h>

namespace orvalis {

inline constexpr const char* CA_FILE_ENV = "ORVALIS_CA_FILE";

// The PEM file of ORVALIS_CA_FILE; empty when unset.
std::string trusted_ca_file();

// Sets verification and trust on a libcurl handle before its request.
void apply_tls_verification(CURL* handle);

}  // namespace orvalis
