// Letters kept pending after a passing failure and sent again in the background:
// the classification of failures, the markers in the consultation folders, the
// growing waits, a restart, an expired session during a resend, and a resend
// racing the test bench. The window offscreen, the real client, the stand-in
// service on a loopback port; the doctor logs in at the real login dialog and out
// with the window's own button, and the waits between rounds are fired by the test.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "flow/flow_fixture.h"
#include "support/failing_file_io.h"
#include "core/net/http.h"
#include "gui/consultations/cases_tabs.h"
#include "core/base/file_names.h"
#include "gui/consultations/bench_tab.h"
#include "gui/letters/generation_view.h"
#include "core/letters/pending_letters.h"
#include "gui/recording/recording_tab.h"
#include "app/session_flow.h"
#include "app/session_letters.h"

namespace orvalis::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string TRANSCRIPT =
    "Patient revu pour une gonalgie droite mécanique, pas d'épanchement, flexion complète.";

// A port where nothing listens: a stand-in started and stopped again.
std::string dead_url() {
  StandinService s;
  s.start();
  const std::string url = s.base_url();
  s.stop();
  return url;
}

class PendingLettersFlow : public FlowFixture {
 protected:
  void SetUp() override {
    FlowFixture::SetUp();
    store_profile_on_service(make_profile("genou", "Dr Jeanne Valdrec", "Chirurgie du genou", ""));
    // A letter takes a moment to come, as from the real service: the round that a
    // login starts is still under way when the profile's answer arrives (an
    // answered request sends the waiting letters at once, but never during a round).
    service.set_delay(200ms, "/api/transcribe");
    start_program();
  }

  void TearDown() override {
    wait_until([&] { return !letters || !letters->round_running(); });
    close_program();
    FlowFixture::TearDown();
  }

  // What the Application builds, in its order: the pending letters, the window,
  // and the session flow. Every login of the session (the start-up dialog, the one
  // after a logout) is the real login dialog and hands the letters to the account
  // logged in; the window's logout button logs out.
  void start_program() {
    make_letters();
    MainWindowHooks hooks;
    hooks.build_rec_tab = [this](WindowServices& w) { connect_generation(*build_recording_tab(w, storage), w, letters.get()); };
    hooks.build_test_tab = [this](WindowServices& w) { build_test_tab(w, storage); };
    hooks.on_logout = [this] {
      if (flow) flow->_logout();
    };
    make_window(std::move(hooks));
    tab = recording_tab();
    ASSERT_NE(tab, nullptr);
    use_client_for_llm();
    SessionHooks sh;
    sh.login_dialog = login_resuming_letters([this] { return show_login_dialog(*client, window); }, letters.get());
    sh.load_model = [] { return std::string("whisper.cpp"); };
    follow_session_with_letters(sh, *client, *letters, [this] { tab->forget_patient(); });
    flow = new SessionFlow(*window, *client, std::move(sh));
  }

  void close_program() {
    delete window.data();
    pump();
    set_pending_letters(nullptr);
    letters.reset();
  }

  // The program is closed and started again: new objects over the same folders.
  void restart_program() {
    close_program();
    start_program();
  }

  // The doctor logs in at the start-up dialog, typing the address and password.
  void log_in() {
    answer_next_login(EMAIL, PASSWORD);
    flow->_startup();
    // Logged in once the profile is loaded and the recogniser ready.
    ASSERT_TRUE(wait_until([&] { return journal().contains(QStringLiteral("chargé.  data/ → ")); }))
        << journal().toStdString();
    ASSERT_TRUE(client->is_authenticated());
  }

  void make_letters() {
    PendingHooks h;
    h.account = [this] { return account_id_for_email(EMAIL); };
    h.is_authenticated = [this] { return client->is_authenticated(); };
    h.busy = [this] { return busy; };
    // The letters' own login dialog, counted.
    h.ask_login = [this] {
      ++login_dialogs;
      return show_login_dialog(*client, window);
    };
    h.log = [this](const std::string& l) {
      if (window) window->_log(QString::fromStdString(l));
    };
    h.toast = [this](const std::string& t) {
      if (window) window->_show_toast(QString::fromStdString(t), 4000);
    };
    h.count_changed = [this](int n) {
      if (window) window->set_pending_text(QString::fromStdString(PendingLetters::count_text(n)));
    };
    auto t = std::make_unique<ManualTimer>();
    timer = t.get();
    letters = std::make_unique<PendingLetters>(storage, std::move(h), std::move(t));
    set_pending_letters(letters.get());
  }

  // As the completion step leaves the tab: both buttons disabled, then generation.
  void generate(const fs::path& folder, const std::string& transcript) {
    tab->start_button->setEnabled(false);
    tab->stop_button->setEnabled(false);
    write_file_bytes(folder / RAW_TRANSCRIPT_FILE, transcript);
    tab->on_generate(folder, transcript);
    ASSERT_TRUE(wait_until([&] { return tab->start_button->isEnabled(); }, 30000)) << "Start never came back";
  }

  // A consultation folder left pending by an earlier run.
  fs::path pending_folder(const std::string& name, const std::string& account) {
    const fs::path f = storage.data() / "consultations" / name;
    fs::create_directories(f);
    write_file_bytes(f / RAW_TRANSCRIPT_FILE, TRANSCRIPT);
    write_pending_marker(system_file_io(), f, "hors_connexion", account, std::time(nullptr));
    return f;
  }

  void wait_round() { ASSERT_TRUE(wait_until([&] { return !letters->round_running(); }, 30000)); }
  void fire_and_wait() {
    timer->fire();
    wait_round();
  }

  size_t transcribe_requests() const {
    size_t n = 0;
    for (const auto& r : service.requests()) n += r.path == "/api/transcribe";
    return n;
  }
  QString pending_text() const { return window->pending_label->isVisible() ? window->pending_label->text() : QString(); }
  QString last_toast_text() const {
    const auto t = toasts(window);
    if (t.isEmpty()) return {};
    auto* l = t.back()->findChild<QLabel*>();
    return l ? l->text() : QString();
  }
  static bool has_letter(const fs::path& f) { return fs::exists(f / OBSERVATION_FILE); }
  // The letter of TRANSCRIPT, signed with the doctor's profile on the service.
  std::string expected_letter() const {
    return StandinService::make_generation(TRANSCRIPT, service.stored_profile(EMAIL))["observation"].get<std::string>();
  }

  std::unique_ptr<PendingLetters> letters;
  ManualTimer* timer = nullptr;
  RecordingTab* tab = nullptr;
  QPointer<SessionFlow> flow;  // owned by the window
  bool busy = false;
};

TEST(PendingLetterClassification, FromTheErrorTypeAlone) {
  struct Row {
    const char* what;
    std::exception_ptr error;
    FailureKind kind;
    std::string reason;
  };
  const auto ex = [](auto e) { return std::make_exception_ptr(e); };
  const Row rows[] = {
      {"no connection", ex(TransportError("x", TransportFailure::unreachable)), FailureKind::transient, "hors_connexion"},
      {"name not resolved", ex(TransportError("x", TransportFailure::name_not_resolved)), FailureKind::transient,
       "nom_introuvable"},
      {"request time-out", ex(TransportError("x", TransportFailure::timed_out)), FailureKind::transient, "delai_depasse"},
      {"connection cut", ex(TransportError("x", TransportFailure::connection_cut)), FailureKind::transient,
       "connexion_coupee"},
      {"program closing", ex(TransportError("x", TransportFailure::cancelled)), FailureKind::transient, "fermeture"},
      {"handshake cut short", ex(TransportError("x", TransportFailure::secure_connection)), FailureKind::transient,
       "connexion_securisee"},
      {"certificate refused", ex(TransportError("x", TransportFailure::certificate)), FailureKind::permanent, ""},
      {"answer too large", ex(TransportError("x", TransportFailure::too_large)), FailureKind::permanent, ""},
      {"refused address", ex(TransportError("x")), FailureKind::permanent, ""},
      {"the 90 s rule", ex(WaitTimeoutError()), FailureKind::transient, "delai_90s"},
      {"500", ex(HttpStatusError(500)), FailureKind::transient, "serveur_500"},
      {"503", ex(HttpStatusError(503)), FailureKind::transient, "serveur_503"},
      {"599", ex(HttpStatusError(599)), FailureKind::transient, "serveur_599"},
      {"408", ex(HttpStatusError(408)), FailureKind::transient, "serveur_408"},
      {"429", ex(HttpStatusError(429)), FailureKind::transient, "serveur_429"},
      {"another doctor's session", ex(OtherAccountError()), FailureKind::other_account, ""},
      {"401", ex(HttpStatusError(401)), FailureKind::login, ""},
      {"session expired", ex(AuthError(AUTH_SESSION_EXPIRED)), FailureKind::login, ""},
      {"400", ex(HttpStatusError(400)), FailureKind::permanent, ""},
      {"404", ex(HttpStatusError(404)), FailureKind::permanent, ""},
      {"422", ex(HttpStatusError(422)), FailureKind::permanent, ""},
      {"answer not JSON", ex(InvalidResponseError("x")), FailureKind::permanent, ""},
      {"a letter file not written", ex(FileWriteError("x", 28)), FailureKind::transient, "ecriture"},
      {"a text that reads like a time-out", ex(std::runtime_error(timeout_message())), FailureKind::permanent, ""},
  };
  for (const Row& r : rows) {
    const FailureClass c = classify_generation_failure(r.error);
    EXPECT_EQ(c.kind, r.kind) << r.what;
    EXPECT_EQ(c.reason, r.reason) << r.what;
  }
  // The service's own wait is honoured, up to fifteen minutes.
  using std::chrono::seconds;
  EXPECT_EQ(classify_generation_failure(ex(HttpStatusError(429, seconds(120)))).retry_after, seconds(120));
  EXPECT_EQ(classify_generation_failure(ex(HttpStatusError(503, seconds(7200)))).retry_after, MAX_SERVICE_WAIT);
  EXPECT_EQ(classify_generation_failure(ex(HttpStatusError(404, seconds(60)))).kind, FailureKind::permanent);
  // An answer without "observation", as the generation step reads it.
  EXPECT_EQ(classify_generation_failure([] {
              try {
                read_generation_result(nlohmann::ordered_json{{"consult_type", "suivi"}});
              } catch (...) {
                return std::current_exception();
              }
              return std::exception_ptr();
            }())
                .kind,
            FailureKind::permanent);
}

TEST(PendingLetterDelays, OneTwoFiveTenThenEveryFifteenMinutes) {
  const int expected[] = {1, 2, 5, 10, 15, 15, 15};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(pending_retry_delay(i), std::chrono::minutes(expected[i])) << i;
}

TEST(PendingLetterAccount, ADigestNeverTheAddress) {
  const std::string id = account_id_for_email("  Dr.Valdrec@Example.fr ");
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id, account_id_for_email("dr.valdrec@example.fr"));
  EXPECT_EQ(id.find("valdrec"), std::string::npos);
  EXPECT_NE(id, account_id_for_email("autre@example.fr"));
  EXPECT_EQ(account_id_for_email(" "), "");
}

TEST_F(PendingLettersFlow, UnreachableAtStopThenTheLetterArrivesByItself) {
  log_in();
  const fs::path folder = new_consultation_dir(storage);
  tab->result_box->setPlainText(QStringLiteral("lettre en cours"));
  client->set_server_url(dead_url());
  generate(folder, TRANSCRIPT);

  // The letter is kept: the status line says so, and no box waits for the doctor.
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(status().startsWith(QStringLiteral("Lettre en attente : "))) << status().toStdString();
  EXPECT_TRUE(status().endsWith(QStringLiteral("Elle sera envoyée automatiquement."))) << status().toStdString();
  const auto marker = read_pending_marker(folder);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->reason, "hors_connexion");
  EXPECT_EQ(marker->account, account_id_for_email(EMAIL));
  EXPECT_FALSE(marker->time.empty());
  EXPECT_EQ(pending_text(), QStringLiteral("1 lettre en attente"));
  EXPECT_TRUE(journal().contains(QStringLiteral("Lettre en attente — consultation %1 : nouvel essai automatique dans 1 min.")
                                     .arg(QString::fromStdString(folder.filename().string()))));
  ASSERT_EQ(timer->delays.size(), 1u);
  EXPECT_EQ(timer->delays[0], 1min);

  // The service is back; the doctor is elsewhere with the clipboard in use.
  client->set_server_url(service.base_url());
  QGuiApplication::clipboard()->setText(QStringLiteral("autre consultation"));
  fire_and_wait();

  EXPECT_EQ(read_file_bytes(folder / OBSERVATION_FILE), test::as_saved(expected_letter()));
  EXPECT_EQ(read_file_bytes(folder / CONSULT_TYPE_FILE),
            StandinService::make_generation(TRANSCRIPT, std::nullopt).value("consult_type", "premiere"));
  EXPECT_EQ(read_file_bytes(folder / PROVIDER_FILE), PROVIDER_LABEL);
  EXPECT_FALSE(fs::exists(folder / PENDING_MARKER_FILE));
  const QString name = QString::fromStdString(folder.filename().string());
  EXPECT_EQ(last_toast_text(), QStringLiteral("✓ Lettre reçue — consultation ") + name);
  EXPECT_TRUE(journal().contains(QStringLiteral("✓ Lettre reçue (envoi différé) — consultation ") + name + " | "));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("autre consultation"));
  EXPECT_EQ(tab->result_box->toPlainText(), QStringLiteral("lettre en cours"));
  EXPECT_EQ(pending_text(), QString());
  EXPECT_FALSE(timer->armed());
  EXPECT_TRUE(boxes.empty()) << "a resend opens no box";
}

TEST_F(PendingLettersFlow, NoLetterIsKeptForAFailureThatWouldRepeat) {
  struct Row {
    const char* what;
    std::function<void()> set_up;
  };
  const Row rows[] = {
      {"404", [this] { service.set_forced_status(404, "/api/transcribe"); }},
      {"answer without observation", [this] { service.set_omit_observation(true); }},
  };
  log_in();
  for (const Row& r : rows) {
    service.set_forced_status(0, "/api/transcribe");
    service.set_omit_observation(false);
    r.set_up();
    const fs::path folder = new_consultation_dir(storage);
    generate(folder, TRANSCRIPT);
    EXPECT_FALSE(fs::exists(folder / PENDING_MARKER_FILE)) << r.what;
    EXPECT_EQ(letters->count(), 0) << r.what;
  }
  EXPECT_FALSE(timer->armed());
  EXPECT_EQ(pending_text(), QString());
}

TEST_F(PendingLettersFlow, WaitsGrowThenStayAtFifteenMinutes) {
  log_in();
  service.set_forced_status(503, "/api/transcribe");
  const fs::path folder = new_consultation_dir(storage);
  generate(folder, TRANSCRIPT);
  ASSERT_EQ(read_pending_marker(folder)->reason, "serveur_503");
  for (int i = 0; i < 5; ++i) fire_and_wait();
  const std::vector<std::chrono::milliseconds> expected = {1min, 2min, 5min, 10min, 15min, 15min};
  EXPECT_EQ(timer->delays, expected);
  EXPECT_EQ(transcribe_requests(), 6u) << "one immediate call and five resends";

  // The connection label turning to connected cuts the wait short and starts over.
  service.set_forced_status(0, "/api/transcribe");
  letters->connection_restored();
  wait_round();
  EXPECT_TRUE(has_letter(folder));
  EXPECT_EQ(letters->attempt(), 0);
  EXPECT_FALSE(timer->armed());
}

TEST_F(PendingLettersFlow, APendingLetterSurvivesARestartForItsAccountOnly) {
  const fs::path ours = pending_folder("20250114_093012", account_id_for_email(EMAIL));
  const fs::path theirs = pending_folder("20250114_094500", account_id_for_email("autre@example.fr"));
  service.set_forced_status(503, "/api/transcribe");
  log_in();
  wait_round();
  ASSERT_EQ(letters->pending().size(), 1u);
  EXPECT_TRUE(letters->pending()[0] == ours);
  EXPECT_EQ(pending_text(), QStringLiteral("1 lettre en attente"));
  EXPECT_EQ(read_pending_marker(ours)->reason, "serveur_503");

  // The program is closed and started again: new objects, the same folders.
  service.set_forced_status(0, "/api/transcribe");
  restart_program();
  log_in();
  ASSERT_TRUE(wait_until([&] { return has_letter(ours) && !letters->round_running(); }));
  EXPECT_EQ(read_file_bytes(ours / OBSERVATION_FILE), test::as_saved(expected_letter()));
  EXPECT_FALSE(fs::exists(ours / PENDING_MARKER_FILE));
  EXPECT_FALSE(has_letter(theirs)) << "another account's letter waits for its own login";
  EXPECT_TRUE(fs::exists(theirs / PENDING_MARKER_FILE));
  EXPECT_EQ(pending_text(), QString());

  // The doctor logs out with the window's button: nothing is sent until the next
  // login, whatever wakes the letters, and the count goes.
  const fs::path later = pending_folder("20250114_100000", account_id_for_email(EMAIL));
  QTest::mouseClick(window->deconnect_btn, Qt::LeftButton);
  ASSERT_FALSE(client->is_authenticated());
  letters->retry_now();
  letters->connection_restored();
  EXPECT_FALSE(letters->round_running());
  EXPECT_FALSE(has_letter(later));
  EXPECT_EQ(pending_text(), QString());
  // The login dialog that follows: the same doctor again, and the letter goes.
  answer_next_login(EMAIL, PASSWORD);
  EXPECT_TRUE(wait_until([&] { return has_letter(later); }, 20000)) << journal().toStdString();
}

TEST_F(PendingLettersFlow, AnExpiredSessionAsksForALoginAtTheNextResendButNotDuringAConsultation) {
  const fs::path folder = pending_folder("20250114_093012", account_id_for_email(EMAIL));
  service.set_forced_status(503, "/api/transcribe");
  log_in();
  wait_round();
  ASSERT_TRUE(timer->armed());
  // The session expires before the next resend.
  service.set_forced_status(0, "/api/transcribe");
  service.revoke_tokens();
  fire_and_wait();
  EXPECT_FALSE(client->is_authenticated()) << "the 401 cleared the session";
  EXPECT_TRUE(letters->login_needed());
  EXPECT_EQ(login_dialogs, 0) << "no dialog in the middle of the round";
  EXPECT_TRUE(fs::exists(folder / PENDING_MARKER_FILE)) << "the letter still waits";
  EXPECT_TRUE(journal().contains(QStringLiteral("[Auth] Session expirée — reconnexion demandée")));
  const size_t sent = transcribe_requests();

  // A recording is under way: the next resend asks nothing and sends nothing.
  busy = true;
  fire_and_wait();
  EXPECT_EQ(login_dialogs, 0);
  EXPECT_EQ(transcribe_requests(), sent);
  EXPECT_TRUE(timer->armed());

  // Free again: the dialog opens at the next resend, and the letter follows.
  busy = false;
  answer_next_login(EMAIL, PASSWORD);
  fire_and_wait();
  EXPECT_EQ(login_dialogs, 1);
  EXPECT_EQ(read_file_bytes(folder / OBSERVATION_FILE), test::as_saved(expected_letter()));
  EXPECT_FALSE(letters->login_needed());
}

TEST_F(PendingLettersFlow, AMarkerThatCannotBeWrittenIsSaidAndNothingIsPending) {
  log_in();
  const fs::path folder = new_consultation_dir(storage);
  client->set_server_url(dead_url());
  {
    FailingFileIo io(disk, PENDING_MARKER_FILE, WriteFault::short_write, 7);
    generate(folder, TRANSCRIPT);
    ASSERT_TRUE(wait_until([&] { return journal().contains(QStringLiteral("⚠ Lettre non mise en attente")); }));
    EXPECT_EQ(io.failures(), 1);
  }
  EXPECT_FALSE(fs::exists(folder / PENDING_MARKER_FILE));
  EXPECT_EQ(letters->count(), 0);
  EXPECT_EQ(boxes.size(), 1u) << "the failure itself is shown as before";
  EXPECT_FALSE(timer->armed());
}

TEST_F(PendingLettersFlow, ALetterThatCannotBeWrittenStaysPendingAndComesAgain) {
  const fs::path folder = pending_folder("20250114_093012", account_id_for_email(EMAIL));
  {
    FailingFileIo io(disk, OBSERVATION_FILE, WriteFault::short_write, 10);
    log_in();
    wait_round();
    EXPECT_EQ(io.failures(), 1);
  }
  EXPECT_FALSE(fs::exists(folder / OBSERVATION_FILE)) << "never half a letter";
  ASSERT_TRUE(read_pending_marker(folder));
  EXPECT_EQ(read_pending_marker(folder)->reason, "ecriture");
  EXPECT_EQ(read_pending_marker(folder)->account, account_id_for_email(EMAIL));
  EXPECT_TRUE(read_kept_letter(folder)) << "the letter that came waits beside its marker";
  EXPECT_EQ(letters->count(), 1);
  fire_and_wait();
  EXPECT_EQ(read_file_bytes(folder / OBSERVATION_FILE), test::as_saved(expected_letter()));
  EXPECT_FALSE(fs::exists(folder / KEPT_LETTER_FILE));
  EXPECT_EQ(letters->count(), 0);
  EXPECT_EQ(transcribe_requests(), 1u) << "a letter that came is never asked for again";
}

// The letter of the consultation just ended comes while its files cannot be
// written, part-way through the second of them: it is shown and copied all the
// same, no box stops the doctor, the folder holds none of the three files, and the
// next rounds write them without asking the service again, also after a restart.
TEST_F(PendingLettersFlow, ALetterThatCameIsShownCopiedAndWrittenLaterWithoutAskingAgain) {
  log_in();
  const fs::path folder = new_consultation_dir(storage);
  {
    FailingFileIo io(disk, CONSULT_TYPE_FILE, WriteFault::short_write, 3, 100);
    generate(folder, TRANSCRIPT);
    EXPECT_GE(io.failures(), 1);
    EXPECT_EQ(tab->result_box->toPlainText(), QString::fromStdString(expected_letter()));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(expected_letter()));
    EXPECT_TRUE(status().startsWith(QStringLiteral("Lettre reçue et copiée, mais pas encore enregistrée"))) << status().toStdString();
    EXPECT_TRUE(boxes.empty());
    for (const char* f : {OBSERVATION_FILE, CONSULT_TYPE_FILE, PROVIDER_FILE})
      EXPECT_FALSE(fs::exists(folder / f)) << f << ": all three files or none";
    ASSERT_TRUE(wait_until([&] { return letters->count() == 1; }));
    fire_and_wait();  // the disk is still full
    EXPECT_FALSE(fs::exists(folder / OBSERVATION_FILE));
  }
  EXPECT_TRUE(read_kept_letter(folder));
  EXPECT_EQ(read_pending_marker(folder)->reason, "ecriture");

  // The program restarts: the kept letter is found again and written.
  restart_program();
  log_in();
  ASSERT_TRUE(wait_until([&] { return has_letter(folder) && !letters->round_running(); }));
  EXPECT_EQ(read_file_bytes(folder / OBSERVATION_FILE), test::as_saved(expected_letter()));
  EXPECT_EQ(read_file_bytes(folder / PROVIDER_FILE), PROVIDER_LABEL);
  EXPECT_FALSE(fs::exists(folder / PENDING_MARKER_FILE));
  EXPECT_FALSE(fs::exists(folder / KEPT_LETTER_FILE));
  EXPECT_EQ(transcribe_requests(), 1u) << "the service was asked once";
}

// When nothing at all can be written (no marker, no kept letter), the letter that
// came is still written from memory at the next round, never asked for again.
TEST_F(PendingLettersFlow, ALetterThatCameIsKeptInMemoryWhenTheDiskTakesNothing) {
  log_in();
  const fs::path folder = new_consultation_dir(storage);
  {
    FailingFileIo io(disk, "", WriteFault::flush, 0, 1000);
    generate(folder, TRANSCRIPT);
    ASSERT_TRUE(wait_until([&] { return letters->count() == 1; }));
  }
  EXPECT_FALSE(fs::exists(folder / PENDING_MARKER_FILE));
  EXPECT_EQ(pending_text(), QStringLiteral("1 lettre en attente"));
  fire_and_wait();
  EXPECT_EQ(read_file_bytes(folder / OBSERVATION_FILE), test::as_saved(expected_letter()));
  EXPECT_EQ(letters->count(), 0);
  EXPECT_EQ(transcribe_requests(), 1u);
}

// Passing refusals of the service are tried again; a Retry-After is honoured up
// to fifteen minutes.
TEST_F(PendingLettersFlow, ServiceRefusalsThatPassAreRetriedAfterTheirWait) {
  struct Row {
    int status;
    const char* retry_after;
    std::chrono::milliseconds wait;
  };
  // After a failed round the wait is the second one (2 min) unless the service asks longer.
  const Row rows[] = {{408, "", 2min}, {429, "300", 5min}, {429, "86400", 15min}, {503, "", 2min}};
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    const std::string body = R"({"detail":"pas maintenant"})";
    service.set_forced_answer(r.status, body, "/api/transcribe");
    service.set_retry_after(r.retry_after);
    // A letter left by the last run, found at this start's login.
    const fs::path folder = pending_folder("20250114_09300" + std::to_string(++n), account_id_for_email(EMAIL));
    restart_program();
    log_in();
    ASSERT_TRUE(wait_until([&] { return timer->armed() && !letters->round_running(); }));
    ASSERT_TRUE(timer->armed());
    EXPECT_EQ(timer->delays.back(), r.wait);
    EXPECT_EQ(read_pending_marker(folder)->reason, "serveur_" + std::to_string(r.status));
    service.set_forced_answer(0, "", "/api/transcribe");
    service.set_retry_after("");
    fire_and_wait();
    EXPECT_TRUE(has_letter(folder));
  }
}

class PendingLettersRace : public PendingLettersFlow {
 protected:
  void resend_from_bench(const fs::path& folder) { click_bench_resend(*window, folder); }
  size_t test_folders() const {
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(storage.data() / "tests", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
};

TEST_F(PendingLettersRace, AResendUnderWayRefusesTheBenchAndOneSetIsWritten) {
  const fs::path folder = pending_folder("20250114_093012", account_id_for_email(EMAIL));
  service.set_forced_status(503, "/api/transcribe");
  log_in();
  wait_round();
  ASSERT_TRUE(timer->armed());
  service.set_forced_status(0, "/api/transcribe");
  const size_t before = transcribe_requests();
  service.set_held(true);
  timer->fire();
  ASSERT_TRUE(wait_until([&] { return transcribe_requests() == before + 1; }));

  resend_from_bench(folder);
  ASSERT_TRUE(wait_until([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes[0].title, QStringLiteral("Erreur serveur"));
  EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("déjà en cours d'envoi automatique"))) << boxes[0].text.toStdString();
  EXPECT_EQ(transcribe_requests(), before + 1) << "the bench sent nothing";

  service.set_held(false);
  wait_round();
  EXPECT_EQ(read_file_bytes(folder / OBSERVATION_FILE), test::as_saved(expected_letter()));
  EXPECT_EQ(test_folders(), 0u);
  EXPECT_EQ(transcribe_requests(), before + 1);
}

TEST_F(PendingLettersRace, ABenchResendUnderWayMakesTheResendStandAside) {
  const fs::path folder = pending_folder("20250114_093012", account_id_for_email(EMAIL));
  service.set_forced_status(503, "/api/transcribe");
  log_in();
  wait_round();
  ASSERT_EQ(pending_text(), QStringLiteral("1 lettre en attente"));
  service.set_forced_status(0, "/api/transcribe");
  const size_t before = transcribe_requests();

  service.set_held(true);
  resend_from_bench(folder);
  ASSERT_TRUE(wait_until([&] { return transcribe_requests() == before + 1; }));
  fire_and_wait();  // the folder is claimed by the bench: nothing is sent
  EXPECT_EQ(transcribe_requests(), before + 1);
  EXPECT_TRUE(timer->armed());

  service.set_held(false);
  TestBenchTab* bench = test_bench_tab();
  ASSERT_TRUE(wait_until([&] { return bench->test_run_btn->isEnabled() && !pending_text().size(); }));
  EXPECT_EQ(read_file_bytes(folder / OBSERVATION_FILE), test::as_saved(expected_letter()));
  EXPECT_FALSE(fs::exists(folder / PENDING_MARKER_FILE));
  EXPECT_EQ(test_folders(), 0u) << "the letter went into its consultation folder, once";
  EXPECT_EQ(bench->test_result_box->toPlainText(), QString::fromStdString(expected_letter()));
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(timer->armed()) << "nothing left to send";
  EXPECT_EQ(transcribe_requests(), before + 1);
}

}  // namespace
}  // namespace orvalis::test
