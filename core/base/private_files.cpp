#include "core/base/private_files.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>
#else
#include <sys/stat.h>
#endif

namespace orvalis {
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Written for Windows and not exercised by the Linux test suite.
std::error_code win_error(DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()); }

// The folder's access list becomes "full control for SYSTEM and the current user",
// inherited by files and folders below, with nothing inherited from above.
void protect_folder(const fs::path& dir) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    throw fs::filesystem_error("OpenProcessToken", dir, win_error(GetLastError()));
  DWORD len = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &len);
  std::vector<BYTE> user(len);
  const BOOL got = GetTokenInformation(token, TokenUser, user.data(), len, &len);
  const DWORD token_error = GetLastError();
  CloseHandle(token);
  if (!got) throw fs::filesystem_error("GetTokenInformation", dir, win_error(token_error));
  LPWSTR sid_text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid_text))
    throw fs::filesystem_error("ConvertSidToStringSidW", dir, win_error(GetLastError()));
  const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + std::wstring(sid_text) + L")";
  LocalFree(sid_text);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    throw fs::filesystem_error("ConvertStringSecurityDescriptorToSecurityDescriptorW", dir,
                               win_error(GetLastError()));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::wstring name = dir.wstring();
  // Applied to the folder and propagated to what it already holds.
  const DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, dacl, nullptr);
  LocalFree(sd);
  if (rc != ERROR_SUCCESS) throw fs::filesystem_error("SetNamedSecurityInfoW", dir, win_error(rc));
}
#else
constexpr fs::perms OTHERS_AND_GROUP = fs::perms::group_all | fs::perms::others_all;

// Takes group and others' rights off one entry (never through a link); true when
// it changed.
bool tighten(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (ec || fs::is_symlink(st)) return false;
  if ((st.permissions() & OTHERS_AND_GROUP) == fs::perms::none) return false;
  fs::permissions(p, OTHERS_AND_GROUP, fs::perm_options::remove | fs::perm_options::nofollow, ec);
  return !ec;
}
#endif

}  // namespace

void make_new_files_private() {
#ifndef _WIN32
  ::umask(077);
#endif
}

std::size_t make_base_dir_private(const fs::path& base) {
  fs::create_directories(base);  // throws when it cannot
#ifdef _WIN32
  protect_folder(base);
  return 0;
#else
  fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace);  // throws when it cannot
  std::size_t changed = 0;
  std::error_code ec;
  // Folders are tightened as they are met, before their content is listed.
  for (fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (tighten(it->path())) ++changed;
  }
  return changed;
#endif
}

}  // namespace orvalis
