/*
 * Keeps one optional secret behind a mutex. read, write and remove each run check() under the lock
 * first, so a switched-on failure throws CredentialStoreError before anything changes, while peek
 * and preset reach the secret whatever the switch says.
 */
#include "testing/memory_credential_store.h"

namespace orvalis {

void MemoryCredentialStore::check() const {
  // The flag passed with the error is true only for the unavailable case and false for refused.
  switch (failure_) {
    case Failure::none:
      return;
    case Failure::unavailable:
      throw CredentialStoreError("Trousseau système indisponible.", true);
    case Failure::refused:
      throw CredentialStoreError("Trousseau système : accès refusé.", false);
  }
}

std::optional<std::string> MemoryCredentialStore::read() {
  std::lock_guard lock(mutex_);
  check();
  return secret_;
}

void MemoryCredentialStore::write(const std::string& secret) {
  std::lock_guard lock(mutex_);
  check();
  secret_ = secret;
}

void MemoryCredentialStore::remove() {
  std::lock_guard lock(mutex_);
  check();
  secret_.reset();
}

void MemoryCredentialStore::set_failure(Failure f) {
  std::lock_guard lock(mutex_);
  failure_ = f;
}

std::optional<std::string> MemoryCredentialStore::peek() const {
  std::lock_guard lock(mutex_);
  return secret_;
}

void MemoryCredentialStore::preset(std::optional<std::string> secret) {
  std::lock_guard lock(mutex_);
  secret_ = std::move(secret);
}

}  // namespace orvalis
