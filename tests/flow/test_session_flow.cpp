// The start-up chain and the session actions against the stand-in service, with
// the main window offscreen, the login dialog answered by a script and the profile
// dialog answered on screen.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/typing.h"
#include "gui/service/login_dialog.h"

#include "flow/flow_fixture.h"
#include "gui/profile/lexicon_dialog.h"
#include "gui/profile/profile_dialog.h"
#include "app/session_flow.h"
#include "core/lexicon/lexicon.h"
#include "core/service/orvalis_client.h"
#include "core/speech/recogniser.h"
#include "gui/kit/theme.h"

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;

class SessionFlowTest : public FlowFixture {
 protected:
  void TearDown() override {
    for (auto& p : pollers) delete p.data();
    FlowFixture::TearDown();
  }

  // The window with the flow plugged into its header buttons.
  SessionFlow& make_flow() {
    MainWindowHooks wh;
    wh.on_profile = [this] { flow->_open_profile_settings(); };
    wh.on_logout = [this] { flow->_logout(); };
    MainWindow& w = make_window(std::move(wh));
    SessionHooks h;
    h.login_dialog = real_login ? real_login_dialog() : scripted_login();
    h.load_model = [this]() -> std::string {
      ++model_loads;
      if (!model_error.empty()) throw std::runtime_error(model_error);
      return "whisper.cpp";
    };
    h.test_refresh_list = [this] { ++test_refreshes; };
    h.wav_refresh = [this] { ++wav_refreshes; };
    h.on_model_unavailable = [this](const std::string& e) { unavailable_seen = e; };
    h.offer_missing_models = [this] {
      ++model_offers;
      return models_installed_by_offer;
    };
    if (profile_answer) h.profile_dialog = profile_answer;
    h.logged_in = [this] { session_events.push_back("login"); };
    h.logged_out = [this] { session_events.push_back("logout"); };
    h.connected = [this] { session_events.push_back("connected"); };
    h.data_dir = storage.data();
    flow = new SessionFlow(w, *client, std::move(h));
    return *flow;
  }

  // Runs the start-up chain as main() does, and waits until it settles.
  void start_up() {
    make_flow();
    QTimer::singleShot(300, flow, [this] { flow->_startup(); });
    wait_until([this] { return !window || model_lines() >= 1 || status().startsWith("Modèle Whisper"); });
    pump_for(50);
  }

  // Answers the next profile dialog on screen once it is open: notes what it
  // shows, lets `fill` edit it, then saves.
  void answer_profile_dialog(std::function<void(ProfileDialog&)> fill) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [this, poll, fill] {
      auto* d = qobject_cast<ProfileDialog*>(QApplication::activeModalWidget());
      if (!d) return;
      poll->stop();
      poll->deleteLater();
      ++profile_dialogs;
      dialog_forced = d->forced();
      dialog_name = d->name_edit()->text();
      dialog_specialty = d->selected_specialty();
      fill(*d);
      if (d->isVisible()) d->save_button()->click();
    });
    poll->start();
    pollers.push_back(poll);
  }

  int model_lines() const { return journal().count(QStringLiteral("Modèle whisper.cpp small chargé.")); }
  QString model_line() const {
    return QStringLiteral("Modèle whisper.cpp small chargé.  data/ → ") +
           QString::fromStdString(path_utf8(storage.data()));
  }
  QString conn_text() const { return window->conn_label->text(); }
  bool conn_green() const { return window->conn_dot->styleSheet().contains(QStringLiteral("#4ADE80")); }

  // The real login dialog over the window, as main() plugs it in.
  std::function<bool()> real_login_dialog() {
    return [this] { return show_login_dialog(*client, window); };
  }

  // Notes every login dialog that opens and the most that were open at once.
  void watch_login_dialogs() {
    auto* poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [this] {
      int open = 0;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<LoginDialog*>(w);
        if (!d || !d->isVisible()) continue;
        ++open;
        if (!d->property("seen").toBool()) {
          d->setProperty("seen", true);
          ++real_dialogs_seen;
        }
      }
      most_open_at_once = std::max(most_open_at_once, open);
    });
    poll->start();
    pollers.push_back(poll);
  }

  LoginDialog* open_login_dialog() const { return qobject_cast<LoginDialog*>(QApplication::activeModalWidget()); }

  // Answers the first login dialog that opens 300 ms after it opened, well past the
  // re-login's delay, from the event loop that the dialog's callers keep running.
  void answer_login_dialog(std::function<void(LoginDialog&)> answer) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [this, poll, answer] {
      QPointer<LoginDialog> d = open_login_dialog();
      if (!d) return;
      poll->stop();
      QTimer::singleShot(300, qApp, [this, d, answer] {
        most_open_when_answered = most_open_at_once;
        if (d) answer(*d);
      });
    });
    poll->start();
    pollers.push_back(poll);
  }

  bool real_login = false;
  int real_dialogs_seen = 0;
  int most_open_at_once = 0;
  int most_open_when_answered = -1;
  QPointer<SessionFlow> flow;
  std::function<std::optional<DoctorProfile>(const std::optional<DoctorProfile>&, bool)> profile_answer;
  std::atomic<int> model_loads{0};
  std::string model_error;
  int test_refreshes = 0, wav_refreshes = 0;
  std::string unavailable_seen;
  int profile_dialogs = 0;
  int model_offers = 0;
  bool models_installed_by_offer = false;
  bool dialog_forced = false;
  std::vector<QPointer<QTimer>> pollers;
  std::optional<FailingFileIo> full_disk;  // plugged into the storage's writer while it lives
  std::vector<std::string> session_events;  // login, logout, connected, in order
  QString dialog_name;
  std::string dialog_specialty;
};

TEST_F(SessionFlowTest, FirstStartWithoutProfileGoesThroughTheForcedSetUp) {
  store->preset("ancien-jeton");  // a stored session: the login dialog shows all the same
  login_answers = {true};
  answer_profile_dialog([](ProfileDialog& d) { d.name_edit()->setText(QStringLiteral("Dr Jeanne Valdrec")); });
  start_up();
  ASSERT_TRUE(window);
  EXPECT_EQ(login_dialogs, 1);
  EXPECT_EQ(profile_dialogs, 1);
  EXPECT_TRUE(dialog_forced);
  EXPECT_EQ(dialog_name, QStringLiteral("Dr ")) << "prefilled with the default profile";
  EXPECT_EQ(dialog_specialty, "hanche_genou");

  const QString j = journal();
  EXPECT_TRUE(j.contains(QStringLiteral("[Profil DEBUG] get_profile() → aucun\n")));
  EXPECT_TRUE(j.contains(QStringLiteral("[Profil] Aucun profil trouvé — configuration initiale.\n")));
  EXPECT_FALSE(j.contains(QStringLiteral("[Profil] Chargé : ")));
  EXPECT_TRUE(j.contains(model_line() + "\n")) << j.toStdString();
  EXPECT_EQ(status(), QStringLiteral("Prêt."));

  const auto stored = service.stored_profile(EMAIL);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(profile_text(*stored, "doctor_name"), "Dr Jeanne Valdrec");
  EXPECT_EQ(flow->active_profile(), *stored);
  EXPECT_TRUE(conn_green());
  EXPECT_EQ(conn_text(), QStringLiteral("Dr Jeanne Valdrec"));
  EXPECT_EQ(test_refreshes, 1);
  EXPECT_EQ(wav_refreshes, 1);
}

// Without a credential store the session lasts for this run only: the doctor reads
// it in the window's journal, not on a standard error nobody sees.
TEST_F(SessionFlowTest, MissingCredentialStoreIsSaidInTheWindowJournal) {
  store_profile_on_service(make_profile("rachis", "Dr Armand Voltis", "Chirurgie du Rachis", "membre X"));
  store->set_failure(MemoryCredentialStore::Failure::unavailable);
  login_answers = {true};
  start_up();
  ASSERT_TRUE(window);
  const QString line = QStringLiteral("[Auth] Trousseau système indisponible — session non mémorisée.");
  ASSERT_TRUE(wait_until([&] { return journal().contains(line); })) << journal().toStdString();
  EXPECT_EQ(journal().count(line), 1);
  EXPECT_TRUE(client->is_authenticated());

  // A worker thread's line reaches it too, posted to the UI thread.
  std::thread worker([&] { client->login(EMAIL, PASSWORD); });
  worker.join();
  EXPECT_TRUE(wait_until([&] { return journal().count(line) == 2; })) << journal().toStdString();

  // Once the flow is gone the client no longer writes to the window.
  delete flow.data();
  std::thread late([&] { client->login(EMAIL, PASSWORD); });
  late.join();
  pump_for(50);
  EXPECT_EQ(journal().count(line), 2);
}

// The first login on a PC whose disk takes nothing (no local copy of the profile
// can be kept): the doctor's profile on the service is loaded all the same. The
// forced set-up form would otherwise open, and saving it would replace that profile.
TEST_F(SessionFlowTest, AFullDiskAtTheFirstLoginStillLoadsTheDoctorsProfile) {
  store_profile_on_service(make_profile("rachis", "Dr Armand Voltis", "Chirurgie du Rachis", "membre X"));
  login_answers = {true};
  profile_answer = [this](const std::optional<DoctorProfile>&, bool) -> std::optional<DoctorProfile> {
    ++profile_dialogs;
    return std::nullopt;
  };
  after_login = [this] { full_disk.emplace(disk, "config.json", WriteFault::short_write, 0, 1000); };
  start_up();
  ASSERT_TRUE(window);
  EXPECT_EQ(profile_dialogs, 0) << journal().toStdString();
  EXPECT_GE(full_disk->failures(), 1);
  EXPECT_EQ(profile_text(flow->active_profile(), "doctor_name"), "Dr Armand Voltis");
  EXPECT_TRUE(journal().contains(QStringLiteral("[Profil] Copie locale du profil non enregistrée : ")));
  EXPECT_EQ(model_lines(), 1);
  full_disk.reset();
}

TEST_F(SessionFlowTest, KnownProfileLoadsWithItsJournalLineAndNoDialog) {
  store_profile_on_service(make_profile("rachis", "Dr Armand Voltis", "Chirurgie du Rachis", "membre X"));
  login_answers = {true};
  profile_answer = [this](const std::optional<DoctorProfile>&, bool) -> std::optional<DoctorProfile> {
    ++profile_dialogs;
    return std::nullopt;
  };
  start_up();
  ASSERT_TRUE(window);
  EXPECT_EQ(profile_dialogs, 0);
  const QString j = journal();
  EXPECT_TRUE(j.contains(QStringLiteral("[Profil DEBUG] get_profile() → {\"specialty\":\"rachis\"")));
  EXPECT_TRUE(j.contains(QStringLiteral("[Profil] Chargé : Dr Armand Voltis — 🔩  Rachis\n")));
  EXPECT_EQ(profile_text(flow->active_profile(), "specialty"), "rachis");
  EXPECT_EQ(conn_text(), QStringLiteral("Dr Armand Voltis"));
  EXPECT_EQ(model_lines(), 1);
}

TEST_F(SessionFlowTest, ProfileWithoutMembersCountsAsNone) {
  store_profile_on_service(DoctorProfile::object());
  login_answers = {true};
  std::optional<DoctorProfile> prefill;
  bool forced = false;
  profile_answer = [&](const std::optional<DoctorProfile>& p, bool force) -> std::optional<DoctorProfile> {
    prefill = p;
    forced = force;
    return make_profile("main", "Dr M", "T", "");
  };
  start_up();
  ASSERT_TRUE(window);
  EXPECT_TRUE(forced);
  ASSERT_TRUE(prefill.has_value());
  EXPECT_EQ(*prefill, DEFAULT_PROFILE);
  EXPECT_TRUE(journal().contains(QStringLiteral("[Profil] Aucun profil trouvé — configuration initiale.")));
  EXPECT_EQ(profile_text(flow->active_profile(), "specialty"), "main");
}

TEST_F(SessionFlowTest, ServiceOutOfReachFallsBackToTheLocalCopy) {
  // A local copy from an earlier run, with a specialty outside the catalogue.
  write_file_bytes(storage.config(),
                   R"({"email": "dr.valdrec@example.fr", "profile": {"specialty": "genou_seul", "doctor_name": "Dr Local"}})");
  login_answers = {true};
  after_login = [this] { service.stop(); };  // the service goes away right after the login
  start_up();
  ASSERT_TRUE(window);
  EXPECT_TRUE(journal().contains(QStringLiteral("[Profil] Chargé : Dr Local — \n"))) << journal().toStdString();
  EXPECT_EQ(profile_text(flow->active_profile(), "doctor_name"), "Dr Local");
  EXPECT_TRUE(conn_green());
  EXPECT_EQ(conn_text(), QString()) << "the client's own profile was not updated by a local copy";
}

TEST_F(SessionFlowTest, LogoutThenLoginRefetchesTheProfileAndLoadsAgain) {
  store_profile_on_service(make_profile("epaule", "Dr E", "Chirurgie de l'Épaule", ""));
  login_answers = {true, true};
  start_up();
  ASSERT_TRUE(window);
  ASSERT_EQ(model_lines(), 1);
  ASSERT_TRUE(std::filesystem::exists(storage.config()));

  // The re-login dialog opens 100 ms later; look at the state before it.
  bool seen_logged_out = false;
  after_login = [&] {
    seen_logged_out = status() == QStringLiteral("Déconnecté.") && !conn_green() &&
                      conn_text() == QStringLiteral("Déconnecté") && !std::filesystem::exists(storage.config());
  };
  window->deconnect_btn->click();
  EXPECT_TRUE(journal().endsWith(QStringLiteral("[Auth] Session fermée.\n")));
  EXPECT_EQ(conn_text(), QStringLiteral("Déconnecté"));
  ASSERT_TRUE(wait_until([&] { return model_lines() == 2; }));
  pump_for(50);
  EXPECT_TRUE(seen_logged_out);
  EXPECT_EQ(login_dialogs, 2);
  EXPECT_EQ(journal().count(QStringLiteral("[Profil DEBUG] get_profile() → ")), 2);
  EXPECT_EQ(journal().count(QStringLiteral("[Profil] Chargé : Dr E — 💪  Épaule")), 2);
  EXPECT_EQ(status(), QStringLiteral("Prêt."));
  EXPECT_TRUE(conn_green());
  EXPECT_EQ(conn_text(), QStringLiteral("Dr E"));
  EXPECT_EQ(model_loads.load(), 2);
}

// The doctor's lexicon follows the session: the account's own file while it is
// logged in (another account's file beside it is never read), nothing in force
// once logged out, the same file again at the next login.
TEST_F(SessionFlowTest, TheAccountsLexiconIsInForceWhileItIsLoggedIn) {
  store_profile_on_service(make_profile("epaule", "Dr E", "Chirurgie de l'Épaule", ""));
  const Lexicon own{{"Lachman", "Latarjet"}, {{"la chemin", "Lachman"}}};
  save_lexicon(system_file_io(), storage.base(), account_id_for_email(EMAIL), own);
  save_lexicon(system_file_io(), storage.base(), account_id_for_email("autre.medecin@exemple.fr"),
               Lexicon{{"Dupuytren"}, {{"du puits", "Dupuytren"}}});
  login_answers = {true, true};
  start_up();
  ASSERT_TRUE(window);
  ASSERT_NE(lexicon_in_force(), nullptr);
  EXPECT_EQ(*lexicon_in_force(), own);
  EXPECT_TRUE(journal().contains(QStringLiteral("[Lexique] 2 termes, 1 correction.\n"))) << journal().toStdString();

  window->deconnect_btn->click();
  EXPECT_EQ(lexicon_in_force(), nullptr);
  ASSERT_TRUE(wait_until([&] { return model_lines() == 2; }));
  ASSERT_NE(lexicon_in_force(), nullptr);
  EXPECT_EQ(*lexicon_in_force(), own);
  set_lexicon(nullptr);
}

// "⚙  Profil", then "📖  Lexique": a term and a correction typed there are in force
// for the next window as soon as they are saved, and written for the account.
TEST_F(SessionFlowTest, ALexiconEditedFromTheProfileIsInForceAtOnceAndWrittenForTheAccount) {
  store_profile_on_service(make_profile("hanche_genou", "Dr H", "Chirurgie du Genou", ""));
  login_answers = {true};
  start_up();
  ASSERT_TRUE(window);
  bool edited = false;
  QTimer::singleShot(0, [&] {
    auto* profile = qobject_cast<ProfileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(profile->lexicon_button(), nullptr);
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<LexiconDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      QTest::keyClick(d->terms_edit(), Qt::Key_End, Qt::ControlModifier);
      QTest::keyClick(d->terms_edit(), Qt::Key_Return);
      type_text(d->terms_edit(), QStringLiteral("Ségond"));
      type_text(d->corrections_edit(), QStringLiteral("la chemin -> Lachman"));
      edited = true;
      QTest::mouseClick(d->save_button(), Qt::LeftButton);
    });
    QTest::mouseClick(profile->lexicon_button(), Qt::LeftButton);
    profile->cancel_button()->click();
  });
  window->profile_btn->click();
  ASSERT_TRUE(edited);
  const LexiconPtr in_force = lexicon_in_force();
  ASSERT_NE(in_force, nullptr);
  EXPECT_EQ(in_force->terms.front(), "Ségond");
  EXPECT_EQ(in_force->terms.size(), seed_terms("hanche_genou").size() + 1);
  EXPECT_EQ(in_force->corrections, (std::vector<Correction>{{"la chemin", "Lachman"}}));
  EXPECT_EQ(load_lexicon(storage.base(), account_id_for_email(EMAIL)), *in_force);
  EXPECT_TRUE(journal().endsWith(QString::fromStdString(SessionFlow::lexicon_line(*in_force)) + u'\n'))
      << journal().toStdString();
  set_lexicon(nullptr);
}

// An account's lexicon file that cannot be read: said in the journal at login and
// in the lexicon dialog, whose save keeps a copy of the file before writing over it.
TEST_F(SessionFlowTest, AnUnreadableLexiconIsSaidAndKeptBeforeItIsWrittenOver) {
  store_profile_on_service(make_profile("hanche_genou", "Dr H", "Chirurgie du Genou", ""));
  const fs::path file = lexicon_path(storage.base(), account_id_for_email(EMAIL));
  const std::string damaged = "{\"termes\": [\"Ségond\", \"Lachman\"], \"corrections\": [\"la chemin → Lach";
  std::ofstream(file, std::ios::binary) << damaged;
  login_answers = {true};
  start_up();
  ASSERT_TRUE(window);
  const QString unreadable = QStringLiteral("[Lexique] Lexique illisible : « %1 » n'est pas un fichier JSON complet")
                                 .arg(QString::fromStdString(path_utf8(file)));
  EXPECT_TRUE(journal().contains(unreadable)) << journal().toStdString();
  EXPECT_TRUE(journal().contains(QStringLiteral(" — liste de départ de la spécialité utilisée.\n")));
  EXPECT_EQ(*lexicon_in_force(), (Lexicon{seed_terms("hanche_genou"), {}}));

  QString said;
  QTimer::singleShot(0, [&] {
    auto* profile = qobject_cast<ProfileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(profile, nullptr);
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<LexiconDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      said = d->unreadable_label()->isVisible() ? d->unreadable_label()->text() : QString();
      QTest::keyClick(d->terms_edit(), Qt::Key_Home, Qt::ControlModifier);
      type_text(d->terms_edit(), QStringLiteral("Ségond"));
      QTest::keyClick(d->terms_edit(), Qt::Key_Return);
      QTest::mouseClick(d->save_button(), Qt::LeftButton);
    });
    QTest::mouseClick(profile->lexicon_button(), Qt::LeftButton);
    profile->cancel_button()->click();
  });
  window->profile_btn->click();
  EXPECT_TRUE(said.startsWith(QStringLiteral("⚠  Votre lexique n'a pas pu être lu.\nLexique illisible : ")))
      << said.toStdString();

  // The copy beside the file, named in the journal; the file is the saved lexicon.
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(storage.base())) {
    if (e.path().filename().string().starts_with("lexique-" + account_id_for_email(EMAIL) + "-illisible-")) {
      copies.push_back(e.path());
    }
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file_bytes(copies[0]), damaged);
  EXPECT_TRUE(journal().contains(QStringLiteral("[Lexique] Copie du lexique illisible gardée : « %1 ».")
                                     .arg(QString::fromStdString(path_utf8(copies[0])))))
      << journal().toStdString();
  const auto written = load_lexicon(storage.base(), account_id_for_email(EMAIL));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->terms.front(), "Ségond");
  EXPECT_EQ(*lexicon_in_force(), *written);
  set_lexicon(nullptr);
}

TEST_F(SessionFlowTest, AnAccountWithoutLexiconGetsItsSpecialtysSeedWithoutAFile) {
  store_profile_on_service(make_profile("epaule", "Dr E", "Chirurgie de l'Épaule", ""));
  login_answers = {true};
  start_up();
  ASSERT_TRUE(window);
  ASSERT_NE(lexicon_in_force(), nullptr);
  EXPECT_EQ(lexicon_in_force()->terms, seed_terms("epaule"));
  EXPECT_TRUE(lexicon_in_force()->corrections.empty());
  EXPECT_FALSE(load_lexicon(storage.base(), account_id_for_email(EMAIL)).has_value());
  set_lexicon(nullptr);
}

// What the pending letters follow: each login, each logout, and the connection
// label's turn from disconnected to connected (once per turn, not per refresh).
TEST_F(SessionFlowTest, LoginLogoutAndTheTurnToConnectedAreAnnouncedOnce) {
  store_profile_on_service(make_profile("epaule", "Dr E", "Chirurgie de l'Épaule", ""));
  login_answers = {true, true};
  start_up();
  ASSERT_TRUE(window);
  EXPECT_EQ(session_events, (std::vector<std::string>{"login", "connected"}));
  flow->_update_connection_status();
  EXPECT_EQ(session_events.size(), 2u) << "still connected: nothing new";

  QTest::mouseClick(window->deconnect_btn, Qt::LeftButton);
  EXPECT_EQ(session_events.back(), "logout");
  ASSERT_TRUE(wait_until([&] { return model_lines() == 2; }));
  pump_for(50);
  EXPECT_EQ(session_events,
            (std::vector<std::string>{"login", "connected", "logout", "login", "connected"}));
}

TEST_F(SessionFlowTest, RefusedLoginClosesTheApplication) {
  // At start: nothing fetched, no model loaded.
  login_answers = {false};
  start_up();
  EXPECT_TRUE(wait_until([this] { return window.isNull(); }));
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(model_loads.load(), 0);
}

TEST_F(SessionFlowTest, RefusedLoginAfterLogoutClosesTheApplication) {
  store_profile_on_service(make_profile("main", "Dr M", "T", "S"));
  login_answers = {true, false};
  start_up();
  ASSERT_TRUE(window);
  window->deconnect_btn->click();
  EXPECT_TRUE(wait_until([this] { return window.isNull(); }));
  EXPECT_EQ(login_dialogs, 2);
}

TEST_F(SessionFlowTest, SetUpEndingWithoutProfileClosesTheApplication) {
  login_answers = {true};
  profile_answer = [](const std::optional<DoctorProfile>&, bool) -> std::optional<DoctorProfile> {
    return std::nullopt;
  };
  start_up();
  EXPECT_TRUE(wait_until([this] { return window.isNull(); }));
  EXPECT_EQ(model_loads.load(), 0);
}

TEST_F(SessionFlowTest, UnloadableRecogniserIsShownAndTheRestStillRefreshes) {
  store_profile_on_service(make_profile("main", "Dr M", "T", "S"));
  model_error = "fichier ggml-small-q8_0.bin introuvable";
  login_answers = {true};
  start_up();
  ASSERT_TRUE(wait_until([this] { return !unavailable_seen.empty(); }));
  const QString msg = QStringLiteral("Modèle Whisper indisponible : fichier ggml-small-q8_0.bin introuvable");
  EXPECT_EQ(status(), msg);
  EXPECT_EQ(window->status_label->styleSheet().contains(C_DANGER, Qt::CaseInsensitive) ||
                window->status_label->palette().color(QPalette::WindowText) == QColor(C_DANGER),
            true);
  EXPECT_TRUE(journal().contains(msg + "\n"));
  EXPECT_EQ(model_lines(), 0);
  EXPECT_TRUE(conn_green());
  EXPECT_EQ(conn_text(), QStringLiteral("Dr M"));
  EXPECT_EQ(test_refreshes, 1);
  EXPECT_EQ(wav_refreshes, 1);
  EXPECT_EQ(unavailable_seen, model_error);
}

TEST_F(SessionFlowTest, ProfileSettingsSaveShowsToastAndJournalCancelChangesNothing) {
  store_profile_on_service(make_profile("hanche_genou", "Dr H", "T", "S"));
  login_answers = {true};
  start_up();
  ASSERT_TRUE(window);

  answer_profile_dialog([](ProfileDialog& d) { d.specialty_button("epaule")->click(); });
  window->profile_btn->click();
  EXPECT_FALSE(dialog_forced);
  EXPECT_EQ(dialog_name, QStringLiteral("Dr H")) << "prefilled with the active profile";
  EXPECT_EQ(profile_text(flow->active_profile(), "specialty"), "epaule");
  EXPECT_TRUE(journal().endsWith(QStringLiteral("[Profil] Spécialité : epaule | Dr H\n")));
  const auto t = toasts(window);
  ASSERT_FALSE(t.isEmpty());
  EXPECT_EQ(t.back()->findChild<QLabel*>()->text(), QStringLiteral("✓ Profil mis à jour — 💪  Épaule"));
  EXPECT_EQ(profile_text(*service.stored_profile(EMAIL), "specialty"), "epaule");

  const QString before = journal();
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<ProfileDialog*>(QApplication::activeModalWidget());
    if (d) {
      d->specialty_button("rachis")->click();
      d->cancel_button()->click();
    }
  });
  window->profile_btn->click();
  EXPECT_EQ(journal(), before);
  EXPECT_EQ(profile_text(flow->active_profile(), "specialty"), "epaule");
}

TEST_F(SessionFlowTest, ProfileButtonOffersMissingModelsAndReloadsTheRecogniserOnceInstalled) {
  store_profile_on_service(make_profile("main", "Dr M", "T", "S"));
  model_error = "fichier ggml-small-q8_0.bin introuvable";
  login_answers = {true};
  start_up();
  ASSERT_TRUE(wait_until([this] { return !unavailable_seen.empty(); }));
  const int loads_before = model_loads.load();

  // Put off again: no new load, the profile dialog still opens.
  answer_profile_dialog([](ProfileDialog&) {});
  window->profile_btn->click();
  EXPECT_EQ(model_offers, 1);
  EXPECT_EQ(profile_dialogs, 1);
  pump_for(100);
  EXPECT_EQ(model_loads.load(), loads_before);

  // Installed from the offer: the recogniser is loaded again and announced.
  model_error.clear();
  models_installed_by_offer = true;
  answer_profile_dialog([](ProfileDialog&) {});
  window->profile_btn->click();
  EXPECT_EQ(model_offers, 2);
  EXPECT_EQ(profile_dialogs, 2);
  ASSERT_TRUE(wait_until([this] { return model_lines() == 1; }));
  EXPECT_EQ(model_loads.load(), loads_before + 1);
}

TEST_F(SessionFlowTest, ConnectionLabelFollowsTheSessionAndKeepsOneRefreshPending) {
  store_profile_on_service(make_profile("main", "Dr M", "T", "S"));
  login_answers = {true};
  start_up();
  ASSERT_TRUE(window);
  // The flow's pending timers: the connection refresh only (the re-login timer idles).
  auto pending = [this] {
    QList<QTimer*> out;
    for (QTimer* t : flow->findChildren<QTimer*>())
      if (t->isActive()) out.push_back(t);
    return out;
  };
  auto timers = pending();
  ASSERT_EQ(timers.size(), 1);
  EXPECT_EQ(timers[0]->interval(), 30000);

  // The session ends behind the label's back (a 401 elsewhere): the next run shows it.
  client->_clear_session();
  flow->_update_connection_status();
  EXPECT_FALSE(conn_green());
  EXPECT_EQ(conn_text(), QStringLiteral("Déconnecté"));
  EXPECT_EQ(pending(), timers);
}

TEST_F(SessionFlowTest, FailedLogoutKeepsTheSessionAndSaysSo) {
  store_profile_on_service(make_profile("main", "Dr M", "T", "S"));
  login_answers = {true};
  start_up();
  ASSERT_TRUE(window);
  // The settings file cannot be deleted: a folder with content stands in its place.
  std::filesystem::remove(storage.config());
  std::filesystem::create_directories(storage.config() / "bloque");
  window->deconnect_btn->click();
  pump_for(300);
  EXPECT_TRUE(status().startsWith(QStringLiteral("Déconnexion impossible : "))) << status().toStdString();
  EXPECT_TRUE(client->is_authenticated());
  EXPECT_EQ(login_dialogs, 1) << "no re-login";
  EXPECT_FALSE(journal().contains(QStringLiteral("[Auth] Session fermée.")));
}

// A double click on "🔓  Déconnexion" opens one real login dialog; closing it closes
// the application cleanly.
TEST_F(SessionFlowTest, DoubleClickOnLogoutOpensOneLoginDialog) {
  real_login = true;
  client->login(EMAIL, PASSWORD);
  make_flow();
  watch_login_dialogs();
  answer_login_dialog([](LoginDialog& d) { d.close(); });
  QTest::mouseClick(window->deconnect_btn, Qt::LeftButton);
  QTest::mouseClick(window->deconnect_btn, Qt::LeftButton);
  EXPECT_TRUE(wait_until([this] { return window.isNull(); }));
  pump_for(50);
  EXPECT_EQ(most_open_when_answered, 1);
  EXPECT_EQ(real_dialogs_seen, 1);
}

// A send's login on demand and the re-login after a logout meet: one dialog, whose
// outcome both get. Closing it fails the send and closes the application, which
// must not take the dialog with it while the send's request still waits on it.
TEST_F(SessionFlowTest, SendLoginAndReloginShareOneDialog) {
  store_profile_on_service(make_profile("main", "Dr M", "T", "S"));
  for (const bool log_in : {true, false}) {
    SCOPED_TRACE(log_in ? "logged in" : "closed");
    real_login = true;
    client->login(EMAIL, PASSWORD);
    real_dialogs_seen = most_open_at_once = 0;
    most_open_when_answered = -1;
    model_loads = 0;
    make_flow();
    use_client_for_generation(*client, real_login_dialog());
    watch_login_dialogs();
    answer_login_dialog([log_in](LoginDialog& d) {
      if (!log_in) {
        d.close();
        return;
      }
      type_text(d.email_edit(), QString::fromStdString(EMAIL));
      type_text(d.password_edit(), QString::fromStdString(PASSWORD));
      QTest::keyClick(d.password_edit(), Qt::Key_Return);
    });
    QTest::mouseClick(window->deconnect_btn, Qt::LeftButton);
    std::atomic<bool> sent{false};
    std::string outcome;
    std::thread send([&] {
      try {
        call_llm(std::string(40, 'x'));
        outcome = "envoyé";
      } catch (const std::exception& e) {
        outcome = e.what();
      }
      sent = true;
    });
    const bool settled = wait_until([&] { return sent.load(); });
    send.join();
    ASSERT_TRUE(settled);
    EXPECT_EQ(outcome, log_in ? "envoyé" : "Authentification requise.");
    if (log_in) {
      EXPECT_TRUE(wait_until([this] { return model_loads.load() == 1; })) << "the re-login went on";
      EXPECT_TRUE(window);
    } else {
      EXPECT_TRUE(wait_until([this] { return window.isNull(); }));
    }
    pump_for(50);
    EXPECT_EQ(most_open_when_answered, 1);
    EXPECT_EQ(real_dialogs_seen, 1);
    set_llm_service({});
    delete window.data();
    pump();
    for (auto& p : pollers) delete p.data();
    pollers.clear();
  }
}

}  // namespace
}  // namespace orvalis::test
