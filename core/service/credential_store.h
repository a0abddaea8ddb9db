#pragma once
// The session token's home outside the process: one secret under a service name and
// an account name in the operating system's credential store. On Linux the Secret
// Service (or KWallet) through QtKeychain (credential_store_keyring.cpp); on Windows
// the Credential Manager, called directly (credential_store_win.cpp). Both file the
// entry under the same two names, the service ("Orvalis") and the account
// ("session"): in the Secret Service as the item's "server" and "user", in the
// Credential Manager as a credential named "session@Orvalis" whose user name is the
// account. Both fail with the same French messages.
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvalis {

// A credential-store failure, with a French message. `unavailable()` is true when
// there is no usable store at all (no backend, no Secret Service on the session
// bus, no credential store in the Windows logon session), as opposed to a store
// that refused or failed one operation.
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

// The operating system's store for one entry: KeychainCredentialStore on Linux,
// WindowsCredentialStore on Windows. Any thread; throws nothing.
std::shared_ptr<CredentialStore> system_credential_store(std::string service, std::string account);

// The Windows credential's target name: "<account>@<service>" ("session@Orvalis"),
// one entry for each service and account, as the Secret Service finds the Linux
// entry by both.
std::string credential_entry_name(const std::string& service, const std::string& account);

// The message of a failed operation: "Trousseau système : <action> impossible
// (<reason>)", the action being "lecture", "enregistrement" or "suppression".
std::string credential_store_failure(const std::string& action, const std::string& reason);

// Linux: the store through QtKeychain. Synchronous and usable from any thread (the
// UI thread or a worker without an event loop): every job runs on one helper thread
// with its own event loop, and the caller waits for its end. Needs a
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

// Windows: a generic credential of the Credential Manager (CredReadW, CredWriteW,
// CredDeleteW) named credential_entry_name(service, account), its user name the
// account, its secret the UTF-8 bytes as given, kept on this computer for this
// Windows account (not roamed to other computers). At most 2 560 bytes (the
// Credential Manager's limit): a longer secret is refused before anything is
// written. Synchronous, any thread, no QCoreApplication needed. No store in the
// logon session (ERROR_NO_SUCH_LOGON_SESSION) is `unavailable()`.
class WindowsCredentialStore : public CredentialStore {
 public:
  WindowsCredentialStore(std::string service, std::string account);
  std::optional<std::string> read() override;
  void write(const std::string& secret) override;
  void remove() override;

 private:
  std::string service_;
  std::string account_;
};

}  // namespace orvalis
