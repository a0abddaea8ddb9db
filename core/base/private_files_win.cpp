#include "core/base/private_files.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <system_error>
#include <vector>

namespace orvalis {
namespace fs = std::filesystem;

namespace {

std::error_code win_error(DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()); }

// The TOKEN_USER of the process: the account the program runs under.
std::vector<BYTE> token_user(const fs::path& for_path) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    throw fs::filesystem_error("OpenProcessToken", for_path, win_error(GetLastError()));
  DWORD len = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &len);
  std::vector<BYTE> user(len);
  const BOOL got = len > 0 && GetTokenInformation(token, TokenUser, user.data(), len, &len);
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!got) throw fs::filesystem_error("GetTokenInformation", for_path, win_error(error));
  return user;
}

PSID user_sid(std::vector<BYTE>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

// Whether `dacl` lets anyone but `user` and SYSTEM in. No list at all lets everyone
// in; a grant of a kind other than the plain one is counted as someone else's.
bool grants_others(const ACL* dacl, PSID user) {
  if (!dacl) return true;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &ace)) return true;
    const BYTE type = static_cast<const ACE_HEADER*>(ace)->AceType;
    if (type == ACCESS_DENIED_ACE_TYPE) continue;
    if (type != ACCESS_ALLOWED_ACE_TYPE) return true;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (!EqualSid(sid, user) && !IsWellKnownSid(sid, WinLocalSystemSid)) return true;
  }
  return false;
}

}  // namespace

// Windows has no process-wide creation mask: what the program creates under the base
// folder inherits the base folder's list (make_folder_private).
void make_new_files_private() {}

// The folder's list becomes "full control for the current user and SYSTEM",
// inherited by files and folders below (OICI), with nothing inherited from above
// (protected). SYSTEM is the system itself: the services that back up, index or
// scan the disk run as SYSTEM, and a process running as SYSTEM may take any file
// anyway, so leaving it out would protect nothing and break those services.
void make_folder_private(const fs::path& dir) {
  std::vector<BYTE> user = token_user(dir);
  LPWSTR sid_text = nullptr;
  if (!ConvertSidToStringSidW(user_sid(user), &sid_text))
    throw fs::filesystem_error("ConvertSidToStringSidW", dir, win_error(GetLastError()));
  const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + std::wstring(sid_text) + L")";
  LocalFree(sid_text);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    throw fs::filesystem_error("ConvertStringSecurityDescriptorToSecurityDescriptorW", dir,
                               win_error(GetLastError()));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // A missing list would be a NULL DACL, which lets everyone in: never applied.
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl) {
    LocalFree(sd);
    throw fs::filesystem_error("GetSecurityDescriptorDacl", dir, win_error(ERROR_INVALID_ACL));
  }
  std::wstring name = dir.wstring();
  // Applied to the folder and handed down to what it already holds.
  const DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, dacl, nullptr);
  LocalFree(sd);
  if (rc != ERROR_SUCCESS) throw fs::filesystem_error("SetNamedSecurityInfoW", dir, win_error(rc));
}

// An entry whose list lets someone else in (an entry of its own, or a protected
// list from elsewhere) loses its own entries and takes its folder's list again.
// Junctions and links (reparse points) are left alone and not walked into.
Tightened take_others_rights_off(const fs::path& p) {
  const DWORD attributes = GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Tightened::no;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Tightened::link;
  std::vector<BYTE> user;
  try {
    user = token_user(p);
  } catch (const fs::filesystem_error&) {
    return Tightened::no;
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd) != ERROR_SUCCESS)
    return Tightened::no;
  const bool shared = grants_others(dacl, user_sid(user));
  LocalFree(sd);
  if (!shared) return Tightened::no;
  // An empty list of its own, unprotected: the entry holds what its folder hands down.
  ACL own{};
  if (!InitializeAcl(&own, sizeof own, ACL_REVISION)) return Tightened::no;
  std::wstring name = p.wstring();
  const DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, &own, nullptr);
  return rc == ERROR_SUCCESS ? Tightened::yes : Tightened::no;
}

}  // namespace orvalis
