#include "support/tls_loopback.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace orvalis::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

Key new_key() {
  // EVP_EC_gen returns null on failure, and check turns that into an exception.
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both given so "hash" and "keyid:always" are computed from the right
  // certificates; for the CA both are the same certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores its own copy, so ext is freed before the result is checked, which avoids a
  // leak when check throws.
  X509_EXTENSION_free(ext);
  check(ok, "adding an extension");
}

// A certificate for `key` named `cn`, signed by `issuer_key` (itself when no issuer).
Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, long serial,
               const std::string& alt_names) {
  Cert cert(X509_new(), &X509_free);
  check(cert != nullptr, "certificate");
  X509* c = cert.get();
  // Version value 2 is X.509 v3, the version that carries extensions.
  check(X509_set_version(c, 2) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Valid from one hour before now until 24 hours after.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
  check(X509_set_pubkey(c, key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Orvalis tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // With no issuer the certificate names and signs itself, which makes it the CA.
  X509* signer = issuer ? issuer : c;
  check(X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1, "issuer");
  add_ext(c, signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    add_ext(c, signer, NID_authority_key_identifier, "keyid:always");
    add_ext(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c, signer, NID_key_usage, "critical,digitalSignature");
    add_ext(c, signer, NID_ext_key_usage, "serverAuth");
    add_ext(c, signer, NID_subject_alt_name, alt_names.c_str());
  } else {
    add_ext(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  check(X509_sign(c, issuer_key, EVP_sha256()) > 0, "signature");
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "opening a PEM file");
  // When cert is given the certificate is written; otherwise the private key is written,
  // unencrypted.
  const bool ok = cert ? PEM_write_X509(f, cert) == 1
                       : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose runs even when the write failed, so the file is always closed before check can throw.
  check(std::fclose(f) == 0 && ok, "writing a PEM file");
}

CertFiles issue(const std::filesystem::path& dir, const std::string& stem, X509* ca, EVP_PKEY* ca_key, long serial,
                const std::string& cn, const std::string& alt_names) {
  Key key = new_key();
  Cert cert = make_cert(key.get(), cn, ca, ca_key, serial, alt_names);
  CertFiles files{dir / (stem + ".crt"), dir / (stem + ".key")};
  write_pem(files.cert, cert.get(), nullptr);
  write_pem(files.key, nullptr, key.get());
  return files;
}

}  // namespace

TestPki::TestPki() {
  Key ca_key = new_key();
  // The CA takes serial 1 and the server certificates take 2 and 3. ca_key signs the CA itself,
  // and both the key and the certificate are freed when the constructor ends; only the PEM files
  // outlast it.
  Cert ca = make_cert(ca_key.get(), "Orvalis test CA", nullptr, ca_key.get(), 1, {});
  ca_file_ = dir_.path() / "ca.crt";
  write_pem(ca_file_, ca.get(), nullptr);
  loopback_ = issue(dir_.path(), "loopback", ca.get(), ca_key.get(), 2, "127.0.0.1",
                    "IP:127.0.0.1,DNS:localhost");
  other_name_ = issue(dir_.path(), "other", ca.get(), ca_key.get(), 3, "serveur.example", "DNS:serveur.example");
}

TlsLoopbackServer::TlsLoopbackServer(const CertFiles& files) : srv_(files.cert.c_str(), files.key.c_str()) {
  // srv_ loads the certificate and key from the two paths in its constructor, and is_valid reports
  // whether that load worked.
  if (!srv_.is_valid()) throw std::runtime_error("TLS server: certificate or key refused");
}

TlsLoopbackServer::~TlsLoopbackServer() {
  // The thread is joinable only after start(), so a server that never started has nothing to stop.
  if (thread_.joinable()) {
    srv_.stop();
    thread_.join();
  }
}

void TlsLoopbackServer::start() {
  // Port 0 or lower means no port could be bound.
  port_ = srv_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("TLS server: no loopback port");
  // listen_after_bind blocks on this thread until stop() is called.
  thread_ = std::thread([this] { srv_.listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  while (!srv_.is_running()) std::this_thread::yield();
}

// Before start(), port_ is still 0, so the URL ends in ":0".
std::string TlsLoopbackServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace orvalis::test
