#pragma once
// A service client wired to an in-process stand-in service on a loopback port, with
// its settings file in a temporary folder and an in-memory credential store.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/service/orvalis_client.h"
#include "support/test_support.h"
#include "testing/memory_credential_store.h"
#include "testing/standin_service.h"

namespace orvalis::test {

inline const std::string EMAIL = "dr.martin@example.fr";
inline const std::string PASSWORD = " sésame 1 ";  // spaces belong to the password

class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    service.add_account(EMAIL, PASSWORD);
    service.set_request_log(true);  // the tests read what was sent
    service.start();
    client = make_client();
  }

  std::unique_ptr<OrvalisClient> make_client() {
    auto c = std::make_unique<OrvalisClient>(config, store, service.base_url());
    c->set_journal([this](const std::string& line) {
      std::lock_guard lock(journal_mutex);
      journal.push_back(line);
    });
    return c;
  }

  // The bearer token the client sends (seen by the service on the last request).
  std::string last_bearer() const {
    const auto reqs = service.requests();
    return reqs.empty() ? std::string() : reqs.back().header("Authorization");
  }

  std::vector<std::string> journal_lines() {
    std::lock_guard lock(journal_mutex);
    return journal;
  }

  TempDir dir;
  std::filesystem::path config = dir.path() / "Orvalis" / "config.json";
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  StandinService service;
  std::unique_ptr<OrvalisClient> client;
  std::mutex journal_mutex;
  std::vector<std::string> journal;
};

}  // namespace orvalis::test
