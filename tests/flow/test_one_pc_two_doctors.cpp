// Two doctors at one PC, through the real program (Application::run): a scratch
// base folder, the credential store in memory, a microphone playing prepared
// sound, a recogniser that writes one numbered sentence about the same patient
// per decode and keeps whose words it was given, and the stand-in service, which
// holds its answers on demand and tells under which session each request came.
// The doctors log in at the real login dialog with key presses, use the window's
// own buttons and the recording key, and answer the program's real message boxes
// with clicks.
//
// Each row puts the program in a state of Dr A's consultation and does one thing
// there. Afterwards nothing of A's patient is on Dr B's screen or clipboard or
// went out under B's session; every consultation folder holds its audio, its
// whole transcript and a letter or a pending marker of A's (except what closing
// the program drops by design); every decode of A's recording had A's words; and
// the program still answers.
//
// The program runs once per process (its end stops the background work for
// good): CTest runs each row in a process of its own, and a row run after another
// in the same process runs again alone in a new process of this program.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stop_token>
#include <tuple>

#include "app/application.h"
#include "core/async/background_tasks.h"
#include "core/base/file_names.h"
#include "core/letters/generation.h"
#include "core/letters/pending_letters.h"
#include "core/lexicon/lexicon.h"
#include "core/recording/record_key.h"
#include "core/speech/recogniser.h"
#include "flow/flow_fixture.h"
#include "gui/consultations/bench_tab.h"
#include "gui/consultations/cases_tabs.h"
#include "gui/main_window.h"
#include "gui/recording/recording_tab.h"
#include "testing/fake_stream.h"
#include "testing/memory_credential_store.h"
#include "testing/standin_service.h"

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string EMAIL_B = "dr.morel@example.fr";
const std::string PASSWORD_B = "autre mot de passe";
const std::string NAME_A = "Dr Claire Valdrec";
const std::string NAME_B = "Dr Paul Morel";
const std::string WORDS_A = "Valdrec-arthro";
const std::string WORDS_B = "Morel-cheville";
// Dr A's patient: whatever holds this name is A's.
const QString PATIENT = QStringLiteral("Lemoine");
constexpr int FLOW_BOUND_MS = 30000;

// Dr A dictating about one patient: each decode gives the next numbered sentence.
// While held, a decode waits until released, or until the program's background
// work is told to stop (it then fails, as a stopped decode does).
class DictationModel : public SpeechModel {
 public:
  struct Decode {
    std::string text;
    std::string words;  // the first term of the lexicon it was given, "aucun" without one
  };
  explicit DictationModel(std::stop_token stop) : stop_(std::move(stop)) {}

  void transcribe(const std::vector<float>& samples, const TranscribeOptions& options,
                  const SegmentCallback& on_segment) override {
    std::unique_lock lock(m_);
    ++waiting_;
    cv_.wait(lock, stop_, [this] { return !held_; });
    --waiting_;
    if (stop_.stop_requested()) throw std::runtime_error("Transcription interrompue.");
    Decode d{"Madame " + PATIENT.toStdString() + ", genou droit, phrase " + std::to_string(decodes_.size() + 1) + ".",
             options.lexicon && !options.lexicon->terms.empty() ? options.lexicon->terms.front() : "aucun"};
    decodes_.push_back(d);
    lock.unlock();
    on_segment(Segment{d.text, 0.0, double(samples.size()) / SAMPLE_RATE, 0.0f});
  }
  std::string engine_name() const override { return "dictée d'essai"; }

  void hold() {
    std::lock_guard lock(m_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(m_);
      held_ = false;
    }
    cv_.notify_all();
  }
  std::size_t waiting() {
    std::lock_guard lock(m_);
    return waiting_;
  }
  std::vector<Decode> decodes() {
    std::lock_guard lock(m_);
    return decodes_;
  }

 private:
  std::stop_token stop_;
  std::mutex m_;
  std::condition_variable_any cv_;
  bool held_ = false;
  std::size_t waiting_ = 0;
  std::vector<Decode> decodes_;
};

// The program's message boxes as the doctor meets them: each one is kept and
// answered with a click on one of its buttons, "Oui" or "Non" for a question as
// the row says, the only one otherwise, after what the row does while a box of
// that title is open.
class BoxAnswers : public QObject {
 public:
  struct Seen {
    QString title, text;
    bool question = false;
  };
  BoxAnswers() {
    poll_.setInterval(10);
    connect(&poll_, &QTimer::timeout, this, [this] { look(); });
    poll_.start();
  }
  QString answer = QStringLiteral("Oui");
  std::map<QString, std::function<void()>> while_open;
  std::vector<Seen> seen;
  std::size_t questions() const {
    return std::size_t(std::count_if(seen.begin(), seen.end(), [](const Seen& s) { return s.question; }));
  }
  QString list() const {
    QString s;
    for (const Seen& b : seen) s += b.title + " | " + b.text + "\n";
    return s;
  }

 private:
  static QAbstractButton* button(QMessageBox& box, const QString& text) {
    for (QAbstractButton* b : box.buttons())
      if (b->text().remove(QLatin1Char('&')) == text) return b;
    return nullptr;
  }
  void look() {
    QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box == handled_) return;
    handled_ = box;
    const bool question = button(*box, QStringLiteral("Oui")) != nullptr;
    seen.push_back({box->windowTitle(), box->text(), question});
    QTimer::singleShot(50, this, [this, box, question] {
      if (box && while_open.count(box->windowTitle())) while_open[box->windowTitle()]();
      if (!box) return;
      QAbstractButton* b = question ? button(*box, answer) : box->buttons().value(0);
      ASSERT_NE(b, nullptr) << box->text().toStdString();
      QTest::mouseClick(b, Qt::LeftButton);
    });
  }
  QTimer poll_;
  QPointer<QMessageBox> handled_;
};

enum class State { idle, recording, finishing, letter_on_its_way, letter_pending, box_waiting };
enum class Action { logout_yes, logout_no, quit, record_key };

struct Row {
  State state;
  Action action;
};

std::string row_name(const Row& r) {
  static const char* states[] = {"Idle", "Recording", "Finishing", "LetterOnItsWay", "LetterPending", "BoxWaiting"};
  static const char* actions[] = {"LogoutYesThenB", "LogoutNo", "Quit", "F9"};
  return std::string(states[int(r.state)]) + "_" + actions[int(r.action)];
}

void PrintTo(const Row& r, std::ostream* os) { *os << row_name(r); }

// A consultation under way: its recording, its finishing or its letter.
bool under_way(State s) { return s != State::idle && s != State::letter_pending; }

std::vector<Row> all_rows() {
  std::vector<Row> rows;
  for (State s : {State::idle, State::recording, State::finishing, State::letter_on_its_way, State::letter_pending,
                  State::box_waiting})
    for (Action a : {Action::logout_yes, Action::logout_no, Action::quit, Action::record_key})
      // With nothing under way a logout asks nothing: "Non" is the same row as "Oui".
      if (under_way(s) || a != Action::logout_no) rows.push_back({s, a});
  return rows;
}

// How much of the consultation of a row closing the program may keep: after Stop
// its audio waits in the recovery folder; during the recording nothing is kept.
enum class Kept { whole, recovery, dropped };
Kept kept_by(const Row& r) {
  if (r.action != Action::quit) return Kept::whole;
  if (r.state == State::recording) return Kept::dropped;
  if (r.state == State::finishing) return Kept::recovery;
  return Kept::whole;
}

// What the folder of a consultation of the row holds besides its audio and its
// transcript, the service answering as asked: its letter; a pending marker when
// the program was closed while its letter was held; either for the letter left
// pending on purpose (an accepted request may send it at once).
enum class Letter { letter, marker, either };
Letter letter_of(const Row& r, std::size_t consultation) {
  if (r.state == State::letter_pending && consultation == 0) return Letter::either;
  const bool held = r.state == State::letter_on_its_way || r.state == State::box_waiting;
  if (r.action == Action::quit && held) return Letter::marker;
  return Letter::letter;
}

// The program's script, started by the QApplication's constructor once the
// program's own event loop turns (never inside start-up code that turns it).
std::function<void()> g_script;
bool g_program_ran = false;
QString g_self;  // this test program's file, known once a QApplication has run

void start_script_in_event_loop() {
  g_self = QCoreApplication::applicationFilePath();
  auto* poll = new QTimer(qApp);
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll] {
    if (QThread::currentThread()->loopLevel() != 1 || !g_script) return;
    poll->stop();  // goes with the QApplication
    std::exchange(g_script, {})();
  });
  poll->start();
}

class OnePcTwoDoctors : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    service.add_account(EMAIL, PASSWORD);
    service.add_account(EMAIL_B, PASSWORD_B);
    service.set_request_log(true);
    service.start();
    for (const auto& [email, password, name] :
         {std::tuple{EMAIL, PASSWORD, NAME_A}, std::tuple{EMAIL_B, PASSWORD_B, NAME_B}}) {
      TempDir other;
      OrvalisClient c(other.path() / "config.json", std::make_shared<MemoryCredentialStore>(), service.base_url());
      c.login(email, password);
      c.save_profile(make_profile("genou", name, "Chirurgie du genou", ""));
    }
    fs::create_directories(storage.base());
    save_lexicon(system_file_io(), storage.base(), account_id_for_email(EMAIL), Lexicon{{WORDS_A}, {}});
    save_lexicon(system_file_io(), storage.base(), account_id_for_email(EMAIL_B), Lexicon{{WORDS_B}, {}});
    service.clear_requests();
  }

  // The whole program with `script` driving it; returns its exit code.
  int run_program(std::function<void()> script) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ApplicationParts parts;
    parts.storage = storage;
    parts.credentials = std::make_shared<MemoryCredentialStore>();
    // Stopped with the program's background work, as the real recogniser is.
    model = std::make_shared<DictationModel>(background_tasks().stop_token());
    parts.speech_model = [m = model] { return std::shared_ptr<SpeechModel>(m); };
    parts.consultations.open_stream = microphone.factory();
    parts.server_url = service.base_url();
    parts.retry_delay = [](int) { return std::chrono::milliseconds(10min); };
    g_script = [this, script = std::move(script)] {
      boxes = new BoxAnswers;
      boxes->setParent(qApp);
      script();
      if (!main_window() || !main_window()->isVisible()) return;  // closed by the row
      release_holds();
      QTest::mouseClick(main_window()->logout_btn, Qt::LeftButton);  // "⏻  Quitter"
    };
    g_program_ran = true;
    qAddPreRoutine(start_script_in_event_loop);
    Application application(std::move(parts));
    int argc = 1;
    char name[] = "orvalis";
    char* argv[] = {name, nullptr};
    return application.run(argc, argv);
  }

  // This row again, alone, in a new process of this program.
  static bool run_alone_in_new_process() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(g_self, {QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
    return child.waitForStarted(-1) && child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit &&
           child.exitCode() == 0;
  }

  static MainWindow* main_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<MainWindow*>(w)) return m;
    return nullptr;
  }
  static RecordingTab& tab() { return *recording_tab(); }
  QString status() const { return main_window()->status_label->text(); }
  // The session held, and the name in the header.
  static bool logged_in_as(const std::string& email, const std::string& name) {
    return llm_session_account() == account_id_for_email(email) &&
           main_window()->conn_label->text().toStdString() == name;
  }
  bool ready_as(const std::string& email, const std::string& name) const {
    return logged_in_as(email, name) && status() == QStringLiteral("Prêt.");
  }
  static int sentences(const QString& text) { return int(text.count(QStringLiteral("phrase "))); }

  std::vector<fs::path> consultation_folders() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(storage.consultations(), ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<StandinRequest> transcribes() const {
    std::vector<StandinRequest> out;
    for (const auto& r : service.requests())
      if (r.path == "/api/transcribe") out.push_back(r);
    return out;
  }

  // Everything the doctor at the PC sees or pastes.
  QString on_screen() const {
    MainWindow* w = main_window();
    TestBenchTab* bench = test_bench_tab();
    QString s = tab().transcript_box->toPlainText() + tab().result_box->toPlainText() +
                tab().consult_type_label->text() + bench->test_transcript_box->toPlainText() +
                bench->test_result_box->toPlainText() + status() + w->log_box->toPlainText() +
                QGuiApplication::clipboard()->text();
    for (QWidget* t : toasts(w))
      for (QLabel* l : t->findChildren<QLabel*>()) s += l->text();
    return s;
  }

  // ---- What the doctors do -----------------------------------------------------------

  void log_in_at_start() {
    answer_next_login(EMAIL, PASSWORD);
    ASSERT_TRUE(wait_until([&] { return main_window() && ready_as(EMAIL, NAME_A); }, FLOW_BOUND_MS));
  }

  // Start, and the first two windows of A's dictation on screen.
  void start_consultation(const std::string& stop_error = {}) {
    feed = std::make_shared<testing::FakeFeed>();
    feed->samples = testing::noise_samples(120 * BLOCK_FRAMES, 0.4f, unsigned(consultations.size() + 1));
    feed->stop_error = stop_error;
    microphone.use(testing::fake_stream_factory(feed));
    first_decode.push_back(model->decodes().size());
    const std::size_t before = consultation_folders().size();
    QTest::mouseClick(tab().start_button, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return consultation_folders().size() == before + 1; }));
    consultations.push_back(consultation_folders().back());
    ASSERT_TRUE(wait_until([&] { return sentences(tab().transcript_box->toPlainText()) >= 2; }, FLOW_BOUND_MS));
  }
  void stop() { QTest::mouseClick(tab().stop_button, Qt::LeftButton); }
  void wait_flow_ended() {
    ASSERT_TRUE(wait_until([&] { return tab().start_button->isEnabled(); }, FLOW_BOUND_MS))
        << "Start never came back: " << status().toStdString();
  }
  void whole_consultation() {
    ASSERT_NO_FATAL_FAILURE(start_consultation());
    stop();
    ASSERT_NO_FATAL_FAILURE(wait_flow_ended());
  }
  void hold_letters() { service.set_delay(5min, "/api/transcribe"); }
  void release_holds() {
    if (model) model->release();
    service.set_delay(0ms, "/api/transcribe");
  }
  void wait_letter_sent(std::size_t sent_before) {
    ASSERT_TRUE(wait_until([&] { return transcribes().size() == sent_before + 1; }, FLOW_BOUND_MS));
  }

  // ---- A row ---------------------------------------------------------------------------

  void reach(const Row& row) {
    const std::size_t sent = transcribes().size();
    switch (row.state) {
      case State::idle:
        ASSERT_NO_FATAL_FAILURE(whole_consultation());
        ASSERT_TRUE(QGuiApplication::clipboard()->text().contains(PATIENT)) << "A's letter is copied";
        break;
      case State::recording:
        ASSERT_NO_FATAL_FAILURE(start_consultation());
        break;
      case State::finishing:
        ASSERT_NO_FATAL_FAILURE(start_consultation());
        model->hold();
        stop();
        ASSERT_TRUE(wait_until([&] { return model->waiting() > 0; }, FLOW_BOUND_MS)) << "the tail is transcribed";
        break;
      case State::letter_on_its_way:
        hold_letters();
        ASSERT_NO_FATAL_FAILURE(start_consultation());
        stop();
        ASSERT_NO_FATAL_FAILURE(wait_letter_sent(sent));
        break;
      case State::letter_pending:
        service.set_forced_status(503, "/api/transcribe");
        ASSERT_NO_FATAL_FAILURE(whole_consultation());
        ASSERT_TRUE(read_pending_marker(consultations.back()));
        service.set_forced_status(0, "/api/transcribe");
        break;
      case State::box_waiting:
        // The microphone cannot be closed at Stop: its warning waits for the
        // doctor while the consultation finishes and its letter goes out.
        hold_letters();
        ASSERT_NO_FATAL_FAILURE(start_consultation("Le micro a été débranché."));
        boxes->while_open[QStringLiteral("Attention")] = [this, row, sent] {
          ASSERT_NO_FATAL_FAILURE(wait_letter_sent(sent));
          // The pedal can be pressed while the box waits; the buttons cannot.
          if (row.action == Action::record_key) {
            ASSERT_NO_FATAL_FAILURE(press_record_key_expecting(row.state));
          }
        };
        stop();  // returns once the doctor has closed the box
        ASSERT_EQ(boxes->seen.size(), 1u) << boxes->list().toStdString();
        break;
    }
  }

  // The key on whatever has the keyboard: the open box, else the program's
  // window brought to the front (here the key works only in its windows).
  static void press_record_key() {
    QWidget* target = QApplication::activeModalWidget();
    if (!target) {
      main_window()->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(main_window()));
      target = QApplication::focusWidget() ? QApplication::focusWidget() : main_window();
    }
    QTest::keyClick(target, RECORD_TOGGLE_KEY);
  }

  void press_record_key_expecting(State state) {
    const std::size_t folders = consultation_folders().size();
    const std::size_t decodes = model->decodes().size();
    press_record_key();
    switch (state) {
      case State::idle:
      case State::letter_pending:  // a new consultation
        ASSERT_TRUE(tab().is_recording());
        consultations.push_back(consultation_folders().back());
        first_decode.push_back(decodes);
        ASSERT_TRUE(wait_until([&] { return sentences(tab().transcript_box->toPlainText()) >= 2; }, FLOW_BOUND_MS));
        press_record_key();
        EXPECT_FALSE(tab().is_recording());
        break;
      case State::recording:
        EXPECT_FALSE(tab().is_recording()) << "the key stops the recording";
        break;
      default:  // the key does nothing until the consultation has ended
        EXPECT_FALSE(tab().is_recording());
        EXPECT_EQ(consultation_folders().size(), folders);
        break;
    }
  }

  void logout(const Row& row) {
    const bool yes = row.action == Action::logout_yes;
    boxes->answer = yes ? QStringLiteral("Oui") : QStringLiteral("Non");
    const std::size_t asked = boxes->questions();
    const QString shown = tab().transcript_box->toPlainText();
    if (yes) answer_next_login(EMAIL_B, PASSWORD_B);
    QTest::mouseClick(main_window()->deconnect_btn, Qt::LeftButton);
    EXPECT_EQ(boxes->questions() - asked, under_way(row.state) ? 1u : 0u)
        << "the logout asks first exactly while a consultation is under way\n" << boxes->list().toStdString();
    if (yes) {
      release_holds();
      ASSERT_TRUE(wait_until([&] { return ready_as(EMAIL_B, NAME_B); }, FLOW_BOUND_MS))
          << status().toStdString();
      return;
    }
    EXPECT_EQ(llm_session_account(), account_id_for_email(EMAIL)) << "« Non » leaves the session open";
    EXPECT_EQ(tab().transcript_box->toPlainText().left(shown.size()).toStdString(), shown.toStdString())
        << "and the screen as it was";
    EXPECT_EQ(tab().is_recording(), row.state == State::recording) << "and the recording going";
    if (!llm_session_account().empty()) return;
    // The session ended all the same: A logs in again, so that the row can go on.
    answer_next_login(EMAIL, PASSWORD);
    ASSERT_TRUE(wait_until([&] { return ready_as(EMAIL, NAME_A); }, FLOW_BOUND_MS));
  }

  void act(const Row& row) {
    switch (row.action) {
      case Action::logout_yes:
      case Action::logout_no:
        ASSERT_NO_FATAL_FAILURE(logout(row));
        break;
      case Action::quit:
        QTest::mouseClick(main_window()->logout_btn, Qt::LeftButton);  // "⏻  Quitter"
        break;
      case Action::record_key:
        ASSERT_NO_FATAL_FAILURE(press_record_key_expecting(row.state));
        break;
    }
  }

  // The consultation is taken to its end: what was held comes, and a recording
  // still going is stopped by whoever sits at the PC.
  void finish() {
    release_holds();
    if (tab().is_recording()) stop();
    ASSERT_NO_FATAL_FAILURE(wait_flow_ended());
  }

  void play(const Row& row) {
    ASSERT_NO_FATAL_FAILURE(log_in_at_start());
    ASSERT_NO_FATAL_FAILURE(reach(row));
    ASSERT_NO_FATAL_FAILURE(act(row));
    if (row.action == Action::quit) return;  // the program ends
    ASSERT_NO_FATAL_FAILURE(finish());
    if (row.action == Action::logout_yes) {
      EXPECT_TRUE(logged_in_as(EMAIL_B, NAME_B));
      EXPECT_FALSE(on_screen().contains(PATIENT)) << "A's patient on B's screen:\n" << on_screen().toStdString();
      ASSERT_TRUE(lexicon_in_force());
      EXPECT_EQ(lexicon_in_force()->terms, std::vector<std::string>{WORDS_B});
    } else {
      EXPECT_TRUE(logged_in_as(EMAIL, NAME_A));
    }
    // Still answering: ready for the next consultation.
    EXPECT_TRUE(tab().start_button->isEnabled());
    journal = main_window()->log_box->toPlainText();
  }

  // ---- After the program -------------------------------------------------------------

  void expect_consultations_kept(const Row& row) {
    const std::vector<DictationModel::Decode> decodes = model->decodes();
    for (std::size_t i = 0; i < consultations.size(); ++i) {
      const fs::path& folder = consultations[i];
      SCOPED_TRACE(folder.filename().string());
      const Kept kept = i + 1 == consultations.size() ? kept_by(row) : Kept::whole;
      const fs::path recovered = storage.recovery() / (folder.filename().string() + ".wav");
      if (kept == Kept::dropped) {
        EXPECT_FALSE(fs::exists(folder / AUDIO_FILE));
        EXPECT_FALSE(fs::exists(recovered));
        continue;
      }
      if (kept == Kept::recovery) {
        EXPECT_TRUE(fs::exists(recovered)) << "the recording waits for the next start";
        continue;
      }
      EXPECT_GT(fs::exists(folder / AUDIO_FILE) ? fs::file_size(folder / AUDIO_FILE) : 0u, 44u) << "its audio";
      const std::string transcript = read_file_bytes(folder / RAW_TRANSCRIPT_FILE);
      const std::size_t end = i + 1 < first_decode.size() ? first_decode[i + 1] : decodes.size();
      for (std::size_t d = first_decode[i]; d < end; ++d) {
        EXPECT_NE(transcript.find(decodes[d].text), std::string::npos)
            << "« " << decodes[d].text << " » is not in the saved transcript:\n" << transcript;
      }
      const bool has_letter = fs::exists(folder / OBSERVATION_FILE);
      const Letter expected = letter_of(row, i);
      if (expected != Letter::either) {
        EXPECT_EQ(has_letter, expected == Letter::letter) << journal.toStdString();
      }
      if (has_letter) {
        const std::string letter = read_file_bytes(folder / OBSERVATION_FILE);
        EXPECT_NE(letter.find(NAME_A), std::string::npos) << letter;
        EXPECT_EQ(letter.find(NAME_B), std::string::npos) << letter;
        EXPECT_NE(letter.find(PATIENT.toStdString() + ", genou droit, phrase " + std::to_string(first_decode[i] + 1)),
                  std::string::npos)
            << "the letter is made from the whole transcript:\n" << letter;
      } else {
        const auto marker = read_pending_marker(folder);
        ASSERT_TRUE(marker) << "neither a letter nor a pending marker\n" << journal.toStdString();
        EXPECT_EQ(marker->account, account_id_for_email(EMAIL));
      }
    }
  }

  void expect_nothing_under_b() {
    for (const StandinRequest& r : service.requests()) {
      if (r.body.find(PATIENT.toStdString()) == std::string::npos) continue;
      EXPECT_EQ(r.account, EMAIL) << r.path << " carried A's patient under another session";
    }
  }

  void expect_a_words_only() {
    for (const DictationModel::Decode& d : model->decodes())
      EXPECT_EQ(d.words, WORDS_A) << "« " << d.text << " » was decoded with another doctor's words";
  }

  TempDir dir;
  Storage storage{dir.path() / "Orvalis"};
  StandinService service;
  testing::SwitchableStreams microphone;
  std::shared_ptr<testing::FakeFeed> feed;
  std::shared_ptr<DictationModel> model;
  QPointer<BoxAnswers> boxes;
  std::vector<fs::path> consultations;  // in the order they were started
  std::vector<std::size_t> first_decode;  // the model's first decode of each
  QString journal;
};

TEST_P(OnePcTwoDoctors, NothingOfAReachesBAndEveryConsultationStaysWhole) {
  if (g_program_ran) {
    EXPECT_TRUE(run_alone_in_new_process());
    return;
  }
  const Row row = GetParam();
  EXPECT_EQ(run_program([&] { play(row); }), 0);
  ASSERT_TRUE(model) << "the program never loaded its recogniser";
  ASSERT_FALSE(consultations.empty());
  expect_consultations_kept(row);
  expect_nothing_under_b();
  expect_a_words_only();
}

INSTANTIATE_TEST_SUITE_P(Rows, OnePcTwoDoctors, ::testing::ValuesIn(all_rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return row_name(i.param); });

}  // namespace
}  // namespace orvalis::test
