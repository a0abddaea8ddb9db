// The doctor's files on Windows are the doctor's account's alone: the base folder's
// access list, what the program creates below it, and what an earlier version left
// there shared, each read back with GetNamedSecurityInfoW.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/base/private_files.h"
#include "support/test_support.h"

namespace orvalis {
namespace {
namespace fs = std::filesystem;

const std::wstring SYSTEM_SID = L"S-1-5-18";

std::wstring sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring out(text);
  LocalFree(text);
  return out;
}

// The account this test runs under.
std::wstring current_user_sid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD len = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &len);
  std::vector<BYTE> user(len);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), len, &len));
  CloseHandle(token);
  return sid_text(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

// One entry of an access list: allowed or denied, to whom, what, and how it is
// handed down.
struct Ace {
  bool allowed;
  std::wstring sid;
  ACCESS_MASK mask;
  BYTE flags;
  auto operator<=>(const Ace&) const = default;
};

struct AccessList {
  bool present = false;    // false: a NULL list, which lets everyone in
  bool protected_ = false;  // nothing inherited from the folder above
  std::vector<Ace> aces;
};

AccessList access_list_of(const fs::path& p) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         &dacl, nullptr, &sd);
  EXPECT_EQ(rc, DWORD(ERROR_SUCCESS)) << p.string();
  AccessList out;
  if (rc != ERROR_SUCCESS) return out;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  out.protected_ = (control & SE_DACL_PROTECTED) != 0;
  out.present = dacl != nullptr;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    EXPECT_TRUE(GetAce(dacl, i, &ace));
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    EXPECT_TRUE(header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE)
        << "unexpected kind of entry " << int(header->AceType) << " on " << p.string();
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    out.aces.push_back({header->AceType == ACCESS_ALLOWED_ACE_TYPE,
                        sid_text(const_cast<DWORD*>(&allowed->SidStart)), allowed->Mask, header->AceFlags});
  }
  LocalFree(sd);
  return out;
}

// Who an entry lets in: the accounts of its allowing entries that apply to it
// (inherit-only entries are for what is created below).
std::set<std::wstring> let_in(const AccessList& list) {
  std::set<std::wstring> who;
  for (const Ace& a : list.aces)
    if (a.allowed && !(a.flags & INHERIT_ONLY_ACE)) who.insert(a.sid);
  return who;
}

// Gives `p` a protected list of its own letting everyone read it, as a copy made by
// hand or an earlier version could have left.
void share_with_everyone(const fs::path& p) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &sd,
                                                                   nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  std::wstring name = p.wstring();
  ASSERT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  dacl, nullptr),
            DWORD(ERROR_SUCCESS));
  LocalFree(sd);
}

class WindowsPrivateFiles : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path base = tmp.path() / "Orvalis";
  std::wstring user = current_user_sid();
  std::set<std::wstring> user_and_system = {user, SYSTEM_SID};
};

// Full control for the user and SYSTEM, handed down to files and folders, nothing
// taken from the folder above.
TEST_F(WindowsPrivateFiles, TheBaseFolderLetsInTheUserAndSystemOnlyAndHandsThatDown) {
  EXPECT_EQ(make_base_dir_private(base), 0u);
  const AccessList list = access_list_of(base);
  ASSERT_TRUE(list.present);
  EXPECT_TRUE(list.protected_);
  const BYTE down = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  const std::set<Ace> expected = {{true, SYSTEM_SID, FILE_ALL_ACCESS, down}, {true, user, FILE_ALL_ACCESS, down}};
  EXPECT_EQ(std::set<Ace>(list.aces.begin(), list.aces.end()), expected);
  EXPECT_EQ(list.aces.size(), 2u);
}

// What the program makes below the base folder, through its own writers, lets in
// the user and SYSTEM alone; the user can read it back.
TEST_F(WindowsPrivateFiles, FoldersAndFilesTheProgramCreatesAreReadableByTheUserOnly) {
  make_new_files_private();
  make_base_dir_private(base);
  const Storage storage(base);
  const fs::path consultation = new_consultation_dir(storage);
  const fs::path transcript = consultation / "transcription_brute.txt";
  _save(storage.io(), transcript, "Genou droit.\n");
  const fs::path archive = copy_to_archive(storage, transcript, "20250114_093012");
  for (const fs::path& p : {storage.data(), consultation, transcript, archive}) {
    const AccessList list = access_list_of(p);
    ASSERT_TRUE(list.present) << p.string();
    EXPECT_EQ(let_in(list), user_and_system) << p.string();
    for (const Ace& a : list.aces) EXPECT_TRUE(a.flags & INHERITED_ACE) << "an entry of its own on " << p.string();
  }
  EXPECT_EQ(test::read_file_bytes(transcript), "Genou droit.\r\n");
}

// A file an earlier version left shared with everyone, with a list of its own, is
// brought back to the folder's list; a second start finds nothing left to change.
TEST_F(WindowsPrivateFiles, WhatWasLeftSharedUnderTheBaseFolderBecomesTheUsersAlone) {
  fs::create_directories(base / "data");
  const fs::path left = base / "data" / "config.json";
  test::write_file_bytes(left, "{}");
  share_with_everyone(left);
  ASSERT_TRUE(let_in(access_list_of(left)).count(L"S-1-1-0"));

  EXPECT_GE(make_base_dir_private(base), 1u);
  const AccessList list = access_list_of(left);
  EXPECT_FALSE(list.protected_);
  EXPECT_EQ(let_in(list), user_and_system);
  EXPECT_EQ(let_in(access_list_of(base / "data")), user_and_system);
  EXPECT_EQ(make_base_dir_private(base), 0u) << "nothing left to change";
  EXPECT_EQ(test::read_file_bytes(left), "{}");
}

}  // namespace
}  // namespace orvalis
