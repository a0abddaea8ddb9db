// The login dialog, offscreen, against the in-process stand-in service. Each test
// scripts the dialogs that show_login_dialog opens, one script per dialog.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "support/typing.h"
#include "gui/service/login_dialog.h"
#include "core/service/settings_store.h"
#include "client_fixture.h"

namespace orvalis::test {
namespace {

using Script = std::function<void(LoginDialog&)>;

// Runs show_login_dialog; every fresh dialog that becomes the active modal window is
// handed to the next script. Fails the test when a dialog appears with no script
// left, or when a dialog is still open 3 s after its script ended (it is closed so
// that the test ends).
bool run_login(OrvalisClient& client, std::vector<Script> scripts, int* dialogs_seen = nullptr) {
  size_t next = 0;
  int seen = 0;
  QTimer driver;
  driver.setInterval(5);
  QElapsedTimer since_script;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* d = qobject_cast<LoginDialog*>(QApplication::activeModalWidget());
    if (!d) return;
    if (d->property("scripted").toBool()) {
      if (since_script.isValid() && since_script.elapsed() > 3000) {
        ADD_FAILURE() << "login dialog still open after its script; status: "
                      << d->status_label()->text().toStdString();
        since_script.invalidate();
        d->close();
      }
      return;
    }
    d->setProperty("scripted", true);
    since_script.start();
    ++seen;
    if (next < scripts.size()) {
      scripts[next++](*d);
    } else {
      ADD_FAILURE() << "unexpected extra login dialog";
      d->close();
    }
  });
  driver.start();
  const bool result = show_login_dialog(client);
  driver.stop();
  EXPECT_EQ(next, scripts.size()) << "not every scripted dialog was shown";
  if (dialogs_seen) *dialogs_seen = seen;
  return result;
}

void type_and_submit(LoginDialog& d, const QString& email, const QString& password) {
  if (d.email_edit()) d.email_edit()->setText(email);
  d.password_edit()->setText(password);
  d.login_button()->click();
}

// A store that notes what the dialog showed while the login call was running.
class WatchingStore : public MemoryCredentialStore {
 public:
  void write(const std::string& secret) override {
    if (auto* d = qobject_cast<LoginDialog*>(QApplication::activeModalWidget()))
      status_during_call = d->status_label()->text();
    MemoryCredentialStore::write(secret);
  }
  QString status_during_call;
};

class LoginDialogTest : public ClientFixture {
 protected:
  void SetUp() override {
    store = watching;
    ClientFixture::SetUp();
  }
  std::shared_ptr<WatchingStore> watching = std::make_shared<WatchingStore>();
};

const QString Q_EMAIL = QString::fromStdString(EMAIL);
const QString Q_PASSWORD = QString::fromStdString(PASSWORD);

TEST_F(LoginDialogTest, FirstTimeFormThenReturningForm) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  bool ok = run_login(*client, {[&](LoginDialog& d) {
                        EXPECT_FALSE(d.returning_form());
                        EXPECT_EQ(d.windowTitle(), "Orvalis — Connexion");
                        EXPECT_EQ(d.size(), QSize(420, 380));
                        EXPECT_EQ(d.pos(), QPoint((screen.width() - 420) / 2, (screen.height() - 380) / 2));
                        EXPECT_TRUE(d.isModal());
                        EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
                        EXPECT_EQ(d.heading_label()->text(), "🔐 Connexion Orvalis");
                        ASSERT_NE(d.email_edit(), nullptr);
                        EXPECT_TRUE(d.email_edit()->text().isEmpty());
                        EXPECT_EQ(d.switch_link(), nullptr);
                        EXPECT_TRUE(d.status_label()->text().isEmpty());
                        EXPECT_EQ(d.login_button()->text(), "Se connecter");
                        type_and_submit(d, "  " + Q_EMAIL + " \t", Q_PASSWORD);
                      }});
  EXPECT_TRUE(ok);
  EXPECT_EQ(watching->status_during_call, "Connexion en cours…");
  // Trimmed address sent and stored; the password is sent exactly as typed.
  EXPECT_EQ(service.requests().back().body,
            "username=dr.martin%40example.fr&password=%20s%C3%A9same%201%20");
  EXPECT_EQ(read_setting(config, "email"), nlohmann::ordered_json(EMAIL));
  EXPECT_TRUE(client->is_authenticated());

  ok = run_login(*client, {[&](LoginDialog& d) {
                   EXPECT_TRUE(d.returning_form());
                   EXPECT_EQ(d.size(), QSize(420, 280));
                   EXPECT_EQ(d.pos(), QPoint((screen.width() - 420) / 2, (screen.height() - 280) / 2));
                   EXPECT_EQ(d.heading_label()->text(), "🔐 Connexion Orvalis\n" + Q_EMAIL);
                   EXPECT_EQ(d.email_edit(), nullptr);
                   ASSERT_NE(d.switch_link(), nullptr);
                   EXPECT_EQ(d.switch_link()->text(), "Changer de compte →");
                   EXPECT_TRUE(d.password_edit()->hasFocus() || !d.isActiveWindow());
                   type_and_submit(d, {}, Q_PASSWORD);
                 }});
  EXPECT_TRUE(ok);
}

TEST_F(LoginDialogTest, TwoFailuresThenSuccess) {
  std::vector<QString> statuses;
  const bool ok = run_login(*client, {[&](LoginDialog& d) {
                              type_and_submit(d, Q_EMAIL, "mauvais");
                              statuses.push_back(d.status_label()->text());
                              EXPECT_TRUE(d.isVisible());
                              EXPECT_EQ(d.email_edit()->text(), Q_EMAIL) << "fields kept";
                              EXPECT_EQ(d.password_edit()->text(), "mauvais");
                              service.set_forced_status(500, "/auth/login");
                              d.login_button()->click();
                              statuses.push_back(d.status_label()->text());
                              service.set_forced_status(0, "/auth/login");
                              d.password_edit()->setText(Q_PASSWORD);
                              // The Return key in the password field logs in too.
                              emit d.password_edit()->returnPressed();
                            }});
  EXPECT_TRUE(ok);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], "Email ou mot de passe incorrect");
  EXPECT_EQ(statuses[1], "Erreur HTTP 500 (erreur interne du serveur)");
  EXPECT_TRUE(client->is_authenticated());
}

TEST_F(LoginDialogTest, ErrorsAreShownInRed) {
  run_login(*client, {[&](LoginDialog& d) {
              type_and_submit(d, Q_EMAIL, "mauvais");
              EXPECT_EQ(d.status_label()->palette().color(QPalette::WindowText), QColor("red"));
              d.close();
            }});
}

TEST_F(LoginDialogTest, CloseButtonMeansFailure) {
  EXPECT_FALSE(run_login(*client, {[](LoginDialog& d) { d.close(); }}));
  EXPECT_FALSE(client->is_authenticated());
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(LoginDialogTest, EyeToggleShowsAndMasksTheSamePassword) {
  const bool ok = run_login(*client, {[&](LoginDialog& d) {
                              d.email_edit()->setText(Q_EMAIL);
                              d.password_edit()->setText(Q_PASSWORD);
                              EXPECT_EQ(d.password_edit()->echoMode(), QLineEdit::Password);
                              d.eye_toggle()->click();
                              EXPECT_EQ(d.password_edit()->echoMode(), QLineEdit::Normal);
                              d.eye_toggle()->click();
                              EXPECT_EQ(d.password_edit()->echoMode(), QLineEdit::Password);
                              d.eye_toggle()->click();  // sent while shown in clear
                              EXPECT_EQ(d.password_edit()->text(), Q_PASSWORD);
                              d.login_button()->click();
                            }});
  EXPECT_TRUE(ok);
}

TEST_F(LoginDialogTest, ReturnInEmailFieldDoesNothing) {
  run_login(*client, {[&](LoginDialog& d) {
              d.email_edit()->setText(Q_EMAIL);
              d.password_edit()->setText(Q_PASSWORD);
              d.email_edit()->setFocus();
              QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
              QApplication::sendEvent(d.email_edit(), &press);
              EXPECT_TRUE(d.isVisible());
              EXPECT_EQ(service.request_count(), 0u);
              d.close();
            }});
}

TEST_F(LoginDialogTest, AccountSwitchThenSuccess) {
  write_setting(system_file_io(), config, "email", "ancien@example.fr");
  store->preset("tok-ancien");
  int dialogs = 0;
  const bool ok = run_login(*client,
                            {[&](LoginDialog& d) {
                               ASSERT_TRUE(d.returning_form());
                               QMouseEvent click(QEvent::MouseButtonPress, QPointF(2, 2),
                                                 QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                                                 Qt::NoModifier);
                               QApplication::sendEvent(d.switch_link(), &click);
                             },
                             [&](LoginDialog& d) {
                               EXPECT_FALSE(d.returning_form());
                               EXPECT_FALSE(std::filesystem::exists(config));
                               EXPECT_FALSE(store->peek().has_value());
                               type_and_submit(d, Q_EMAIL, Q_PASSWORD);
                             }},
                            &dialogs);
  EXPECT_TRUE(ok);
  EXPECT_EQ(dialogs, 2);
  EXPECT_EQ(read_settings(config), (nlohmann::ordered_json{{"email", EMAIL}}));
}

TEST_F(LoginDialogTest, AccountSwitchThenCloseLeavesNothing) {
  write_setting(system_file_io(), config, "email", "ancien@example.fr");
  write_setting(system_file_io(), config, "profile", nlohmann::ordered_json{{"specialty", "main"}});
  store->preset("tok-ancien");
  const bool ok = run_login(*client, {[&](LoginDialog& d) { d.reset_account(); },
                                      [&](LoginDialog& d) { d.close(); }});
  EXPECT_FALSE(ok);
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_FALSE(store->peek().has_value());
}

TEST_F(LoginDialogTest, SwitchStopsWhenFileCannotBeDeleted) {
  write_setting(system_file_io(), config, "email", "ancien@example.fr");
  const auto settings = read_file_bytes(config);
  store->preset("tok-ancien");
  run_login(*client, {[&](LoginDialog& d) {
              // Replace the file by something that cannot be deleted.
              std::filesystem::remove(config);
              std::filesystem::create_directory(config);
              write_file_bytes(config / "x", "x");
              d.reset_account();
              EXPECT_TRUE(d.isVisible());
              EXPECT_TRUE(d.status_label()->text().startsWith("Impossible de supprimer"));
              EXPECT_EQ(store->peek(), std::optional<std::string>("tok-ancien"));
              d.close();
            }});
}

// A settings file that cannot take the address (a full or read-only disk, here a
// folder in its place) does not keep the doctor out: the login stands for this run
// only. No token is left in the credential store, where a later start would find a
// session without its address, and the journal says why.
TEST_F(LoginDialogTest, UnwritableSettingsFileLogsInForThisRunOnly) {
  std::filesystem::create_directory(config);  // the address cannot be written
  std::vector<std::string> lines;
  client->set_journal([&](const std::string& line) { lines.push_back(line); });
  const bool ok = run_login(*client, {[&](LoginDialog& d) { type_and_submit(d, Q_EMAIL, Q_PASSWORD); }});
  EXPECT_TRUE(ok);
  EXPECT_TRUE(client->is_authenticated());
  EXPECT_EQ(client->session_account(), account_id_for_email(EMAIL));
  EXPECT_FALSE(store->peek().has_value()) << "the token stays for this run only";
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[Auth] Adresse du compte non enregistrée (Impossible d'écrire", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("la session vaut jusqu'à la fermeture d'Orvalis."), std::string::npos) << lines[0];
  EXPECT_TRUE(std::filesystem::is_directory(config));
}

TEST_F(LoginDialogTest, UnreadableSettingsFileShowsFirstTimeForm) {
  write_file_bytes(config, "pas du json");
  run_login(*client, {[&](LoginDialog& d) {
              EXPECT_FALSE(d.returning_form());
              d.close();
            }});
}

// Escape, in a field or on the dialog itself, ends nothing: only the close button
// gives up the login (and at start that closes the application).
TEST_F(LoginDialogTest, EscapeKeepsTheDialogOpen) {
  const bool ok = run_login(*client, {[&](LoginDialog& d) {
                              type_text(d.email_edit(), Q_EMAIL);
                              QTest::keyClick(d.email_edit(), Qt::Key_Escape);
                              QTest::keyClick(d.password_edit(), Qt::Key_Escape);
                              QTest::keyClick(&d, Qt::Key_Escape);
                              QTest::qWait(50);
                              EXPECT_TRUE(d.isVisible());
                              EXPECT_EQ(QApplication::activeModalWidget(), &d);
                              EXPECT_EQ(d.email_edit()->text(), Q_EMAIL) << "fields kept";
                              type_text(d.password_edit(), Q_PASSWORD);
                              QTest::keyClick(d.password_edit(), Qt::Key_Return);
                            }});
  EXPECT_TRUE(ok);
  EXPECT_TRUE(client->is_authenticated());
}

int open_login_dialogs() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<LoginDialog*>(w) && w->isVisible()) ++n;
  return n;
}

// A second request while a dialog is open (a double click on "Déconnexion", a send's
// login on demand during a re-login) opens no second dialog and gets the first one's
// outcome. The request on top of the stack closes the window the dialog stands over,
// as a refused login does; the dialog must not go with it while the request below
// still waits on it.
TEST_F(LoginDialogTest, SecondRequestSharesTheOpenDialog) {
  for (const bool log_in : {false, true}) {
    SCOPED_TRACE(log_in ? "logged in" : "closed");
    auto* window = new QWidget;
    window->show();
    QPointer<QWidget> alive(window);
    std::vector<bool> results;
    int dialogs_seen = 0;
    bool inner_ran = false;
    QTimer::singleShot(0, window, [&] {
      inner_ran = true;
      const bool inner = show_login_dialog(*client, window);
      results.push_back(inner);
      if (!inner) delete window;  // the refused login closes the application
    });
    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, [&] {
      auto* d = qobject_cast<LoginDialog*>(QApplication::activeModalWidget());
      if (!d || d->property("scripted").toBool() || !inner_ran) return;
      d->setProperty("scripted", true);
      ++dialogs_seen;
      QTest::qWait(50);  // both requests are waiting now
      EXPECT_EQ(open_login_dialogs(), 1);
      if (log_in) {
        type_text(d->email_edit(), Q_EMAIL);
        type_text(d->password_edit(), Q_PASSWORD);
        QTest::keyClick(d->password_edit(), Qt::Key_Return);
      } else {
        d->close();
      }
    });
    driver.start();
    results.push_back(show_login_dialog(*client, window));
    driver.stop();
    EXPECT_EQ(dialogs_seen, 1);
    EXPECT_EQ(results, (std::vector<bool>{log_in, log_in})) << "inner request first, then the outer";
    EXPECT_EQ(alive.isNull(), !log_in);
    delete alive.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(open_login_dialogs(), 0);
    client->logout();
  }
}

}  // namespace
}  // namespace orvalis::test
