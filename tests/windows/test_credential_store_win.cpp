// The session's credential in the Windows Credential Manager, for real: written,
// read, replaced and deleted through the program's store, and read back with the
// system's own calls to check the entry's name, kind, persistence and bytes.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincred.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/service/credential_store.h"

namespace orvalis {
namespace {

const std::string SERVICE = "Orvalis-tests";

// The credential as the system holds it: target name, user name, persistence and
// secret bytes; nothing when there is none.
struct RawCredential {
  std::wstring target;
  std::wstring user;
  DWORD persist = 0;
  DWORD type = 0;
  std::string blob;
};

std::optional<RawCredential> raw_credential(const wchar_t* target) {
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(target, CRED_TYPE_GENERIC, 0, &cred)) {
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_FOUND));
    return std::nullopt;
  }
  RawCredential raw{cred->TargetName, cred->UserName ? cred->UserName : L"", cred->Persist, cred->Type,
                    std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize)};
  CredFree(cred);
  return raw;
}

// The generic credentials of the test service, whatever their account. The system's
// filter takes a name's beginning only ("prefix*"): every credential is read and the
// names ending with the service's are counted.
int entries_of_the_test_service() {
  DWORD count = 0;
  PCREDENTIALW* creds = nullptr;
  if (!CredEnumerateW(nullptr, 0, &count, &creds)) {
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_FOUND));
    return 0;
  }
  const std::wstring suffix = L"@Orvalis-tests";
  int found = 0;
  for (DWORD i = 0; i < count; ++i) {
    const std::wstring name = creds[i]->TargetName;
    if (creds[i]->Type == CRED_TYPE_GENERIC && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      ++found;
  }
  CredFree(creds);
  return found;
}

class WindowsCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* account : {"session", "autre"}) WindowsCredentialStore(SERVICE, account).remove();
    ASSERT_EQ(entries_of_the_test_service(), 0);
  }
  void TearDown() override {
    for (const char* account : {"session", "autre"}) WindowsCredentialStore(SERVICE, account).remove();
  }
  WindowsCredentialStore store{SERVICE, "session"};
};

TEST_F(WindowsCredentials, AMissingEntryReadsAsNothingAndDeletesWithoutError) {
  EXPECT_EQ(store.read(), std::nullopt);
  EXPECT_NO_THROW(store.remove());
  EXPECT_EQ(raw_credential(L"session@Orvalis-tests"), std::nullopt);
}

// The entry has the name the keyring gives it on Linux, the account as user name,
// stays on this computer, and holds the token's UTF-8 bytes as given.
TEST_F(WindowsCredentials, WrittenTokenReadsBackAndIsAGenericCredentialOfThisComputer) {
  store.write("tok-éà");
  EXPECT_EQ(store.read(), std::optional<std::string>("tok-éà"));
  const auto raw = raw_credential(L"session@Orvalis-tests");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->target, L"session@Orvalis-tests");
  EXPECT_EQ(credential_entry_name(SERVICE, "session"), "session@Orvalis-tests");
  EXPECT_EQ(raw->user, L"session");
  EXPECT_EQ(raw->type, DWORD(CRED_TYPE_GENERIC));
  EXPECT_EQ(raw->persist, DWORD(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(raw->blob, "tok-\xC3\xA9\xC3\xA0");
}

TEST_F(WindowsCredentials, ASecondWriteReplacesTheFirstInTheSameEntry) {
  store.write("tok-1-beaucoup-plus-long-que-le-second");
  store.write("tok-2");
  EXPECT_EQ(store.read(), std::optional<std::string>("tok-2"));
  EXPECT_EQ(raw_credential(L"session@Orvalis-tests")->blob, "tok-2");
  EXPECT_EQ(entries_of_the_test_service(), 1);
}

TEST_F(WindowsCredentials, DeleteRemovesTheEntryAndOnlyThatAccountsEntry) {
  WindowsCredentialStore other(SERVICE, "autre");
  store.write("tok-session");
  other.write("tok-autre");
  EXPECT_EQ(entries_of_the_test_service(), 2);
  store.remove();
  EXPECT_EQ(store.read(), std::nullopt);
  EXPECT_EQ(raw_credential(L"session@Orvalis-tests"), std::nullopt);
  EXPECT_EQ(other.read(), std::optional<std::string>("tok-autre"));
  EXPECT_NO_THROW(store.remove());
}

// The Credential Manager keeps at most 2 560 bytes (5 × 512 since Windows 7; the
// mingw-w64 header's CRED_MAX_CREDENTIAL_BLOB_SIZE still says 512): the limit
// itself is kept, one byte more is refused with the keyring's words and leaves the
// earlier token.
TEST_F(WindowsCredentials, TheLargestSecretIsKeptAndALargerOneRefusedWithoutTouchingTheEntry) {
  constexpr std::size_t LIMIT = 2560;
  const std::string largest(LIMIT, 'a');
  store.write(largest);
  EXPECT_EQ(store.read(), std::optional<std::string>(largest));
  try {
    store.write(std::string(LIMIT + 1, 'b'));
    FAIL() << "a secret over the limit must be refused";
  } catch (const CredentialStoreError& e) {
    EXPECT_STREQ(e.what(), "Trousseau système : enregistrement impossible (secret de 2561 octets, 2560 au plus)");
    EXPECT_FALSE(e.unavailable());
  }
  EXPECT_EQ(store.read(), std::optional<std::string>(largest));
}

// The program's store is this one, and it needs neither a QCoreApplication nor an
// event loop: worker threads use it as they are.
TEST_F(WindowsCredentials, TheSystemStoreIsTheCredentialManagerFromAnyThread) {
  const auto system = system_credential_store(SERVICE, "session");
  ASSERT_NE(dynamic_cast<WindowsCredentialStore*>(system.get()), nullptr);
  std::vector<std::optional<std::string>> seen(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      WindowsCredentialStore own(SERVICE, i == 0 ? "session" : "autre");
      own.write("tok-" + std::to_string(i));
      seen[i] = own.read();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen[0], std::optional<std::string>("tok-0"));
  EXPECT_EQ(seen[1], std::optional<std::string>("tok-1"));
  EXPECT_EQ(system->read(), std::optional<std::string>("tok-0"));
}

}  // namespace
}  // namespace orvalis
