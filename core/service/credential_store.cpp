/*
 * Builds the two strings that both credential-store backends share: the Windows entry name and the
 * French failure message.
 */
#include "core/service/credential_store.h"

namespace orvalis {

std::string credential_entry_name(const std::string& service, const std::string& account) {
  return account + "@" + service;
}

std::string credential_store_failure(const std::string& action, const std::string& reason) {
  return "Trousseau système : " + action + " impossible (" + reason + ")";
}

}  // namespace orvalis
