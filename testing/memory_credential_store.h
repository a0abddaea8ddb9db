#pragma once
// A credential store in memory, for the tests and the tools. Any thread; a failure
// switched on throws CredentialStoreError as the system's store would.
#include <mutex>
#include <optional>
#include <string>

#include "core/service/credential_store.h"

namespace orvalis {

// Lives in memory only. Failures can be switched on to play a store that is missing
// or refuses access.
class MemoryCredentialStore : public CredentialStore {
 public:
  enum class Failure { none, unavailable, refused };
  std::optional<std::string> read() override;
  void write(const std::string& secret) override;
  void remove() override;

  void set_failure(Failure f);
  // The entry as stored (bypasses the failure switch), for checks.
  std::optional<std::string> peek() const;
  void preset(std::optional<std::string> secret);

 private:
  void check() const;
  mutable std::mutex mutex_;
  std::optional<std::string> secret_;
  Failure failure_ = Failure::none;
};

}  // namespace orvalis
