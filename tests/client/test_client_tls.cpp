// The service client over real TLS: a loopback HTTPS server with certificates made
// at test time. A certificate from an authority the program does not trust, or one
// that names another server, is refused with the French certificate message before
// anything is sent; the same server is accepted once its authority is trusted.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "testing/memory_credential_store.h"
#include "core/net/http.h"
#include "core/service/orvalis_client.h"
#include "core/net/tls_trust.h"
#include "support/test_support.h"
#include "support/tls_loopback.h"

namespace orvalis::test {
namespace {

enum class Trust { system_only, test_ca, missing_file };
enum class Served { loopback_name, other_name };

struct TlsCase {
  const char* name;
  Served served;
  Trust trust;
  bool accepted;
};

void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class ClientTlsTest : public ::testing::TestWithParam<TlsCase> {
 protected:
  static TestPki& pki() {
    static TestPki p;
    return p;
  }

  std::string ca_setting(Trust trust) const {
    switch (trust) {
      case Trust::system_only: return {};
      case Trust::test_ca: return pki().ca_file().string();
      case Trust::missing_file: return (dir.path() / "absent.crt").string();
    }
    return {};
  }

  TempDir dir;
  std::atomic<int> logins{0};
};

TEST_P(ClientTlsTest, LoginOverHttps) {
  const TlsCase& c = GetParam();
  TlsLoopbackServer server(c.served == Served::loopback_name ? pki().loopback() : pki().other_name());
  server.server().Post("/auth/login", [this](const httplib::Request& req, httplib::Response& res) {
    ++logins;
    EXPECT_EQ(req.get_param_value("username"), "dr@example.fr");
    res.set_content(R"({"access_token":"jeton-tls"})", "application/json");
  });
  server.start();
  ScopedEnv env(CA_FILE_ENV, ca_setting(c.trust));

  OrvalisClient client(dir.path() / "config.json", std::make_shared<MemoryCredentialStore>(), server.base_url());
  if (c.accepted) {
    ASSERT_NO_THROW(client.login("dr@example.fr", "motdepasse"));
    EXPECT_TRUE(client.is_authenticated());
    EXPECT_EQ(logins.load(), 1);
    return;
  }
  try {
    client.login("dr@example.fr", "motdepasse");
    FAIL() << "the connection was accepted";
  } catch (const TransportError& e) {
    EXPECT_EQ(std::string(e.what()), certificate_refused_message("127.0.0.1"));
  }
  EXPECT_FALSE(client.is_authenticated());
  EXPECT_EQ(logins.load(), 0) << "the request reached a server whose certificate was refused";
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, ClientTlsTest,
    ::testing::Values(TlsCase{"UntrustedAuthority", Served::loopback_name, Trust::system_only, false},
                      TlsCase{"TrustedAuthority", Served::loopback_name, Trust::test_ca, true},
                      TlsCase{"NameOfAnotherServer", Served::other_name, Trust::test_ca, false},
                      TlsCase{"TrustFileMissing", Served::loopback_name, Trust::missing_file, false}),
    [](const ::testing::TestParamInfo<TlsCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace orvalis::test
