#pragma once
// HTTPS on a loopback port for tests: a certificate authority and server
// certificates made at test time with OpenSSL (never written anywhere but a
// temporary folder), and cpp-httplib's TLS server on 127.0.0.1 with one of them.
// ScopedEnv(CA_FILE_ENV, ca_file()) makes the program trust the test authority.
#include <httplib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace orvalis::test {

// A certificate and its private key, as PEM files.
struct CertFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// A fresh authority ("Orvalis test CA") and two server certificates it signed: one
// for 127.0.0.1 and localhost, one for another name only (serveur.example). Throws
// std::runtime_error when OpenSSL fails.
class TestPki {
 public:
  TestPki();
  const std::filesystem::path& ca_file() const { return ca_file_; }
  const CertFiles& loopback() const { return loopback_; }
  const CertFiles& other_name() const { return other_name_; }

 private:
  TempDir dir_;
  std::filesystem::path ca_file_;
  CertFiles loopback_;
  CertFiles other_name_;
};

// cpp-httplib's TLS server on 127.0.0.1 with the given certificate. Register the
// routes on server() before start(); stops and joins its thread when destroyed.
class TlsLoopbackServer {
 public:
  explicit TlsLoopbackServer(const CertFiles& files);
  ~TlsLoopbackServer();
  TlsLoopbackServer(const TlsLoopbackServer&) = delete;
  TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

  httplib::Server& server() { return srv_; }
  void start();
  std::string base_url() const;  // "https://127.0.0.1:PORT", no trailing slash

 private:
  httplib::SSLServer srv_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace orvalis::test
