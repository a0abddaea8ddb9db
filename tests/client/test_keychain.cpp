// The system credential store through QtKeychain. The Keyring suite runs inside a
// private D-Bus session with an unlocked GNOME keyring (with_keyring.sh); the
// NoKeyring suite runs without any session bus, where no store can be reached.
#include <thread>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusObjectPath>

#include "client_fixture.h"

namespace orvalis::test {
namespace {

const char* TEST_SERVICE = "Orvalis-tests";

using Attributes = QMap<QString, QString>;

// The Secret Service's unlocked items filed under (service, account), as a keyring
// browser finds them: the service as their "server", the account as their "user".
// Asked over the session bus in this process (a child process would fork a threaded
// test, which the thread checker refuses).
QStringList keyring_items(const QString& service, const QString& account) {
  qDBusRegisterMetaType<Attributes>();
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
      QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
  call << QVariant::fromValue(Attributes{{QStringLiteral("server"), service}, {QStringLiteral("user"), account}});
  const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 30000);
  EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
  QStringList items;
  if (answer.arguments().size() != 2) return items;
  for (const auto& path : qdbus_cast<QList<QDBusObjectPath>>(answer.arguments().at(0)))
    items << path.path();
  return items;
}

TEST(Keyring, WriteReadReplaceDelete) {
  KeychainCredentialStore store(TEST_SERVICE, "session");
  store.remove();  // a missing entry is no error
  EXPECT_EQ(store.read(), std::nullopt);
  store.write("tok-éà");
  EXPECT_EQ(store.read(), std::optional<std::string>("tok-éà"));
  store.write("tok-2");
  EXPECT_EQ(store.read(), std::optional<std::string>("tok-2"));
  store.remove();
  EXPECT_EQ(store.read(), std::nullopt);
  EXPECT_NO_THROW(store.remove());
}

// The entry is filed under the service and the account, the two names the Windows
// credential is named after (credential_entry_name), and under nothing else.
TEST(Keyring, TheEntryIsFiledUnderTheServiceAndTheAccountAsOnWindows) {
  KeychainCredentialStore store(TEST_SERVICE, "session");
  store.write("tok-entry");
  EXPECT_EQ(keyring_items(TEST_SERVICE, "session").size(), 1);
  EXPECT_EQ(keyring_items(TEST_SERVICE, "worker").size(), 0);
  EXPECT_EQ(keyring_items("Orvalis", "session").size(), 0);
  EXPECT_EQ(credential_entry_name(TEST_SERVICE, "session"), "session@Orvalis-tests");
  store.remove();
  EXPECT_EQ(keyring_items(TEST_SERVICE, "session").size(), 0);
}

TEST(Keyring, UsableFromWorkerThreadsWithoutEventLoop) {
  KeychainCredentialStore store(TEST_SERVICE, "worker");
  std::vector<std::thread> threads;
  std::vector<std::optional<std::string>> seen(3);
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] {
      KeychainCredentialStore own(TEST_SERVICE, "worker-" + std::to_string(i));
      own.write("tok-" + std::to_string(i));
      seen[i] = own.read();
      own.remove();
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i], "tok-" + std::to_string(i));
  EXPECT_EQ(store.read(), std::nullopt);
}

class KeyringClient : public ClientFixture {};

TEST_F(KeyringClient, SessionSurvivesARestartAndLogoutDeletesIt) {
  auto keychain = std::make_shared<KeychainCredentialStore>(TEST_SERVICE, "session");
  keychain->remove();
  {
    OrvalisClient c(config, keychain, service.base_url());
    c.login(EMAIL, PASSWORD);
  }
  ASSERT_TRUE(keychain->read().has_value());
  OrvalisClient restarted(config, keychain, service.base_url());
  EXPECT_TRUE(restarted.is_authenticated());
  EXPECT_NO_THROW(restarted.call_transcribe("Contrôle post-opératoire, genou droit."));
  // A 401 seen on a worker thread clears the entry from that thread.
  service.revoke_tokens();
  std::thread worker([&] { EXPECT_THROW(restarted.call_transcribe("Suivi."), AuthError); });
  worker.join();
  EXPECT_EQ(keychain->read(), std::nullopt);
  EXPECT_FALSE(restarted.is_authenticated());
  restarted.login(EMAIL, PASSWORD);
  restarted.logout();
  EXPECT_EQ(keychain->read(), std::nullopt);
  EXPECT_TRUE(journal_lines().empty());
}

TEST(NoKeyring, StoreReportsItselfUnavailable) {
  KeychainCredentialStore store(TEST_SERVICE, "session");
  try {
    store.write("tok-éà");
    FAIL() << "no store should be reachable without a session bus";
  } catch (const CredentialStoreError& e) {
    EXPECT_TRUE(e.unavailable()) << e.what();
  }
}

class NoKeyringClient : public ClientFixture {};

TEST_F(NoKeyringClient, LoginWorksForThisRunOnly) {
  auto keychain = std::make_shared<KeychainCredentialStore>(TEST_SERVICE, "session");
  auto c = std::make_unique<OrvalisClient>(config, keychain, service.base_url());
  std::vector<std::string> lines;
  c->set_journal([&](const std::string& l) { lines.push_back(l); });
  EXPECT_FALSE(c->is_authenticated());
  ASSERT_NO_THROW(c->login(EMAIL, PASSWORD));
  EXPECT_TRUE(c->is_authenticated());
  EXPECT_EQ(lines, std::vector<std::string>{
                       "[Auth] Trousseau système indisponible — session non mémorisée."});
  EXPECT_NO_THROW(c->call_transcribe("Première consultation pour une lombalgie."));
  // The token was written nowhere: not in the settings folder, not for a new run.
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_FALSE(OrvalisClient(config, keychain, service.base_url()).is_authenticated());
  EXPECT_NO_THROW(c->logout());
  EXPECT_FALSE(c->is_authenticated());
}

}  // namespace
}  // namespace orvalis::test
