// Work of the test bench and the WAV tab belongs to the doctor who started it. The
// real program runs in this process against the stand-in service, which holds the
// answers and tells which session each request carried; the doctors log in at the
// real login dialog and out with the window's own "🔓  Déconnexion".
//  - A bench send or a WAV transcription that A started and that ends after A's
//    logout and B's login is kept where it belongs, never shown or copied in B's
//    session; the journal says where it was kept.
//  - A transcript of A's consultation whose letter is pending stays A's however it
//    is sent from the bench (edited, or corrected by the lexicon): refused under
//    B's session before anything goes out, sent under A's.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/base/file_names.h"
#include "core/lexicon/lexicon.h"
#include "core/recording/completion.h"
#include "core/speech/recogniser.h"
#include "flow/flow_fixture.h"
#include "flow/practice_doctors.h"
#include "flow/program_in_process.h"
#include "gui/consultations/bench_tab.h"
#include "gui/consultations/cases_tabs.h"
#include "gui/consultations/wav_archive_tab.h"
#include "gui/main_window.h"
#include "gui/recording/recording_tab.h"
#include "support/qt_test_run.h"
#include "support/test_support.h"
#include "testing/memory_credential_store.h"

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QString OTHER_PROGRAMS_TEXT = QStringLiteral("texte d'un autre programme");
const std::string WAV_FIRST = "Patiente de la docteure Valdrec revue pour une gonalgie droite,";
const std::string WAV_SECOND = "Lachman négatif, pas d'épanchement.";

// A recogniser whose whole-file decodes give A's dictation in two segments, the
// second once the test opens the gate (so the transcription is in flight as long
// as the test wants). Live windows hear nothing.
class GatedModel : public SpeechModel {
 public:
  void transcribe(const std::vector<float>&, const TranscribeOptions& options,
                  const SegmentCallback& on_segment) override {
    if (!options.background) return;
    on_segment({WAV_FIRST, 0.0, 1.0, 0.0f});
    started_ = true;
    std::unique_lock lock(mutex_);
    // Bounded, so that a failed test still lets the program end.
    gate_.wait_for(lock, 60s, [this] { return open_; });
    lock.unlock();
    on_segment({WAV_SECOND, 1.0, 2.0, 0.0f});
  }
  std::string engine_name() const override { return "whisper.cpp"; }

  bool started() const { return started_; }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    gate_.notify_all();
  }

 private:
  std::atomic<bool> started_{false};
  std::mutex mutex_;
  std::condition_variable gate_;
  bool open_ = false;
};

class OwnedWork : public ::testing::Test {
 protected:
  void SetUp() override {
    service.set_request_log(true);
    service.start();
    add_the_two_doctors(service);
    service.clear_requests();
    fs::create_directories(storage.consultations());
  }

  ApplicationParts parts() {
    ApplicationParts p;
    p.storage = storage;
    p.credentials = std::make_shared<MemoryCredentialStore>();
    p.message_box = boxes.seam();
    p.speech_model = [m = model] { return m; };
    p.server_url = service.base_url();
    p.retry_delay = [](int) { return std::chrono::milliseconds(1h); };  // no second try meanwhile
    return p;
  }

  static MainWindow& window() { return *program_window(); }
  static QString journal() {
    return program_window() ? window().log_box->toPlainText() : QString();
  }

  // The doctor at the PC answers the program's login dialog; the window stands
  // ready for that doctor.
  static void logs_in(const std::string& email, const std::string& password,
                      const std::string& name) {
    answer_next_login(email, password);
    ASSERT_TRUE(wait_until(
        [&] {
          MainWindow* w = program_window();
          return w && w->conn_label->text().toStdString() == name &&
                 w->status_label->text() == "Prêt.";
        },
        20000))
        << journal().toStdString();
  }
  // The doctor at the PC clicks "🔓  Déconnexion", and the next one logs in.
  static void hands_over_to(const std::string& email, const std::string& password,
                            const std::string& name) {
    QTest::mouseClick(window().deconnect_btn, Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(logs_in(email, password, name));
  }

  // What the session open now shows or holds of a consultation: the three tabs,
  // the status line and the clipboard.
  static QString on_screen() {
    const RecordingTab* rec = recording_tab();
    const TestBenchTab* bench = test_bench_tab();
    const WavArchiveTab* wav = wav_archive_tab();
    return rec->transcript_box->toPlainText() + rec->result_box->toPlainText() +
           bench->test_transcript_box->toPlainText() + bench->test_result_box->toPlainText() +
           bench->test_consult_type_label->text() + wav->wav_status_lbl->text() +
           window().status_label->text() + QGuiApplication::clipboard()->text();
  }
  static void expect_nothing_of_a_on_screen() {
    const QString screen = on_screen();
    EXPECT_FALSE(screen.contains(QStringLiteral("Valdrec"))) << screen.toStdString();
    EXPECT_FALSE(screen.contains(QString::fromStdString(NAME_A))) << screen.toStdString();
  }

  // The test folders made so far, and the text of one of their files.
  std::vector<fs::path> test_folders() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(storage.tests(), ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path());
    return out;
  }

  TempDir dir;
  Storage storage{dir.path() / "Orvalis"};
  StandinService service;
  BoxRecorder boxes;
  std::shared_ptr<GatedModel> model = std::make_shared<GatedModel>();
};

TEST_F(OwnedWork, ABenchSendAnsweredAfterItsDoctorLeftIsKeptNotShown) {
  if (!program_runs_here()) return;
  const fs::path folder = storage.consultations() / "20250114_093012";
  fs::create_directories(folder);
  write_file_bytes(folder / RAW_TRANSCRIPT_FILE, TRANSCRIPT_A);

  const int rc = run_program(parts(), [&] {
    QGuiApplication::clipboard()->setText(OTHER_PROGRAMS_TEXT);
    ASSERT_NO_FATAL_FAILURE(logs_in(EMAIL, PASSWORD, NAME_A));
    service.set_delay(5min, "/api/transcribe");
    ASSERT_NO_FATAL_FAILURE(click_bench_resend(window(), folder));
    ASSERT_TRUE(wait_until([&] { return transcribe_requests(service).size() == 1; }));

    ASSERT_NO_FATAL_FAILURE(hands_over_to(EMAIL_B, PASSWORD_B, NAME_B));
    service.set_delay(0ms, "/api/transcribe");  // A's answer arrives in B's session
    ASSERT_TRUE(wait_until([&] {
      return journal().contains(QStringLiteral("[Test] ✓")) ||
             journal().contains(QStringLiteral("[Test] Résultat"));
    })) << journal().toStdString();
    expect_nothing_of_a_on_screen();
    EXPECT_TRUE(boxes.shown().empty());
    const std::vector<fs::path> kept = test_folders();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(journal().contains(QStringLiteral("[Test] Résultat reçu après la fin de la session "
                                                  "qui l'a demandé : gardé dans %1, non affiché.")
                                       .arg(QString::fromStdString(kept[0].string()))))
        << journal().toStdString();
    EXPECT_NE(read_file_bytes(kept[0] / OBSERVATION_FILE).find(NAME_A), std::string::npos);
    EXPECT_TRUE(test_bench_tab()->test_result_box->toPlainText().isEmpty());
  });
  EXPECT_EQ(rc, 0);
  const auto sent = transcribe_requests(service);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].account, EMAIL) << "A's transcript went out under A's session only";
}

TEST_F(OwnedWork, AWavTranscriptionEndingAfterItsDoctorLeftIsKeptNotShown) {
  if (!program_runs_here()) return;
  const fs::path wav = storage.wav_archive() / "20250114_093012.wav";
  fs::create_directories(wav.parent_path());
  write_wav_pcm16(system_file_io(), wav, std::vector<std::int16_t>(2 * SAMPLE_RATE, 0));

  const int rc = run_program(parts(), [&] {
    QGuiApplication::clipboard()->setText(OTHER_PROGRAMS_TEXT);
    ASSERT_NO_FATAL_FAILURE(logs_in(EMAIL, PASSWORD, NAME_A));
    window().show_page(WindowPage::wav);
    WavArchiveTab* tab = wav_archive_tab();
    ASSERT_TRUE(wait_until([&] { return tab->wav_listbox->count() == 1; }));
    QListWidget* list = tab->wav_listbox;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    ASSERT_TRUE(tab->wav_transcribe_btn->isEnabled());
    QTest::mouseClick(tab->wav_transcribe_btn, Qt::LeftButton);
    // A follows the progress of A's dictation.
    ASSERT_TRUE(wait_until(
        [&] { return model->started() && tab->wav_status_lbl->text().contains("Valdrec"); }));

    ASSERT_NO_FATAL_FAILURE(hands_over_to(EMAIL_B, PASSWORD_B, NAME_B));
    EXPECT_FALSE(on_screen().contains(QStringLiteral("Valdrec"))) << on_screen().toStdString();
    model->open();  // the transcription ends in B's session
    ASSERT_TRUE(wait_until([&] {
      return journal().contains(QStringLiteral("prêt à envoyer au serveur")) ||
             journal().contains(QStringLiteral("gardée dans"));
    })) << journal().toStdString();
    expect_nothing_of_a_on_screen();
    EXPECT_TRUE(test_bench_tab()->test_transcript_box->toPlainText().isEmpty());
    const std::vector<fs::path> kept = test_folders();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file_bytes(kept[0] / RAW_TRANSCRIPT_FILE), WAV_FIRST + " " + WAV_SECOND);
    EXPECT_TRUE(journal().contains(
        QStringLiteral("[WAV] Transcription de 20250114_093012.wav terminée après la fin "
                       "de la session qui l'a demandée : gardée dans %1, non affichée.")
            .arg(QString::fromStdString(kept[0].string()))))
        << journal().toStdString();
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(transcribe_requests(service).empty());
}

// How the doctor changes a loaded transcript before sending it.
enum class Change { typed, lexicon_corrections };

struct PendingRow {
  const char* name;
  Change change;
  bool by_its_doctor;  // A sends it; otherwise B
};

void PrintTo(const PendingRow& row, std::ostream* os) { *os << row.name; }

class OwnedPendingTranscript : public OwnedWork,
                               public ::testing::WithParamInterface<PendingRow> {};

// A's consultation whose letter waits; the bench's text is changed and sent. Under
// B's session it is refused before anything goes out, and the letter stays A's,
// pending. Under A's session it goes out as A's bench run, while the letter's own
// resend (sent at A's login, held by the service meanwhile) arrives in its folder.
TEST_P(OwnedPendingTranscript, StaysItsDoctorsWhateverTheText) {
  if (!program_runs_here()) return;
  const PendingRow row = GetParam();
  const fs::path folder = pending_consultation(storage, "20250114_093012", EMAIL, TRANSCRIPT_A);
  // Each doctor's corrections; both change A's dictation.
  for (const auto& [email, written] :
       {std::pair{EMAIL, "douleur du genou droit"}, std::pair{EMAIL_B, "genou droit"}})
    save_lexicon(system_file_io(), storage.base(), account_id_for_email(email),
                 Lexicon{{"Valdrec-arthro"}, {{"gonalgie droite", written}}});
  std::string changed;
  QString result;

  const int rc = run_program(parts(), [&] {
    if (row.by_its_doctor) {
      service.set_delay(5min, "/api/transcribe");
      ASSERT_NO_FATAL_FAILURE(logs_in(EMAIL, PASSWORD, NAME_A));
      ASSERT_TRUE(wait_until(
          [&] { return transcribe_requests(service).size() == 1; }));  // the letter's resend
    } else {
      ASSERT_NO_FATAL_FAILURE(logs_in(EMAIL_B, PASSWORD_B, NAME_B));
    }
    ASSERT_NO_FATAL_FAILURE(click_bench_row(window(), folder));
    TestBenchTab* bench = test_bench_tab();
    if (row.change == Change::typed) {
      QPlainTextEdit* box = bench->test_transcript_box;
      box->setFocus();
      QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
      QTest::keyClicks(box, QStringLiteral(" Revue dans six semaines."));
      QTest::mouseClick(bench->test_run_btn, Qt::LeftButton);
    } else {
      QTest::mouseClick(bench->test_run_corrected_btn, Qt::LeftButton);
    }
    changed = bench->test_transcript_box->toPlainText().toStdString();
    ASSERT_NE(changed, TRANSCRIPT_A) << "the text was not changed";
    if (row.by_its_doctor) {
      ASSERT_TRUE(wait_until([&] { return transcribe_requests(service).size() == 2; }));
      service.set_delay(0ms, "/api/transcribe");
    }
    ASSERT_TRUE(wait_until(
        [&] { return !boxes.shown().empty() || bench->test_run_btn->isEnabled(); }, 20000));
    result = bench->test_result_box->toPlainText();
  });
  EXPECT_EQ(rc, 0);
  for (const StandinRequest& r : transcribe_requests(service))
    EXPECT_EQ(r.account, EMAIL) << "A's transcript went out under B's session";
  EXPECT_EQ(read_file_bytes(folder / RAW_TRANSCRIPT_FILE), TRANSCRIPT_A);
  if (row.by_its_doctor) {
    EXPECT_TRUE(boxes.shown().empty()) << boxes.shown()[0].text.toStdString();
    const std::vector<fs::path> runs = test_folders();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(read_file_bytes(runs[0] / RAW_TRANSCRIPT_FILE), changed);
    EXPECT_TRUE(result.contains(QString::fromStdString(NAME_A))) << result.toStdString();
    return;
  }
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(boxes.shown()[0].text.contains(
      QStringLiteral("La consultation 20250114_093012 a été dictée sous un "
                     "autre compte")))
      << boxes.shown()[0].text.toStdString();
  EXPECT_TRUE(transcribe_requests(service).empty());
  EXPECT_TRUE(test_folders().empty());
  const auto marker = read_pending_marker(folder);
  ASSERT_TRUE(marker) << "A's letter is no longer pending";
  EXPECT_EQ(marker->account, account_id_for_email(EMAIL));
  EXPECT_FALSE(fs::exists(folder / OBSERVATION_FILE));
}

const PendingRow PENDING_ROWS[] = {
    {"TypedInByAnotherDoctor", Change::typed, false},
    {"CorrectedByAnotherDoctor", Change::lexicon_corrections, false},
    {"TypedInByItsDoctor", Change::typed, true},
    {"CorrectedByItsDoctor", Change::lexicon_corrections, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, OwnedPendingTranscript, ::testing::ValuesIn(PENDING_ROWS),
                         [](const ::testing::TestParamInfo<PendingRow>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace orvalis::test

// The program makes its own QApplication: none here.
int main(int argc, char** argv) {
  orvalis::test::run_tests_outside_qapplication(argc, argv);
}
