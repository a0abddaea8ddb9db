#include "core/service/credential_store.h"

#include <windows.h>
#include <wincred.h>

#include <system_error>

#include "core/base/system_error_text.h"

namespace orvalis {
namespace {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

[[noreturn]] void fail(const char* action, DWORD code) {
  // No credential store in this logon session (a service's or a batch logon): the
  // session cannot be kept at all, as without a Secret Service on Linux.
  const bool unavailable = code == ERROR_NO_SUCH_LOGON_SESSION;
  throw CredentialStoreError(
      credential_store_failure(action, system_error_fr(std::error_code(static_cast<int>(code),
                                                                       std::system_category()))),
      unavailable);
}

// The most secret bytes the Credential Manager keeps: 5 × 512 since Windows 7
// (CRED_MAX_CREDENTIAL_BLOB_SIZE of the Windows SDK). mingw-w64's header still gives
// 512, an older limit, which would refuse a session token of 600 bytes.
constexpr std::size_t MAX_SECRET_BYTES = 5 * 512;

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store(std::string service, std::string account) {
  return std::make_shared<WindowsCredentialStore>(std::move(service), std::move(account));
}

WindowsCredentialStore::WindowsCredentialStore(std::string service, std::string account)
    : service_(std::move(service)), account_(std::move(account)) {}

std::optional<std::string> WindowsCredentialStore::read() {
  const std::wstring target = wide(credential_entry_name(service_, account_));
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return std::nullopt;
    fail("lecture", code);
  }
  std::string secret(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
  SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
  CredFree(cred);
  return secret;
}

void WindowsCredentialStore::write(const std::string& secret) {
  if (secret.size() > MAX_SECRET_BYTES) {
    throw CredentialStoreError(
        credential_store_failure("enregistrement", "secret de " + std::to_string(secret.size()) +
                                                       " octets, " +
                                                       std::to_string(MAX_SECRET_BYTES) + " au plus"),
        false);
  }
  std::wstring target = wide(credential_entry_name(service_, account_));
  std::wstring user = wide(account_);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user.data();
  cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  // Replaces an entry of the same name whole.
  if (!CredWriteW(&cred, 0)) fail("enregistrement", GetLastError());
}

void WindowsCredentialStore::remove() {
  const std::wstring target = wide(credential_entry_name(service_, account_));
  if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return;
  const DWORD code = GetLastError();
  if (code != ERROR_NOT_FOUND) fail("suppression", code);
}

}  // namespace orvalis
