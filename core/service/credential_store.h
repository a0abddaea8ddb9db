#pragma once
// The session token's home outside the process: one secret under a service name and
// an account name in the operating system's credential store (Windows Credential
// Manager, macOS Keychain, the Secret Service on Linux), reached through QtKeychain.
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvalis {

// A credential-store failure, with a French message. `unavailable()` is true when
// there is no usable store at all (no backend, no Secret Service on the session
// bus), as opposed to a store that refused or failed one operation.
class CredentialStoreError : public std::runtime_error {
 public:
  CredentialStoreError(const std::string& message, bool unavailable)
      : std::runtime_error(message), unavailable_(unavailable) {}
  bool unavailable() const { return unavailable_; }

 private:
  bool unavailable_;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret, or nothing when there is no entry. Throws CredentialStoreError.
  virtual std::optional<std::string> read() = 0;
  // Stores the secret, replacing any earlier one. Throws CredentialStoreError.
  virtual void write(const std::string& secret) = 0;
  // Deletes the entry; a missing entry is no error. Throws CredentialStoreError.
  virtual void remove() = 0;
};

// The operating system's store through QtKeychain. Synchronous and usable from any
// thread (the UI thread or a worker without an event loop): every job runs on one
// helper thread with its own event loop, and the caller waits for its end. Needs a
// QCoreApplication; without one the store reports itself unavailable. The secret is
// never written anywhere else (QtKeychain's clear-text fallback stays off).
class KeychainCredentialStore : public CredentialStore {
 public:
  KeychainCredentialStore(std::string service, std::string account);
  std::optional<std::string> read() override;
  void write(const std::string& secret) override;
  void remove() override;

 private:
  std::string service_;
  std::string account_;
};

}  // namespace orvalis
