// Faults met during a whole consultation, through the real recording tab, the real
// service client and the in-process stand-in service: the service failing in each
// way it can, and the disk refusing what the completion step writes. Whatever
// fails, the doctor reads a French message, the recording and its raw transcript
// stay on disk, nothing hangs, and the next consultation can be recorded.
#include <sys/stat.h>  // umask

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "core/net/http.h"
#include "flow/flow_fixture.h"
#include "recording/pipeline_harness.h"
#include "support/failing_file_io.h"
#include "core/base/private_files.h"
#include "core/recording/completion.h"
#include "gui/letters/generation_view.h"
#include "gui/recording/recording_tab.h"
#include "core/recording/spool.h"
#include "core/recording/streaming.h"
#include "core/speech/recogniser.h"

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the doctor said: one 2 s recording gives the tail only, this text.
const std::string DICTATION = "Genou droit douloureux depuis trois semaines, pas de fièvre.";
constexpr std::size_t BLOCKS = 20;

class ConsultationFaults : public FlowFixture {
 protected:
  void SetUp() override {
    FlowFixture::SetUp();
    set_speech_model_factory([] { return std::make_shared<testing::IdleModel>(); });
    MainWindowHooks hooks;
    hooks.build_rec_tab = [this](WindowServices& w) {
      ConsultationSeams seams;
      seams.transcriber = [](const std::vector<float>&) { return DICTATION; };
      seams.open_stream = microphone.factory();
      connect_generation(*build_recording_tab(w, storage, std::move(seams)), w);
    };
    make_window(std::move(hooks));
    tab = recording_tab();
    ASSERT_NE(tab, nullptr);
    client->login(EMAIL, PASSWORD);
    use_client_for_llm();
    QGuiApplication::clipboard()->setText(QStringLiteral("avant"));
  }

  void TearDown() override {
    FlowFixture::TearDown();
    set_speech_model_factory({});
  }

  // One consultation: Start, every block from the microphone, `during` while it
  // still records, Stop, then the flow to its end (Start enabled again).
  fs::path consult(const std::function<void(const fs::path& folder)>& during = {}) {
    feed = std::make_shared<testing::FakeFeed>();
    feed->samples = testing::noise_samples(BLOCKS * BLOCK_FRAMES, 0.4f, unsigned(++consultations));
    microphone.use(testing::fake_stream_factory(feed));
    tab->start_button->click();
    const auto folder = tab->consultation_dir();
    EXPECT_TRUE(folder.has_value());
    EXPECT_TRUE(feed->wait_delivered(20s));
    if (during) during(*folder);
    tab->stop_button->click();
    EXPECT_TRUE(wait_until([&] { return tab->start_button->isEnabled(); }, 30000)) << "the flow never ended";
    return folder.value_or(fs::path());
  }

  // The recording and the raw transcript of `folder`, as captured and as dictated,
  // with the archive copy of the recording.
  void expect_recording_kept(const fs::path& folder) {
    const auto pcm = testing::read_wav_pcm16(folder / AUDIO_FILE);
    const auto expected = to_pcm16(feed->samples);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), expected.begin(), expected.end())) << "audio.wav differs";
    EXPECT_EQ(read_file_bytes(folder / RAW_TRANSCRIPT_FILE), DICTATION);
    const fs::path archived = storage.wav_archive() / (folder.filename().string() + ".wav");
    ASSERT_TRUE(fs::exists(archived));
    EXPECT_EQ(read_file_bytes(archived), read_file_bytes(folder / AUDIO_FILE));
  }

  void expect_no_observation(const fs::path& folder) {
    for (const char* f : {"observation_medicale.txt", "type_consultation.txt", "provider_utilise.txt"})
      EXPECT_FALSE(fs::exists(folder / f)) << f;
  }

  // A consultation that goes through: the observation lands in its folder.
  void expect_generated(const fs::path& folder) {
    const auto expected = StandinService::make_generation(DICTATION, std::nullopt);
    EXPECT_EQ(read_file_bytes(folder / "observation_medicale.txt"), test::as_saved(expected["observation"].get<std::string>()));
    EXPECT_EQ(status(), QStringLiteral("Pipeline terminé — résultat copié."));
    EXPECT_EQ(tab->result_box->toPlainText(), QString::fromStdString(expected["observation"].get<std::string>()));
  }

  QString box_list() const {
    QString s;
    for (const auto& b : boxes) s += b.title + " | " + b.text + "\n";
    return s;
  }

  RecordingTab* tab = nullptr;
  std::shared_ptr<testing::FakeFeed> feed;
  testing::SwitchableStreams microphone;
  int consultations = 0;
};

// ---- Privacy of the files ---------------------------------------------------------

// A whole consultation as the program runs it (file-creation mask set first thing,
// base folder made private at start, data/ already there from an earlier version):
// nothing under the base folder grants any right to group or others, the recovery
// copy included while it exists.
TEST_F(ConsultationFaults, NoFileOrFolderGrantsAnyRightToOtherAccounts) {
  const mode_t before = ::umask(022);
  fs::create_directories(storage.config().parent_path());
  write_file_bytes(storage.config(), "{}");  // as an earlier version left it: 0644
  make_new_files_private();
  make_base_dir_private(storage.base());
  const auto shared = [](const fs::path& base) {
    std::vector<std::string> out;
    const auto check = [&](const fs::path& p) {
      const auto bits = fs::symlink_status(p).permissions() & (fs::perms::group_all | fs::perms::others_all);
      if (bits != fs::perms::none) out.push_back(p.string());
    };
    check(base);
    for (const auto& e : fs::recursive_directory_iterator(base)) check(e.path());
    return out;
  };
  std::vector<std::string> during_recording;
  bool spool_seen = false;
  const fs::path folder = consult([&](const fs::path& f) {
    // The recovery copy is written behind the microphone by its own thread: on a
    // loaded machine it may come a moment after the last block was delivered.
    spool_seen = wait_until([&] { return fs::exists(spool_path_for(storage, f)); });
    during_recording = shared(storage.base());
  });
  ::umask(before);
  EXPECT_TRUE(spool_seen) << "the recovery copy was not there to be checked";
  expect_generated(folder);
  expect_recording_kept(folder);
  EXPECT_TRUE(during_recording.empty()) << during_recording.front();
  const auto after = shared(storage.base());
  EXPECT_TRUE(after.empty()) << after.front();
  EXPECT_TRUE(boxes.empty()) << box_list().toStdString();
}

// ---- The service ---------------------------------------------------------------

enum class Fault { unreachable, status500, expired, timeout, not_json, no_observation, oversized };

struct ServiceCase {
  const char* name;
  Fault fault;
  std::string message;  // what the doctor reads; for "unreachable", its beginning
  bool debug_line;      // the failed call's line on standard output
};

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

class ServiceFaults : public ConsultationFaults, public ::testing::WithParamInterface<ServiceCase> {
 protected:
  // The fault, switched on while the consultation records (the session was valid
  // and the service answering at Start).
  void break_service() {
    switch (GetParam().fault) {
      case Fault::unreachable:
        port = service.port();
        service.stop();
        break;
      case Fault::status500: service.set_forced_status(500, "/api/transcribe"); break;
      case Fault::expired: service.revoke_tokens(); break;
      case Fault::timeout:
        use_client_for_llm(300ms);
        service.set_delay(1500ms);
        break;
      case Fault::not_json: service.set_non_json(true, "/api/transcribe"); break;
      case Fault::no_observation: service.set_omit_observation(true); break;
      case Fault::oversized: service.set_observation_size(MAX_RESPONSE_BYTES + 1); break;
    }
  }

  void repair_service() {
    switch (GetParam().fault) {
      case Fault::unreachable: ASSERT_EQ(service.start("127.0.0.1", port), port); break;
      case Fault::status500: service.set_forced_status(0, "/api/transcribe"); break;
      case Fault::expired: login_answers = {true}; break;  // the doctor logs in again
      case Fault::timeout:
        service.set_delay(0ms);
        use_client_for_llm();
        break;
      case Fault::not_json: service.set_non_json(false, "/api/transcribe"); break;
      case Fault::no_observation: service.set_omit_observation(false); break;
      case Fault::oversized: service.set_observation_size(0); break;
    }
  }

  int port = 0;
};

TEST_P(ServiceFaults, MessageShownRecordingKeptAndTheNextConsultationGoesThrough) {
  const ServiceCase& c = GetParam();
  ::testing::internal::CaptureStdout();
  const fs::path folder = consult([&](const fs::path&) { break_service(); });

  ASSERT_EQ(boxes.size(), 1u) << box_list().toStdString();
  EXPECT_EQ(boxes[0].kind, BoxKind::error);
  EXPECT_EQ(boxes[0].title, QStringLiteral("Erreur serveur"));
  const QString message = boxes[0].text;
  if (c.fault == Fault::unreachable) {
    EXPECT_TRUE(message.startsWith(QString::fromStdString(c.message))) << message.toStdString();
  } else {
    EXPECT_EQ(message.toStdString(), c.message);
  }
  EXPECT_EQ(status(), QStringLiteral("Erreur serveur : ") + message);
  EXPECT_TRUE(journal().contains(QStringLiteral("Envoi transcription serveur (%1 caractères)")
                                     .arg(QString::fromStdString(DICTATION).size())));
  EXPECT_FALSE(tab->stop_button->isEnabled());
  expect_recording_kept(folder);
  expect_no_observation(folder);

  if (c.fault == Fault::timeout) {
    // The late answer arrives after the time-out: dropped, nothing written or shown.
    pump_for(1800);
    expect_no_observation(folder);
    EXPECT_EQ(boxes.size(), 1u);
  }
  EXPECT_TRUE(tab->result_box->toPlainText().isEmpty());
  EXPECT_TRUE(tab->consult_type_label->text().isEmpty());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("avant"));
  EXPECT_FALSE(journal().contains(QStringLiteral("✓ ")));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, c.debug_line ? "[DEBUG call_llm] Erreur : " + message.toStdString() + "\n" : "");
  EXPECT_EQ(client->is_authenticated(), c.fault != Fault::expired) << "a 401 ends the session";

  // The service is back: the next consultation goes through (after a new login
  // when the session had expired), into a folder of its own.
  repair_service();
  const fs::path next = consult();
  EXPECT_NE(next, folder);
  EXPECT_EQ(boxes.size(), 1u) << box_list().toStdString();
  EXPECT_EQ(login_dialogs, c.fault == Fault::expired ? 1 : 0);
  expect_recording_kept(next);
  expect_generated(next);
  expect_no_observation(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Service, ServiceFaults,
    ::testing::Values(
        ServiceCase{"Unreachable", Fault::unreachable, "Impossible de joindre le service (127.0.0.1) : ", true},
        ServiceCase{"Status500", Fault::status500, "Erreur HTTP 500 (erreur interne du serveur)", true},
        ServiceCase{"SessionExpiredMidConsultation", Fault::expired, "Session expirée — reconnectez-vous", true},
        ServiceCase{"TimeOut", Fault::timeout, "Délai dépassé (90s) — le serveur ne répond pas.", false},
        ServiceCase{"NotJson", Fault::not_json, "Réponse du service illisible (JSON invalide).", true},
        ServiceCase{"NoObservation", Fault::no_observation,
                    "Réponse du serveur incomplète : champ « observation » manquant.", false},
        ServiceCase{"Oversized", Fault::oversized,
                    "Réponse du service trop volumineuse (plus de 16 Mo) : elle a été abandonnée.", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- The disk ------------------------------------------------------------------

enum class Disk {
  archive_refused,
  archive_short_write,
  folder_removed,
  folder_replaced,
  audio_refused,
  audio_short_write,
  transcript_refused
};

struct DiskCase {
  const char* name;
  Disk fault;
  std::vector<std::string> failed_files;  // named by the error boxes, in order
  bool audio_saved, transcript_saved, generated;
  const char* journal_line;  // the journal says what happened
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class DiskFaults : public ConsultationFaults, public ::testing::WithParamInterface<DiskCase> {
 protected:
  void TearDown() override {
    std::error_code ec;
    fs::permissions(storage.wav_archive(), fs::perms::owner_all, fs::perm_options::add, ec);
    ConsultationFaults::TearDown();
  }

  // Done while the consultation records, before Stop.
  void break_disk(const fs::path& folder) {
    switch (GetParam().fault) {
      case Disk::archive_refused:
        if (!test::permission_bits_bind()) {
          // Permissions do not stop root (nor anyone on Windows): the folder's place
          // is taken by a file.
          write_file_bytes(storage.wav_archive(), "pas un dossier");
        } else {
          fs::create_directories(storage.wav_archive());
          fs::permissions(storage.wav_archive(), fs::perms::owner_read | fs::perms::owner_exec);
        }
        break;
      case Disk::folder_removed: fs::remove_all(folder); break;
      case Disk::folder_replaced:
        fs::remove_all(folder);
        write_file_bytes(folder, "pas un dossier");
        break;
      // Each file's place is taken by a folder: its write fails at completion.
      case Disk::audio_refused: fs::create_directories(folder / AUDIO_FILE); break;
      case Disk::transcript_refused: fs::create_directories(folder / RAW_TRANSCRIPT_FILE); break;
      // The disk fills up part-way through the file, through the writer seam.
      case Disk::audio_short_write:
        io = std::make_unique<FailingFileIo>(disk, AUDIO_FILE, WriteFault::short_write, 20'000);
        break;
      case Disk::archive_short_write:
        io = std::make_unique<FailingFileIo>(disk, folder.filename().string() + ".wav", WriteFault::short_write, 20'000);
        break;
    }
  }

  void repair_disk() {
    if (io) {
      EXPECT_EQ(io->failures(), 1);
    }
    io.reset();
    if (GetParam().fault != Disk::archive_refused) return;
    if (fs::is_directory(storage.wav_archive()))
      fs::permissions(storage.wav_archive(), fs::perms::owner_all, fs::perm_options::add);
    else
      fs::remove(storage.wav_archive());
  }

  std::size_t transcribe_requests() const {
    std::size_t n = 0;
    for (const auto& r : service.requests()) n += r.path == "/api/transcribe";
    return n;
  }

  std::unique_ptr<FailingFileIo> io;
};

TEST_P(DiskFaults, MessageShownNothingSavedLostAndTheNextConsultationGoesThrough) {
  const DiskCase& c = GetParam();
  const fs::path folder = consult([&](const fs::path& f) { break_disk(f); });

  // What the doctor is told.
  ASSERT_EQ(boxes.size(), c.failed_files.size()) << box_list().toStdString();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].kind, BoxKind::error);
    EXPECT_EQ(boxes[i].title, QStringLiteral("Erreur"));
    EXPECT_TRUE(boxes[i].text.startsWith(QString::fromStdString(
        "Impossible d'enregistrer le fichier « " + c.failed_files[i] + " » :\n")))
        << boxes[i].text.toStdString();
  }
  EXPECT_TRUE(journal().contains(QString::fromUtf8(c.journal_line))) << journal().toStdString();
  EXPECT_TRUE(tab->start_button->isEnabled());
  EXPECT_FALSE(tab->stop_button->isEnabled());

  // What was heard is on disk: in the folder, or else in the recovery copy that the
  // next start turns back into the consultation's "audio.wav".
  const auto expected_pcm = to_pcm16(feed->samples);
  const fs::path archived = storage.wav_archive() / (folder.filename().string() + ".wav");
  if (c.audio_saved) {
    const auto pcm = testing::read_wav_pcm16(folder / AUDIO_FILE);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), expected_pcm.begin(), expected_pcm.end()));
    EXPECT_FALSE(fs::exists(spool_path_for(storage, folder))) << "the recovery copy outlived a saved recording";
  } else {
    const auto spooled = testing::read_wav_pcm16(spool_path_for(storage, folder));
    EXPECT_TRUE(std::equal(spooled.begin(), spooled.end(), expected_pcm.begin(), expected_pcm.end()));
    EXPECT_TRUE(journal().contains(QStringLiteral("[Récupération] L'enregistrement reste dans sa copie de secours")))
        << journal().toStdString();
    // The box says it too: where the recording waits, and that the next start
    // recovers it.
    ASSERT_FALSE(boxes.empty());
    EXPECT_TRUE(boxes[0].text.endsWith(QString::fromStdString(
        "\n\nL'enregistrement reste dans sa copie de secours :\n" + path_utf8(spool_path_for(storage, folder)) +
        "\nIl sera récupéré au prochain démarrage du programme.")))
        << boxes[0].text.toStdString();
  }
  const bool archive_broken = c.fault == Disk::archive_refused || c.fault == Disk::archive_short_write;
  EXPECT_EQ(fs::is_regular_file(archived), c.audio_saved && !archive_broken);
  if (fs::is_regular_file(archived)) {
    EXPECT_EQ(read_file_bytes(archived), read_file_bytes(folder / AUDIO_FILE));
  }

  if (c.transcript_saved) {
    EXPECT_EQ(read_file_bytes(folder / RAW_TRANSCRIPT_FILE), DICTATION);
  }
  if (c.generated) {
    expect_generated(folder);
  } else {
    // Nothing is sent without a saved transcript; the text stays in the box.
    EXPECT_EQ(transcribe_requests(), 0u);
    EXPECT_EQ(status(), QStringLiteral("Échec de la sauvegarde — prêt."));
    EXPECT_EQ(tab->transcript_box->toPlainText().toStdString(), DICTATION);
    expect_no_observation(folder);
  }

  // The disk is sound again: the next consultation goes through. A folder whose
  // save failed is cleared away first: its name, free again, still names the
  // recovery copy, which the next recording must not overwrite.
  repair_disk();
  if (!c.audio_saved) fs::remove_all(folder);
  const std::size_t boxes_before = boxes.size();
  const fs::path next = consult();
  EXPECT_NE(next, folder);
  EXPECT_EQ(boxes.size(), boxes_before) << box_list().toStdString();
  expect_recording_kept(next);
  expect_generated(next);
  if (!c.audio_saved) {
    // The first recording's recovery copy is still whole.
    const auto spooled = testing::read_wav_pcm16(spool_path_for(storage, folder));
    EXPECT_TRUE(std::equal(spooled.begin(), spooled.end(), expected_pcm.begin(), expected_pcm.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Disk, DiskFaults,
    ::testing::Values(
        DiskCase{"ArchiveFolderRefused", Disk::archive_refused, {}, true, true, true, "[Archive WAV] Erreur : "},
        DiskCase{"ArchiveCopyCutShort", Disk::archive_short_write, {}, true, true, true,
                 "[Archive WAV] Erreur : Copie impossible vers "},
        DiskCase{"FolderRemovedDuringRecording", Disk::folder_removed, {}, true, true, true,
                 "Le dossier de la consultation avait disparu : il a été recréé ("},
        DiskCase{"FolderReplacedByAFile", Disk::folder_replaced, {AUDIO_FILE, RAW_TRANSCRIPT_FILE}, false, false,
                 false, "Erreur d'enregistrement de la transcription : "},
        DiskCase{"AudioWriteFails", Disk::audio_refused, {AUDIO_FILE}, false, true, true,
                 "Erreur d'enregistrement audio : "},
        DiskCase{"AudioDiskFullPartWay", Disk::audio_short_write, {AUDIO_FILE}, false, true, true,
                 "Erreur d'enregistrement audio : Écriture impossible de "},
        DiskCase{"TranscriptWriteFails", Disk::transcript_refused, {RAW_TRANSCRIPT_FILE}, true, false, false,
                 "Erreur d'enregistrement de la transcription : "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace orvalis::test
