// The service call with login on demand, the waiting rule and the generation
// step, against a scripted service (no network, no widgets).
#include <stop_token>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "support/test_support.h"
#include "core/letters/generation.h"
#include "core/async/background_tasks.h"
#include "core/async/ui_post.h"

namespace orvalis {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// A gate the test opens to let a scripted service call finish.
struct Gate {
  // Guarded by m; open only ever goes from false to true, so once released every later wait()
  // returns at once.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lk(m);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return open; });
  }
};

// A type of its own, so a test can catch it by exact type and prove that the error comes out of
// call_llm unchanged rather than wrapped in another std::runtime_error.
class ServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs f on a worker thread while the UI thread keeps its event loop turning.
template <class F>
auto run_off_ui(F f) {
  // The login runs on the UI thread, which here is the test thread, so this thread must keep
  // turning the event loop while f runs, or a call waiting for the login would never return.
  auto fut = std::async(std::launch::async, std::move(f));
  while (fut.wait_for(1ms) != std::future_status::ready) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // get() rethrows the worker's exception on this thread, which lets a test catch the service's
  // own error type.
  return fut.get();
}

// Turns the event loop until `done` holds; false when `safety` passed first.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds safety = 10000ms) {
  const auto end = std::chrono::steady_clock::now() + safety;
  while (!done()) {
    // A safety limit, so a broken expectation fails the test instead of hanging it.
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Sleeping 1 ms between turns keeps the loop from spinning a whole core while it waits for
    // another thread.
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Turns the loop for a fixed time, giving late posted work a chance to arrive before a test checks
// that nothing came.
void pump_for(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
}

class GenerationCore : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = std::make_unique<QObject>();
    // Posted UI work runs through this QObject; destroying it (as one test does) makes later posts
    // be dropped.
    ui_post_install(owner_.get());
  }
  void TearDown() override {
    // Calls abandoned by a time-out may still be running; they are joined before the service and
    // the owner are cleared, so none of them finds them gone.
    join_background_tasks();
    set_llm_service({});
    owner_.reset();
  }

  std::unique_ptr<QObject> owner_;
};

// A missing or null consult_type gives "premiere", missing or null tokens_used gives 0, and
// observation and type keep their case and spaces; an unknown member such as "extra" is ignored.
TEST(ReadGenerationResult, DefaultsAndValuesKeptAsReceived) {
  struct Case {
    json answer;
    std::string observation, type;
    std::int64_t tokens;
  } cases[] = {
      {{{"observation", "Obs"}, {"consult_type", "suivi"}, {"tokens_used", 1234}}, "Obs", "suivi", 1234},
      {{{"observation", "Obs"}}, "Obs", "premiere", 0},
      {{{"observation", ""}, {"consult_type", "SUIVI"}}, "", "SUIVI", 0},
      {{{"observation", "  lignes\navec espaces  "}, {"consult_type", nullptr}, {"tokens_used", nullptr}},
       "  lignes\navec espaces  ", "premiere", 0},
      {{{"observation", "x"}, {"extra", 1}, {"tokens_used", 7}}, "x", "premiere", 7},
  };
  for (const auto& c : cases) {
    const Observation o = read_generation_result(c.answer);
    EXPECT_EQ(o.observation, c.observation) << c.answer.dump();
    EXPECT_EQ(o.consult_type, c.type) << c.answer.dump();
    EXPECT_EQ(o.tokens_used, c.tokens) << c.answer.dump();
  }
}

// Each expected text is looked for as a substring: a missing observation, or an answer that is not
// an object, says "manquant", while a null or number observation only needs to name the field.
TEST(ReadGenerationResult, RefusesAnswersItCannotShowNamingTheField) {
  struct Case {
    json answer;
    const char* field;
  } cases[] = {
      {{{"consult_type", "suivi"}, {"tokens_used", 3}}, "« observation » manquant"},
      {json::array({1, 2}), "« observation » manquant"},
      {json("texte"), "« observation » manquant"},
      {{{"observation", nullptr}}, "« observation »"},
      {{{"observation", 12}}, "« observation »"},
  };
  for (const auto& c : cases) {
    try {
      read_generation_result(c.answer);
      ADD_FAILURE() << "accepted " << c.answer.dump();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
    }
  }
}

// A member of the wrong kind costs only that member: its default is taken, the letter
// is kept, and a note names the field.
TEST(ReadGenerationResult, WrongKindsOfOptionalMembersTakeTheirDefaultsWithANote) {
  // Notes follow a fixed field order, not the answer's: with tokens_used written before
  // consult_type, the notes still name consult_type first. 1234.0 is a float, so it is refused as
  // a token count and gives 0 with a note.
  struct Case {
    json answer;
    std::string type;
    std::int64_t tokens;
    std::vector<std::string> fields;
  } cases[] = {
      {{{"observation", "x"}, {"consult_type", 3}}, "premiere", 0, {"« consult_type »"}},
      {{{"observation", "x"}, {"consult_type", json::array({"suivi"})}, {"tokens_used", 5}}, "premiere", 5,
       {"« consult_type »"}},
      {{{"observation", "x"}, {"tokens_used", "12"}}, "premiere", 0, {"« tokens_used »"}},
      {{{"observation", "x"}, {"tokens_used", 1.5}}, "premiere", 0, {"« tokens_used »"}},
      {{{"observation", "x"}, {"tokens_used", 1234.0}, {"consult_type", "suivi"}}, "suivi", 0,
       {"« tokens_used »"}},
      {{{"observation", "x"}, {"tokens_used", true}, {"consult_type", json::object()}}, "premiere", 0,
       {"« consult_type »", "« tokens_used »"}},
      {{{"observation", "x"}, {"tokens_used", 9}, {"consult_type", "suivi"}}, "suivi", 9, {}},
  };
  for (const auto& c : cases) {
    const Observation o = read_generation_result(c.answer);
    EXPECT_EQ(o.observation, "x") << c.answer.dump();
    EXPECT_EQ(o.consult_type, c.type) << c.answer.dump();
    EXPECT_EQ(o.tokens_used, c.tokens) << c.answer.dump();
    ASSERT_EQ(o.notes.size(), c.fields.size()) << c.answer.dump();
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_NE(o.notes[i].find(c.fields[i]), std::string::npos) << o.notes[i];
      // rfind with position 0 only matches at the start, so this is a starts-with test on the
      // note's prefix.
      EXPECT_EQ(o.notes[i].rfind("⚠ Réponse du serveur : le champ ", 0), 0u) << o.notes[i];
    }
  }
}

// Only the exact lowercase "suivi" counts: "SUIVI", "Suivi", a trailing space or an empty type all
// show as a first consultation.
TEST(ConsultTypeView, OnlyExactSuiviIsAFollowUp) {
  for (const char* t : {"premiere", "SUIVI", "Suivi", "suivi ", "", "autre"}) {
    const auto v = consult_type_view(t);
    EXPECT_FALSE(v.suivi) << t;
    EXPECT_EQ(v.text, "Première consultation") << t;
    EXPECT_EQ(v.sign, "🆕") << t;
  }
  const auto v = consult_type_view("suivi");
  EXPECT_TRUE(v.suivi);
  EXPECT_EQ(v.text, "Consultation de SUIVI");
  EXPECT_EQ(v.sign, "🔁");
}

TEST(GenerationDisplayTexts, FollowUpAndFirstConsultation) {
  // The display takes the observation, type, token count, an empty note list and the folder, and
  // the journal line ends with that folder after the arrow.
  const auto suivi = make_generation_display({"O", "suivi", 1234, {}}, "/data/20250114_093012");
  EXPECT_EQ(suivi.label_text, "🔁 Consultation de SUIVI — 1234 tokens");
  EXPECT_EQ(suivi.journal_text, "✓ Consultation de SUIVI | 1234 tokens | → /data/20250114_093012");
  EXPECT_EQ(suivi.toast_text, "✓ Consultation de SUIVI — résultat copié");
  EXPECT_EQ(suivi.status_text, "Pipeline terminé — résultat copié.");

  const auto first = make_generation_display({"O", "premiere", 0, {}}, "/d");
  EXPECT_EQ(first.label_text, "🆕 Première consultation — 0 tokens");
  EXPECT_EQ(first.toast_text, "✓ Première consultation — résultat copié");
}

TEST_F(GenerationCore, CallLlmWithSessionCallsTheServiceOnce) {
  std::atomic<int> calls{0}, logins{0};
  // The service is given four members: the session check, the service call (text, a second string
  // and a stop token), the login, and an empty fourth.
  set_llm_service({[] { return true; },
                   [&](const std::string& t, const std::string&, std::stop_token) {
                     ++calls;
                     return json{{"observation", "Reçu : " + t}};
                   },
                   [&] {
                     ++logins;
                     return true;
                   }, {}});
  const json r = run_off_ui([] { return call_llm("Genou droit, gonalgie."); });
  EXPECT_EQ(r["observation"], "Reçu : Genou droit, gonalgie.");
  EXPECT_EQ(calls.load(), 1);
  // The session check returns true, so the login must never run.
  EXPECT_EQ(logins.load(), 0);
}

TEST_F(GenerationCore, ServiceFailureWritesDebugLineAndPassesErrorUnchanged) {
  set_llm_service({[] { return true; },
                   [](const std::string&, const std::string&, std::stop_token) -> json { throw ServiceError("Session expirée — reconnectez-vous"); },
                   [] { return true; }, {}});
  testing::internal::CaptureStdout();
  bool caught_same_type = false;
  try {
    run_off_ui([] { return call_llm("texte"); });
  } catch (const ServiceError& e) {
    // Catching ServiceError rather than std::runtime_error proves that the exception passed
    // through with its own type.
    caught_same_type = std::string(e.what()) == "Session expirée — reconnectez-vous";
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(caught_same_type);
  // Exactly one debugging line on stdout, holding the service's message after the "[DEBUG
  // call_llm] Erreur : " prefix.
  EXPECT_EQ(out, "[DEBUG call_llm] Erreur : Session expirée — reconnectez-vous\n");
}

TEST_F(GenerationCore, LoginOnDemandRunsOnUiThreadAndItsOutcomeDecides) {
  for (bool accept : {false, true}) {
    // Fresh counters for each pass, while set_llm_service replaces the service so the first pass's
    // lambdas are not used again.
    std::atomic<bool> session{false};
    std::atomic<int> calls{0};
    std::atomic<bool> dialog_on_ui{false};
    set_llm_service({[&] { return session.load(); },
                     [&](const std::string&, const std::string&, std::stop_token) {
                       ++calls;
                       return json{{"observation", "ok"}};
                     },
                     [&] {
                       // Records whether the login ran on the thread that owns the application,
                       // the only one allowed to show a dialog.
                       dialog_on_ui = QThread::currentThread() == QCoreApplication::instance()->thread();
                       session = accept;
                       return accept;
                     }, {}});
    testing::internal::CaptureStdout();
    std::string error;
    try {
      run_off_ui([] { return call_llm("texte"); });
    } catch (const std::exception& e) {
      error = e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dialog_on_ui.load());
    if (accept) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(calls.load(), 1);
    } else {
      // A refused login stops before the service is called and gives the fixed "Authentification
      // requise." text.
      EXPECT_EQ(error, "Authentification requise.");
      EXPECT_EQ(calls.load(), 0);
      EXPECT_EQ(out, "") << "a refused login writes no debugging line";
    }
  }
}

TEST_F(GenerationCore, LoginRequestWithTheWindowGoneIsARefusal) {
  std::atomic<int> dialogs{0};
  set_llm_service({[] { return false; }, [](const std::string&, const std::string&, std::stop_token) { return json{{"observation", "x"}}; },
                   [&] {
                     ++dialogs;
                     return true;
                   }, {}});
  // With no session, the login must be posted to the UI; the test expects a refusal that comes
  // back without hanging and without any dialog.
  owner_.reset();  // the main window is gone: posted requests are dropped
  std::string error;
  try {
    run_off_ui([] { return call_llm("texte"); });
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Authentification requise.");
  EXPECT_EQ(dialogs.load(), 0);
}

// The threads that have looked at the session so far.
struct Lookers {
  // Distinct thread ids, so a thread that checks the session several times counts once.
  std::mutex m;
  std::set<std::thread::id> ids;
  void add() {
    std::lock_guard lk(m);
    ids.insert(std::this_thread::get_id());
  }
  std::size_t count() {
    std::lock_guard lk(m);
    return ids.size();
  }
};

TEST_F(GenerationCore, ConcurrentCallsWithoutSessionShareOneLoginDialog) {
  std::atomic<bool> session{false};
  Lookers lookers;
  std::atomic<int> dialogs{0};
  set_llm_service({[&] {
                     lookers.add();
                     return session.load();
                   },
                   [](const std::string&, const std::string&, std::stop_token) { return json{{"observation", "x"}}; },
                   [&] {
                     ++dialogs;
                     // The dialog stays open, the loop turning, until both callers
                     // have found no session: their requests overlap.
                     EXPECT_TRUE(pump_until([&] { return lookers.count() >= 2; }));
                     session = true;
                     return true;
                   }, {}});
  auto a = std::async(std::launch::async, [] { return call_llm("a"); });
  auto b = std::async(std::launch::async, [] { return call_llm("b"); });
  // Both callers block on the login posted to this thread, so the loop must turn until both
  // futures are ready.
  while (a.wait_for(1ms) != std::future_status::ready || b.wait_for(1ms) != std::future_status::ready) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  EXPECT_EQ(a.get()["observation"], "x");
  EXPECT_EQ(b.get()["observation"], "x");
  // Two overlapping callers without a session must share a single login.
  EXPECT_EQ(dialogs.load(), 1);
}

// The second caller reads "no session" just before the first one's login ends and
// asks for a login only after the dialog has closed on a session: no second dialog.
TEST_F(GenerationCore, ACallerLateForTheDialogOpensNoSecondOne) {
  std::atomic<bool> session{false};
  std::atomic<bool> first_done{false};
  std::atomic<bool> second_looked{false};
  std::atomic<std::thread::id> second_caller{};
  std::atomic<int> dialogs{0};
  set_llm_service({[&] {
                     // Only the second caller's first look is held back; its later looks, and all
                     // of the first caller's, read the real session.
                     if (std::this_thread::get_id() == second_caller.load() && !second_looked.exchange(true)) {
                       // The second caller's look at the session, made while the
                       // dialog is open, reaches it only after the first call ended.
                       for (int i = 0; i < 10000000 && !first_done.load(); ++i) std::this_thread::yield();
                       return false;
                     }
                     return session.load();
                   },
                   [](const std::string&, const std::string&, std::stop_token) { return json{{"observation", "x"}}; },
                   [&] {
                     ++dialogs;
                     EXPECT_TRUE(pump_until([&] { return second_looked.load(); }));
                     session = true;
                     return true;
                   }, {}});
  auto a = std::async(std::launch::async, [&] {
    auto r = call_llm("a");
    first_done = true;
    return r;
  });
  auto b = std::async(std::launch::async, [&] {
    second_caller = std::this_thread::get_id();
    // Waits until the first caller's dialog has opened, so the second call starts while the login
    // is under way.
    for (int i = 0; i < 10000000 && dialogs.load() == 0; ++i) std::this_thread::yield();
    return call_llm("b");
  });
  EXPECT_TRUE(pump_until([&] {
    return a.wait_for(0ms) == std::future_status::ready && b.wait_for(0ms) == std::future_status::ready;
  }));
  EXPECT_EQ(a.get()["observation"], "x");
  EXPECT_EQ(b.get()["observation"], "x");
  // The late caller must reuse the session that the first login opened instead of opening a second
  // dialog.
  EXPECT_EQ(dialogs.load(), 1);
}

TEST_F(GenerationCore, WaitingRulePassesResultAndErrorWithinTheLimit) {
  set_llm_service({[] { return true; },
                   [](const std::string& t, const std::string&, std::stop_token) -> json {
                     if (t == "boom") throw ServiceError("HTTP 500 : erreur du serveur");
                     return json{{"observation", t}};
                   },
                   [] { return true; }, {}}, 5000ms);
  EXPECT_EQ(call_llm_waiting("bonjour")["observation"], "bonjour");
  testing::internal::CaptureStdout();
  EXPECT_THROW(call_llm_waiting("boom"), ServiceError);
  // An error within the limit keeps its own type and writes the same debugging line as call_llm.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DEBUG call_llm] Erreur : HTTP 500 : erreur du serveur\n");
}

TEST_F(GenerationCore, WaitingRuleGivesUpAtTheLimitAndTheCallRunsOn) {
  // Held through shared pointers and captured by value, so the call still running after the
  // waiting rule gave up owns its gate and flag.
  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  set_llm_service({[] { return true; },
                   [gate, finished](const std::string&, const std::string&, std::stop_token) {
                     gate->wait();
                     *finished = true;
                     return json{{"observation", "trop tard"}};
                   },
                   [] { return true; }, {}}, 150ms);
  std::string error;
  try {
    call_llm_waiting("texte");
  } catch (const std::exception& e) {
    error = e.what();
  }
  // The expected text names 90s although the limit here is 150ms, so the message does not follow
  // the configured limit.
  EXPECT_EQ(error, "Délai dépassé (90s) — le serveur ne répond pas.");
  EXPECT_FALSE(finished->load()) << "the time-out is reported while the call still runs";
  gate->release();
  // At most 2000 sleeps of 1 ms, about 2 s, for the released call to finish.
  for (int i = 0; i < 2000 && !finished->load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(finished->load());
}

TEST_F(GenerationCore, LoginTimeCountsAgainstTheLimit) {
  std::atomic<bool> session{false};
  std::atomic<bool> gave_up{false};
  std::atomic<int> calls{0};
  set_llm_service({[&] { return session.load(); },
                   [&](const std::string&, const std::string&, std::stop_token) {
                     ++calls;
                     return json{{"observation", "x"}};
                   },
                   [&] {
                     // The doctor takes a while to log in: longer than the limit.
                     EXPECT_TRUE(pump_until([&] { return gave_up.load(); }));
                     session = true;
                     return true;
                   }, {}}, 150ms);
  std::string error;
  auto fut = std::async(std::launch::async, [&] {
    try {
      call_llm_waiting("texte");
    } catch (const std::exception& e) {
      error = e.what();
    }
    gave_up = true;
  });
  while (fut.wait_for(1ms) != std::future_status::ready) QCoreApplication::processEvents();
  EXPECT_EQ(error, timeout_message());
  // Once the login ends, the call that was given up still reaches the service once.
  EXPECT_TRUE(pump_until([&] { return calls.load() == 1; })) << "the abandoned call goes on after the login";
}

// Records the UI side of the generation step, in order.
struct UiRecord {
  std::vector<std::string> events;
  std::optional<GenerationDisplay> display;
  // Each callback adds a prefixed event, so a test checks both what was shown and in what order;
  // the lambdas capture this, so the record must outlive the generation step.
  GenerationUi ui() {
    return {[this](const std::string& s) { events.push_back("status:" + s); },
            [this](const std::string& s) { events.push_back("log:" + s); },
            [this](const GenerationDisplay& d) {
              events.push_back("display");
              display = d;
            },
            [this](const std::string& e) { events.push_back("failure:" + e); },
            {},
            {},
            post_to_ui};
  }
};

// The generation step as the recording tab starts it, until its display step or
// its error display has run.
void run_generation(const std::string& transcript, const std::filesystem::path& folder, UiRecord& rec) {
  // The step runs in the background and reports through posts, so the loop turns until its last
  // event is a display or a failure.
  start_generation(system_file_io(), transcript, folder, rec.ui());
  EXPECT_TRUE(pump_until([&] {
    return !rec.events.empty() &&
           (rec.events.back() == "display" || rec.events.back().rfind("failure:", 0) == 0);
  }));
  // One more turn runs anything posted together with the last event, so a stray extra event shows
  // up in the count.
  QCoreApplication::processEvents();
}

TEST_F(GenerationCore, GenerationStepWritesThreeFilesThenPostsTheDisplay) {
  test::TempDir dir;
  set_llm_service({[] { return true; },
                   [](const std::string&, const std::string&, std::stop_token) {
                     return json{{"observation", "Observation\nligne 2 "}, {"consult_type", "SUIVI"},
                                 {"tokens_used", 42}};
                   },
                   [] { return true; }, {}});
  UiRecord rec;
  run_generation("Patiente revue, genou opéré. Évolution favorable.", dir.path(), rec);
  ASSERT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[0], "status:Envoi au serveur — pipeline Haiku + Sonnet…");
  // The count is in characters, not bytes: the transcript has 49 characters, but the three
  // accented letters take two bytes each in UTF-8, so 52 bytes.
  EXPECT_EQ(rec.events[1], "log:Envoi transcription serveur (49 caractères)");
  EXPECT_EQ(rec.events[2], "display");
  EXPECT_EQ(test::read_file_bytes(dir.path() / "observation_medicale.txt"),
            test::as_saved("Observation\nligne 2 "));  // CR LF on Windows
  // The type file keeps "SUIVI" exactly as received.
  EXPECT_EQ(test::read_file_bytes(dir.path() / "type_consultation.txt"), "SUIVI");
  EXPECT_EQ(test::read_file_bytes(dir.path() / "provider_utilise.txt"), "Serveur Orvalis (Haiku+Sonnet)");
  // Because of that uppercase "SUIVI", the display does not treat the letter as a follow-up.
  EXPECT_FALSE(rec.display->type.suivi);
  EXPECT_EQ(rec.display->folder, dir.path());
}

TEST_F(GenerationCore, AnswerWithoutObservationFailsBeforeAnyFile) {
  test::TempDir dir;
  set_llm_service({[] { return true; },
                   [](const std::string&, const std::string&, std::stop_token) { return json{{"consult_type", "suivi"}}; },
                   [] { return true; }, {}});
  UiRecord rec;
  run_generation("texte de plus de trente caractères ici", dir.path(), rec);
  ASSERT_EQ(rec.events.size(), 3u);
  // The three events are status, log and failure; the empty folder shows that the answer is read
  // before any file is written.
  EXPECT_EQ(rec.events[2], "failure:Réponse du serveur incomplète : champ « observation » manquant.");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(GenerationCore, TimedOutGenerationShowsFailureAndDropsTheLateAnswer) {
  test::TempDir dir;
  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  set_llm_service({[] { return true; },
                   [gate, finished](const std::string&, const std::string&, std::stop_token) {
                     gate->wait();
                     *finished = true;
                     return json{{"observation", "tardive"}};
                   },
                   [] { return true; }, {}}, 100ms);
  UiRecord rec;
  run_generation("texte de plus de trente caractères ici", dir.path(), rec);
  ASSERT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[2], "failure:Délai dépassé (90s) — le serveur ne répond pas.");
  gate->release();
  for (int i = 0; i < 2000 && !finished->load(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(finished->load());
  // With the late answer released and finished, 50 ms of turning gives any display it might post
  // time to arrive.
  pump_for(50ms);
  EXPECT_EQ(rec.events.size(), 3u) << "nothing shown for the late answer";
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file for the late answer";
}

// The letter came: it is shown all the same, with why it is not saved, and the
// folder holds none of its three files.
TEST_F(GenerationCore, UnwritableFileShowsTheLetterAndLeavesNoneOfItsFiles) {
  test::TempDir dir;
  // A folder in the way of the second file makes its write fail.
  std::filesystem::create_directory(dir.path() / "type_consultation.txt");
  set_llm_service({[] { return true; }, [](const std::string&, const std::string&, std::stop_token) { return json{{"observation", "Obs"}}; },
                   [] { return true; }, {}});
  UiRecord rec;
  run_generation("texte de plus de trente caractères ici", dir.path(), rec);
  ASSERT_EQ(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[2], "display");
  ASSERT_TRUE(rec.display.has_value());
  EXPECT_EQ(rec.display->result.observation, "Obs");
  // The letter is still shown, with a save error that names the file it could not write.
  EXPECT_NE(rec.display->save_error.find("type_consultation.txt"), std::string::npos) << rec.display->save_error;
  // Neither the file written before the failure nor the one after it remains.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "observation_medicale.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "provider_utilise.txt"));
}

}  // namespace
}  // namespace orvalis
