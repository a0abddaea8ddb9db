// The generation step end to end on the window: the stand-in service, the real
// client, the display step and the error display.
#include <stop_token>
#include <atomic>
#include <future>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>

#include "flow/flow_fixture.h"
#include "gui/letters/generation_view.h"
#include "gui/recording/recording_tab.h"
#include "gui/kit/theme.h"

namespace orvalis::test {
namespace {

using namespace std::chrono_literals;

// Fixture that builds the main window with the generation step attached to its recording tab, then
// keeps the tab's type label, result box and Start/Stop buttons, and a fresh consultation folder,
// for each test.
class GenerationFlow : public FlowFixture {
 protected:
  void SetUp() override {
    FlowFixture::SetUp();
    MainWindowHooks hooks;
    // The hook replaces how the window builds its recording tab, so the tab made from the
    // fixture's storage has generation connected before the window exists.
    hooks.build_rec_tab = [this](WindowServices& w) { connect_generation(*build_recording_tab(w, storage), w); };
    make_window(std::move(hooks));
    tab = recording_tab();
    // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs with
    // null widget pointers.
    ASSERT_NE(tab, nullptr);
    label = tab->consult_type_label;
    box = tab->result_box;
    start = tab->start_button;
    stop = tab->stop_button;
    use_client_for_llm();
    // Each test starts with an empty consultation folder; tests that generate several times make a
    // new one or overwrite this one.
    folder = new_consultation_dir(storage);
  }

  // As the completion step leaves the tab: both buttons disabled, then generation.
  void generate(const std::string& transcript) {
    // Start is re-enabled only when generation ends, by success or error, so that is the signal
    // waited for below.
    start->setEnabled(false);
    stop->setEnabled(false);
    tab->on_generate(folder, transcript);
    // A fatal failure here returns only from generate; the calling test still goes on with its
    // checks.
    ASSERT_TRUE(wait_until([&] { return start->isEnabled(); }, 15000)) << "Start never came back";
  }

  // Raw bytes of a file in the current folder, for exact comparison with what was saved.
  std::string file(const char* name) const { return read_file_bytes(folder / name); }
  QWidget* last_toast() const {
    const auto t = toasts(window);
    // The most recent toast, or null when none is shown; toast_text reads its first QLabel and
    // gives an empty string when either is missing.
    return t.isEmpty() ? nullptr : t.back();
  }
  QString toast_text() const {
    QWidget* t = last_toast();
    if (!t) return {};
    auto* l = t->findChild<QLabel*>();
    return l ? l->text() : QString();
  }

  QLabel* label = nullptr;
  QPlainTextEdit* box = nullptr;
  QPushButton* start = nullptr;
  QPushButton* stop = nullptr;
  RecordingTab* tab = nullptr;
  std::filesystem::path folder;
};

const std::string FIRST_VISIT =
    "Première consultation pour une gonarthrose droite, douleur mécanique depuis un an.";
const std::string FOLLOW_UP = "Patient revu en contrôle à six semaines de sa prothèse de hanche.";

TEST_F(GenerationFlow, SuccessWritesThreeFilesAndShowsEverythingInTheTypeColour) {
  login_answers = {true};
  client->login(EMAIL, PASSWORD);
  generate(FIRST_VISIT);

  const auto expected = StandinService::make_generation(FIRST_VISIT, std::nullopt);
  const std::string observation = expected["observation"].get<std::string>();
  const auto tokens = expected["tokens_used"].get<long long>();
  EXPECT_EQ(file("observation_medicale.txt"), test::as_saved(observation));
  EXPECT_EQ(file("type_consultation.txt"), "premiere");
  EXPECT_EQ(file("provider_utilise.txt"), "Serveur Orvalis (Haiku+Sonnet)");

  // The label joins the type's sign and name with the token count taken from the service's answer.
  EXPECT_EQ(label->text(), QStringLiteral("🆕 Première consultation — %1 tokens").arg(tokens));
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(C_SUCCESS));
  // The colour is set in the style sheet as well as the palette, and the style sheet keeps the
  // panel background.
  EXPECT_TRUE(label->styleSheet().contains(QStringLiteral(" color: ") + C_SUCCESS)) << label->styleSheet().toStdString();
  EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("background-color: ") + C_PANEL))
      << "the label keeps its background";
  EXPECT_EQ(box->toPlainText(), QString::fromStdString(observation));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(observation));
  EXPECT_EQ(status(), QStringLiteral("Pipeline terminé — résultat copié."));
  // The count is QString::size, so each accented letter such as the è of "Première" counts as one
  // character.
  EXPECT_TRUE(journal().contains(QStringLiteral("Envoi transcription serveur (%1 caractères)")
                                     .arg(QString::fromStdString(FIRST_VISIT).size())));
  EXPECT_TRUE(journal().endsWith(QStringLiteral("✓ Première consultation | %1 tokens | → %2\n")
                                     .arg(tokens)
                                     .arg(QString::fromStdString(path_utf8(folder)))))
      << journal().toStdString();
  EXPECT_EQ(toast_text(), QStringLiteral("✓ Première consultation — résultat copié"));
  EXPECT_TRUE(last_toast()->styleSheet().contains(C_SUCCESS, Qt::CaseInsensitive));
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_TRUE(boxes.empty());
  // login_answers is armed, but with a session already held no login dialog opens.
  EXPECT_EQ(login_dialogs, 0) << "a held session needs no login";

  // What the service received is the transcript, unchanged.
  const auto reqs = service.requests();
  ASSERT_FALSE(reqs.empty());
  // The last request body's "transcription" field equals the transcript as given.
  EXPECT_EQ(nlohmann::json::parse(reqs.back().body)["transcription"], FIRST_VISIT);
}

TEST_F(GenerationFlow, FollowUpIsShownInPurpleWithItsSign) {
  client->login(EMAIL, PASSWORD);
  generate(FOLLOW_UP);
  EXPECT_EQ(file("type_consultation.txt"), "suivi");
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("🔁 Consultation de SUIVI — ")));
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(C_SUIVI));
  EXPECT_EQ(toast_text(), QStringLiteral("✓ Consultation de SUIVI — résultat copié"));
  EXPECT_TRUE(last_toast()->styleSheet().contains(C_SUIVI, Qt::CaseInsensitive));
  EXPECT_TRUE(journal().contains(QStringLiteral("✓ Consultation de SUIVI | ")));
}

// The service wrote the letter; a counter or a type of the wrong kind must not lose it.
TEST_F(GenerationFlow, WrongKindOfCounterOrTypeKeepsAndShowsTheLetter) {
  // A raw body forced on /api/transcribe and the fields the journal must warn about for it.
  struct Case {
    const char* body;
    std::vector<QString> notes;
  } cases[] = {
      {R"({"observation":"Lettre A.","tokens_used":1234.0})", {QStringLiteral("« tokens_used »")}},
      {R"({"observation":"Lettre B.","tokens_used":"1234","consult_type":"suivi"})",
       {QStringLiteral("« tokens_used »")}},
      {R"({"observation":"Lettre C.","consult_type":["suivi"],"tokens_used":"x"})",
       {QStringLiteral("« consult_type »"), QStringLiteral("« tokens_used »")}},
  };
  client->login(EMAIL, PASSWORD);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Every /api/transcribe answer is now this status and body, whatever the request.
    service.set_forced_answer(200, c.body, "/api/transcribe");
    // A new folder per case, so a file left by an earlier case cannot pass for this one.
    folder = new_consultation_dir(storage);
    const auto letter = nlohmann::json::parse(c.body)["observation"].get<std::string>();
    // Only the journal text added by this case is checked for warnings.
    const qsizetype journal_before = journal().size();
    generate(FIRST_VISIT);
    EXPECT_EQ(file("observation_medicale.txt"), test::as_saved(letter));
    EXPECT_EQ(box->toPlainText(), QString::fromStdString(letter));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(letter));
    // The copied letter carries the clipboard's secret marking.
    EXPECT_TRUE(test::clipboard_marked_secret(*QGuiApplication::clipboard()->mimeData()));
    EXPECT_TRUE(boxes.empty());
    const auto type = nlohmann::json::parse(c.body).value("consult_type", nlohmann::json("premiere"));
    // A string type is saved as given, any other kind falls back to "premiere": case B saves
    // "suivi", case C with ["suivi"] saves "premiere".
    EXPECT_EQ(file("type_consultation.txt"), type.is_string() ? type.get<std::string>() : "premiere");
    // Even 1234.0 in case A counts as the wrong kind, so the label shows 0 tokens.
    EXPECT_TRUE(label->text().endsWith(QStringLiteral(" — 0 tokens"))) << label->text().toStdString();
    const QString added = journal().mid(journal_before);
    for (const QString& field : c.notes)
      EXPECT_TRUE(added.contains(QStringLiteral("⚠ Réponse du serveur : le champ ") + field))
          << added.toStdString();
    // Exactly one warning per bad field: case C gives two, cases A and B one each.
    EXPECT_EQ(added.count(QStringLiteral("⚠ Réponse du serveur")), static_cast<qsizetype>(c.notes.size()))
        << added.toStdString();
  }
}

TEST_F(GenerationFlow, UnknownTypeShownAsFirstButSavedAsReceivedAndEmptyObservationKept) {
  struct Case {
    GenerationResult answer;
    std::string type_file;
    QString label_text;
  } cases[] = {
      {{{"observation", "Obs.\n"}, {"consult_type", "SUIVI"}, {"tokens_used", 12}}, "SUIVI",
       QStringLiteral("🆕 Première consultation — 12 tokens")},
      {{{"observation", ""}}, "premiere", QStringLiteral("🆕 Première consultation — 0 tokens")},
  };
  for (const auto& c : cases) {
    // The service's generation returns the case's answer directly, with no network; capturing c by
    // reference holds because generate finishes within the iteration.
    set_llm_service({[] { return true; }, [&](const std::string&, const std::string&, std::stop_token) { return c.answer; }, [] { return true; }, {}});
    // Old contents in the clipboard and box show that both are replaced, even by an empty
    // observation.
    QGuiApplication::clipboard()->setText(QStringLiteral("ancien contenu"));
    box->setPlainText(QStringLiteral("ancien résultat"));
    generate(FIRST_VISIT);
    // "SUIVI" in capitals is not taken as a follow-up: it is saved as received but shown as a
    // first visit; a missing type saves "premiere" and missing tokens show 0.
    EXPECT_EQ(file("type_consultation.txt"), c.type_file);
    EXPECT_EQ(file("observation_medicale.txt"), test::as_saved(c.answer["observation"].get<std::string>()));
    EXPECT_EQ(label->text(), c.label_text);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(C_SUCCESS));
    EXPECT_EQ(box->toPlainText(), QString::fromStdString(c.answer["observation"].get<std::string>()));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QString::fromStdString(c.answer["observation"].get<std::string>()));
  }
}

TEST_F(GenerationFlow, ExpiredSessionShowsItsTextAndTheNextGenerationAsksForALogin) {
  client->login(EMAIL, PASSWORD);
  // The service now refuses the session the client holds.
  service.revoke_tokens();
  // Standard output is captured to check the debug line printed for the error.
  testing::internal::CaptureStdout();
  generate(FIRST_VISIT);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, BoxKind::error);
  EXPECT_EQ(boxes[0].title, QStringLiteral("Erreur serveur"));
  EXPECT_EQ(boxes[0].text, QStringLiteral("Session expirée — reconnectez-vous"));
  EXPECT_EQ(status(), QStringLiteral("Erreur serveur : Session expirée — reconnectez-vous"));
  EXPECT_EQ(out, "[DEBUG call_llm] Erreur : Session expirée — reconnectez-vous\n");
  // A failed generation writes no letter.
  EXPECT_FALSE(std::filesystem::exists(folder / "observation_medicale.txt"));
  EXPECT_FALSE(stop->isEnabled());

  // The next generation opens the login dialog first, then goes through.
  login_answers = {true};
  generate(FOLLOW_UP);
  EXPECT_EQ(login_dialogs, 1);
  EXPECT_EQ(file("type_consultation.txt"), "suivi");
  // Still one box: the second generation raised no error.
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(GenerationFlow, NoSessionAndLoginClosedGivesAuthenticationRequired) {
  // The login dialog is closed without logging in.
  login_answers = {false};
  testing::internal::CaptureStdout();
  generate(FIRST_VISIT);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(login_dialogs, 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("Authentification requise."));
  EXPECT_EQ(status(), QStringLiteral("Erreur serveur : Authentification requise."));
  // Nothing is printed and nothing is sent, since no call was made.
  EXPECT_EQ(out, "");
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(GenerationFlow, ServiceErrorsReachTheDoctorUnchanged) {
  client->login(EMAIL, PASSWORD);
  // The answer lacks "observation", which is reported as an incomplete response.
  service.set_omit_observation(true);
  generate(FIRST_VISIT);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("Réponse du serveur incomplète : champ « observation » manquant."));
  // Nothing is written on that error, not even the type file.
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  service.set_omit_observation(false);
  service.set_forced_status(500, "/api/transcribe");
  testing::internal::CaptureStdout();
  generate(FIRST_VISIT);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[1].text.contains(QStringLiteral("500"))) << boxes[1].text.toStdString();
  // The debug line repeats the box text exactly.
  EXPECT_EQ(out, "[DEBUG call_llm] Erreur : " + boxes[1].text.toStdString() + "\n");
}

TEST_F(GenerationFlow, TimeOutShowsAtOnceAndTheLateAnswerIsDropped) {
  client->login(EMAIL, PASSWORD);
  // The request waits for the test's word before it goes to the service, so the
  // time-out is seen while the call still runs, however slow the machine.
  std::promise<void> answer;
  // A shared future, so the service lambda can keep its own copy and wait on it.
  const std::shared_future<void> answer_allowed = answer.get_future().share();
  std::atomic<bool> late_answer_received{false};
  set_llm_service({[this] { return client->is_authenticated(); },
                   [this, answer_allowed, &late_answer_received](const std::string& t, const std::string&, std::stop_token) {
                     // The worker blocks here until the test calls set_value, after the time-out
                     // has fired.
                     answer_allowed.wait();
                     auto r = client->call_transcribe(t);
                     // Set only after the real call returns, so the test knows the late answer
                     // exists.
                     late_answer_received = true;
                     return r;
                   },
                   scripted_login(), {}}, 300ms);
  QGuiApplication::clipboard()->setText(QStringLiteral("avant"));
  const std::size_t requests_before = service.request_count();
  generate(FIRST_VISIT);
  // An unchanged request count proves the time-out was shown before any request left.
  EXPECT_EQ(service.request_count(), requests_before) << "the time-out did not wait for the service";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("Délai dépassé (90s) — le serveur ne répond pas."));
  EXPECT_EQ(status(), QStringLiteral("Erreur serveur : Délai dépassé (90s) — le serveur ne répond pas."));

  // The service answers later: nothing written, nothing shown.
  answer.set_value();
  ASSERT_TRUE(wait_until([&] { return late_answer_received.load(); }));
  EXPECT_EQ(service.request_count(), requests_before + 1);
  // Events are pumped so that anything the late answer queued is handled before the checks.
  pump_for(50);  // whatever the late answer might have posted runs now
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(box->toPlainText(), QString());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("avant"));
  // No success line reached the journal.
  EXPECT_FALSE(journal().contains(QStringLiteral("✓ ")));
}

}  // namespace
}  // namespace orvalis::test
