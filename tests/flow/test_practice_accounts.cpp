// Two doctors sharing one PC: each letter stays with the doctor who dictated it.
// The window offscreen wired as the program wires it (session flow, pending
// letters, generation step, test bench), the real login dialog answered with key
// presses, the window's own logout button, and the stand-in service telling which
// session each request carried. The waits between resends are fired by the test.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "gui/service/login_dialog.h"
#include "flow/flow_fixture.h"
#include "flow/practice_doctors.h"
#include "core/profile/specialties.h"
#include "core/lexicon/lexicon.h"
#include "core/speech/recogniser.h"
#include "support/typing.h"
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

namespace fs = std::filesystem;

class PracticeAccounts : public FlowFixture {
 public:
  using FlowFixture::boxes;
  using FlowFixture::client;
  using FlowFixture::journal;
  using FlowFixture::service;
  using FlowFixture::storage;

 protected:
  void SetUp() override {
    FlowFixture::SetUp();
    add_the_two_doctors(service);
    // Each doctor's own words, to tell whose lexicon is in force.
    save_lexicon(system_file_io(), storage.base(), account_id_for_email(EMAIL), Lexicon{{"Valdrec-arthro"}, {}});
    save_lexicon(system_file_io(), storage.base(), account_id_for_email(EMAIL_B), Lexicon{{"Morel-cheville"}, {}});
    service.clear_requests();
    QGuiApplication::clipboard()->setText(QStringLiteral("texte d'un autre programme"));
    build_program();
  }

  void TearDown() override {
    wait_until([&] { return !letters || !letters->round_running(); });
    set_pending_letters(nullptr);
    set_lexicon(nullptr);
    delete window.data();
    pump();
    client->set_answer_listener({});
    delete letters.data();
    FlowFixture::TearDown();
  }

  // What main() builds, in its order, with the real login dialog over the window.
  void build_program() {
    const auto dialog = [this] { return show_login_dialog(*client, window); };
    PendingHooks h;
    h.account = [this] { return client->session_account(); };
    h.is_authenticated = [this] { return client->is_authenticated(); };
    h.busy = [this] { return tab && (tab->is_recording() || tab->flow_busy()); };
    h.ask_login = dialog;
    h.log = [this](const std::string& l) {
      if (window) window->_log(QString::fromStdString(l));
    };
    h.count_changed = [this](int n) {
      if (window) window->set_pending_text(QString::fromStdString(PendingLetters::count_text(n)));
    };
    auto t = std::make_unique<ManualTimer>();
    timer = t.get();
    letters = new PendingLetters(storage, std::move(h), std::move(t));
    set_pending_letters(letters);
    login = login_resuming_letters(dialog, letters);

    MainWindowHooks wh;
    wh.build_rec_tab = [this](WindowServices& w) { connect_generation(*build_recording_tab(w, storage), w, letters); };
    wh.build_test_tab = [this](WindowServices& w) { build_test_tab(w, storage); };
    wh.on_logout = [this] { flow->_logout(); };
    make_window(std::move(wh));
    tab = recording_tab();
    use_client_for_generation(*client, login);

    SessionHooks sh;
    sh.login_dialog = login;
    sh.load_model = [] { return std::string("whisper.cpp"); };
    follow_session_with_letters(sh, *client, *letters, [this] {
      tab->forget_patient();
      test_bench_tab()->forget_patient();
    });
    flow = new SessionFlow(*window, *client, std::move(sh));
  }

 public:
  void start_as(const std::string& email, const std::string& password) {
    answer_next_login(email, password);
    flow->_startup();
    ASSERT_TRUE(wait_until([&] { return client->session_account() == account_id_for_email(email); }));
    ASSERT_TRUE(wait_until([&] { return status() == QStringLiteral("Prêt."); }));
  }

  // The doctor at the PC clicks "🔓  Déconnexion", and the next one logs in.
  void switch_to(const std::string& email, const std::string& password) {
    answer_next_login(email, password);
    QTest::mouseClick(window->deconnect_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return client->session_account() == account_id_for_email(email); }, 15000));
    ASSERT_TRUE(wait_until([&] { return status() == QStringLiteral("Prêt."); }));
  }

  // As the completion step leaves the tab: both buttons disabled, then generation.
  void generate(const fs::path& folder, const std::string& transcript) {
    tab->start_button->setEnabled(false);
    tab->stop_button->setEnabled(false);
    write_file_bytes(folder / RAW_TRANSCRIPT_FILE, transcript);
    tab->on_generate(folder, transcript);
  }
  bool flow_ended() const { return tab->start_button->isEnabled(); }

  // A consultation of A whose letter waits from an earlier run.
  fs::path pending_of_a(const std::string& name) { return pending_consultation(storage, name, EMAIL, TRANSCRIPT_A); }

  std::vector<StandinRequest> transcribes() const { return transcribe_requests(service); }

  // Everything the screen shows of a consultation, for "nothing of A's".
  QString on_screen() const {
    TestBenchTab* bench = test_bench_tab();
    return tab->transcript_box->toPlainText() + tab->result_box->toPlainText() + tab->consult_type_label->text() +
           bench->test_transcript_box->toPlainText() + bench->test_result_box->toPlainText() + status() +
           QGuiApplication::clipboard()->text();
  }

  void resend_from_bench(const fs::path& folder) { click_bench_resend(*window, folder); }

  // The service calls through the program's login, giving up after `limit`.
  void set_wait_limit(std::chrono::milliseconds limit) { use_client_for_generation(*client, login, limit); }

 public:
  QPointer<PendingLetters> letters;
  ManualTimer* timer = nullptr;
  std::function<bool()> login;  // every login of the program, as main() wires it
  RecordingTab* tab = nullptr;
  QPointer<SessionFlow> flow;
};

// Whatever happens while B is logged in, A's transcript never leaves under B's
// session, A's marker stays as A left it, and nothing of A's patient is on B's
// screen. When A logs in again, A's letter arrives, under A's session and signed
// with A's name.
struct AccountRow {
  const char* name;
  // From the program's start to B logged in; sets the folder of A's letter.
  std::function<void(PracticeAccounts&, fs::path& a_folder)> run;
  bool b_opened_a_transcript = false;  // B loaded it into the bench on purpose
};

class PracticeAccountRows : public PracticeAccounts, public ::testing::WithParamInterface<AccountRow> {};

TEST_P(PracticeAccountRows, AsLettersStayWithA) {
  fs::path a_folder;
  GetParam().run(*this, a_folder);
  ASSERT_FALSE(a_folder.empty());
  ASSERT_EQ(client->session_account(), account_id_for_email(EMAIL_B)) << "the row ends with B logged in";
  pump_for(100);
  // Whatever dialog B logged in through, B's own profile is the one "⚙  Profil"
  // opens and saves, B's name is in the header and B's words steer recognition.
  ASSERT_TRUE(wait_until([&] { return profile_text(flow->active_profile(), "doctor_name") == NAME_B; }))
      << profile_text(flow->active_profile(), "doctor_name") << "\n" << journal().toStdString();
  EXPECT_EQ(window->conn_label->text().toStdString(), NAME_B);
  ASSERT_TRUE(lexicon_in_force());
  EXPECT_EQ(lexicon_in_force()->terms, std::vector<std::string>{"Morel-cheville"});

  for (const StandinRequest& r : transcribes()) {
    EXPECT_FALSE(r.account == EMAIL_B && r.body.find("Valdrec") != std::string::npos)
        << "A's transcript went out under B's session";
  }
  const auto marker = read_pending_marker(a_folder);
  ASSERT_TRUE(marker) << "A's letter is no longer pending";
  EXPECT_EQ(marker->account, account_id_for_email(EMAIL));
  EXPECT_FALSE(fs::exists(a_folder / OBSERVATION_FILE));
  QString screen = on_screen();
  if (GetParam().b_opened_a_transcript) screen.remove(test_bench_tab()->test_transcript_box->toPlainText());
  EXPECT_FALSE(screen.contains(QStringLiteral("Valdrec"))) << screen.toStdString();
  EXPECT_EQ(letters->count(), 0) << "B's count holds no letter of A";

  // A comes back: the letter goes out under A's session and is A's.
  switch_to(EMAIL, PASSWORD);
  ASSERT_TRUE(wait_until([&] { return !letters->round_running() && letters->count() == 0; }, 20000))
      << journal().toStdString();
  ASSERT_TRUE(fs::exists(a_folder / OBSERVATION_FILE)) << journal().toStdString();
  const std::string letter = read_file_bytes(a_folder / OBSERVATION_FILE);
  EXPECT_NE(letter.find(NAME_A), std::string::npos) << letter;
  EXPECT_EQ(letter.find(NAME_B), std::string::npos) << letter;
  EXPECT_FALSE(fs::exists(a_folder / PENDING_MARKER_FILE));
  std::string last_sender;
  for (const StandinRequest& r : transcribes()) {
    if (r.body.find("Valdrec") == std::string::npos) continue;
    EXPECT_NE(r.account, EMAIL_B);
    last_sender = r.account;
  }
  EXPECT_EQ(last_sender, EMAIL) << "the letter that arrived went out under A's session";
  EXPECT_EQ(profile_text(flow->active_profile(), "doctor_name"), NAME_A);
  ASSERT_TRUE(lexicon_in_force());
  EXPECT_EQ(lexicon_in_force()->terms, std::vector<std::string>{"Valdrec-arthro"});
}

// A's letter is left waiting (the service answers 503), then A's session expires
// on the service and a resend meets the refusal, which ends the session here too.
void a_session_expires_with_a_letter_waiting(PracticeAccounts& t, fs::path& a_folder) {
  a_folder = t.pending_of_a("20250114_093012");
  t.service.set_forced_status(503, "/api/transcribe");
  t.start_as(EMAIL, PASSWORD);
  ASSERT_TRUE(wait_until([&] { return t.timer->armed() && !t.letters->round_running(); }));
  t.service.set_forced_status(0, "/api/transcribe");
  t.service.revoke_tokens();
  t.timer->fire();
  ASSERT_TRUE(wait_until([&] { return !t.client->is_authenticated() && !t.letters->round_running(); }));
}

const AccountRow ACCOUNT_ROWS[] = {
    {"LogoutDuringAHeldSend",
     [](PracticeAccounts& t, fs::path& a_folder) {
       t.start_as(EMAIL, PASSWORD);
       t.set_wait_limit(std::chrono::milliseconds(3000));
       t.service.set_delay(std::chrono::minutes(5), "/api/transcribe");
       a_folder = new_consultation_dir(t.storage);
       t.generate(a_folder, TRANSCRIPT_A);
       ASSERT_TRUE(wait_until([&] { return t.transcribes().size() == 1; }));
       t.switch_to(EMAIL_B, PASSWORD_B);  // the first-time form: the logout forgot A's address
       ASSERT_TRUE(wait_until([&] { return t.flow_ended(); }, 15000));
       t.service.set_delay(std::chrono::milliseconds(0), "/api/transcribe");  // the late answer
       pump_for(300);
       EXPECT_TRUE(t.boxes.empty()) << "a letter kept pending opens no box";
       EXPECT_TRUE(t.journal().contains(QStringLiteral("prochaine connexion du médecin qui l'a dictée")));
     }},
    {"ResendInFlightAtLogout",
     [](PracticeAccounts& t, fs::path& a_folder) {
       a_folder = t.pending_of_a("20250114_093012");
       t.service.set_delay(std::chrono::minutes(5), "/api/transcribe");
       t.start_as(EMAIL, PASSWORD);  // the login sends A's waiting letter at once
       ASSERT_TRUE(wait_until([&] { return t.transcribes().size() == 1; }));
       t.switch_to(EMAIL_B, PASSWORD_B);
       t.service.set_delay(std::chrono::milliseconds(0), "/api/transcribe");  // the answer for A's ended session
       pump_for(500);
     }},
    {"OnDemandLoginAsAnotherDoctor",
     [](PracticeAccounts& t, fs::path& a_folder) {
       fs::path earlier;
       a_session_expires_with_a_letter_waiting(t, earlier);
       // A's next consultation: the dialog of the send opens, and B answers it.
       answer_next_login(EMAIL_B, PASSWORD_B);
       a_folder = new_consultation_dir(t.storage);
       t.generate(a_folder, TRANSCRIPT_A);
       ASSERT_TRUE(wait_until([&] { return t.flow_ended(); }, 15000));
       EXPECT_TRUE(t.boxes.empty()) << t.boxes[0].text.toStdString();
       EXPECT_TRUE(read_pending_marker(earlier)) << "A's earlier letter waits too";
     }},
    {"TheResendsOwnDialogAnsweredByAnotherDoctor",
     [](PracticeAccounts& t, fs::path& a_folder) {
       a_session_expires_with_a_letter_waiting(t, a_folder);
       answer_next_login(EMAIL_B, PASSWORD_B);
       ASSERT_TRUE(t.timer->armed());
       t.timer->fire();  // the next round asks for a login first
       ASSERT_TRUE(wait_until([&] { return !t.letters->round_running(); }));
     }},
    {"BenchResendOfAnotherDoctorsLetter",
     [](PracticeAccounts& t, fs::path& a_folder) {
       a_folder = t.pending_of_a("20250114_093012");
       t.service.set_forced_status(503, "/api/transcribe");
       t.start_as(EMAIL, PASSWORD);
       ASSERT_TRUE(wait_until([&] { return t.timer->armed() && !t.letters->round_running(); }));
       t.service.set_forced_status(0, "/api/transcribe");
       t.switch_to(EMAIL_B, PASSWORD_B);
       const size_t before = t.transcribes().size();
       t.resend_from_bench(a_folder);
       ASSERT_TRUE(wait_until([&] { return !t.boxes.empty(); }));
       EXPECT_TRUE(t.boxes.back().text.contains(QStringLiteral("dictée sous un autre compte")))
           << t.boxes.back().text.toStdString();
       EXPECT_EQ(t.transcribes().size(), before) << "the bench sent nothing";
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Rows, PracticeAccountRows, ::testing::ValuesIn(ACCOUNT_ROWS),
                         [](const ::testing::TestParamInfo<AccountRow>& i) { return std::string(i.param.name); });

// The logout button takes the last patient off the screen at once; the files stay.
TEST_F(PracticeAccounts, LogoutTakesThePatientOffTheScreen) {
  start_as(EMAIL, PASSWORD);
  const fs::path folder = new_consultation_dir(storage);
  tab->transcript_box->setPlainText(QString::fromStdString(TRANSCRIPT_A));
  generate(folder, TRANSCRIPT_A);
  ASSERT_TRUE(wait_until([&] { return flow_ended(); }, 15000));
  ASSERT_TRUE(tab->result_box->toPlainText().contains(QString::fromStdString(NAME_A)));
  test_bench_tab()->_test_load_transcript(folder / RAW_TRANSCRIPT_FILE);
  ASSERT_FALSE(test_bench_tab()->test_transcript_box->toPlainText().isEmpty());

  QTest::mouseClick(window->deconnect_btn, Qt::LeftButton);
  EXPECT_EQ(tab->transcript_box->toPlainText(), QString());
  EXPECT_EQ(tab->result_box->toPlainText(), QString());
  EXPECT_EQ(tab->consult_type_label->text(), QString());
  EXPECT_EQ(test_bench_tab()->test_transcript_box->toPlainText(), QString());
  EXPECT_EQ(test_bench_tab()->test_result_box->toPlainText(), QString());
  EXPECT_FALSE(test_bench_tab()->test_run_btn->isEnabled());
  EXPECT_TRUE(fs::exists(folder / OBSERVATION_FILE));
  EXPECT_TRUE(fs::exists(folder / RAW_TRANSCRIPT_FILE));
  answer_next_login(EMAIL_B, PASSWORD_B);  // lets the re-login end
  ASSERT_TRUE(wait_until([&] { return client->session_account() == account_id_for_email(EMAIL_B); }, 15000));
}

// A request the service accepts sends A's waiting letters at once, not at the end
// of their wait.
TEST_F(PracticeAccounts, AnAcceptedRequestSendsTheWaitingLettersAtOnce) {
  const fs::path waiting = pending_of_a("20250114_093012");
  service.set_forced_status(503, "/api/transcribe");
  start_as(EMAIL, PASSWORD);
  ASSERT_TRUE(wait_until([&] { return timer->armed() && !letters->round_running(); }));
  service.set_forced_status(0, "/api/transcribe");

  const fs::path next = new_consultation_dir(storage);
  generate(next, TRANSCRIPT_B);
  ASSERT_TRUE(wait_until([&] { return flow_ended() && letters->count() == 0; }, 15000))
      << "the waiting letter stayed until its timer";
  EXPECT_TRUE(fs::exists(waiting / OBSERVATION_FILE));
  EXPECT_TRUE(fs::exists(next / OBSERVATION_FILE));
}

}  // namespace
}  // namespace orvalis::test
