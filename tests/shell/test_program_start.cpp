// Starts that meet a base folder they cannot lock, on the real program.
//  - A start that cannot go on (the running copy does not answer; the folder's
//    rights refuse the lock) says why in a box, in French, and ends with a failure
//    before anything else is built. The program runs in this process, its boxes
//    recorded.
//  - Over a full or read-only disk the program still opens: the doctor logs in and
//    reads the consultations, and the status line says that nothing can be saved;
//    a later start brings its window forward. In this process and as real
//    processes, on small disks of a mount namespace of this test program's own.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <QListWidget>
#include <QLocalServer>
#include <QLockFile>
#include <QPlainTextEdit>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/single_instance.h"
#include "core/base/file_names.h"
#include "flow/flow_fixture.h"
#include "flow/practice_doctors.h"
#include "flow/program_in_process.h"
#include "gui/consultations/bench_tab.h"
#include "gui/consultations/cases_tabs.h"
#include "gui/main_window.h"
#include "shell/app_process.h"
#include "support/mount_namespace.h"
#include "support/qt_test_run.h"
#include "support/test_support.h"
#include "testing/memory_credential_store.h"

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;

QString qpath(const fs::path& p) { return QString::fromStdU16String(p.u16string()); }

// Root's power over other users' files, off on this thread for the object's
// lifetime (the lock is made on it): root then meets a folder's rights as any user.
class WithoutPowerOverOthersFiles {
 public:
  WithoutPowerOverOthersFiles() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) throw std::runtime_error("capget");
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      reduced[cap / 32].effective &= ~(1u << (cap % 32));
    if (::syscall(SYS_capset, &header_, reduced) != 0) throw std::runtime_error("capset");
  }
  ~WithoutPowerOverOthersFiles() { ::syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

class ProgramStart : public ::testing::Test {
 protected:
  void SetUp() override {
    service.set_request_log(true);
    service.start();
    add_the_two_doctors(service);
  }

  ApplicationParts parts() {
    ApplicationParts p;
    p.storage = storage;
    p.credentials = std::make_shared<MemoryCredentialStore>();
    p.message_box = boxes.seam();
    p.speech_model = [] { return std::shared_ptr<SpeechModel>(std::make_shared<SilentModel>()); };
    p.server_url = service.base_url();
    return p;
  }

  // A recogniser that hears nothing.
  class SilentModel : public SpeechModel {
   public:
    void transcribe(const std::vector<float>&, const TranscribeOptions&,
                    const SegmentCallback&) override {}
    std::string engine_name() const override { return "whisper.cpp"; }
  };

  // A start refused before anything was built: one error box saying `why`, a
  // failure, no login asked, nothing written in the base folder.
  void expect_refused_with_a_box(int rc, const std::string& why) {
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(boxes.shown().size(), 1u);
    const ShownBox& box = boxes.shown()[0];
    EXPECT_EQ(box.kind, BoxKind::error);
    EXPECT_EQ(box.title, QStringLiteral("Orvalis ne peut pas s'ouvrir"));
    EXPECT_TRUE(box.text.contains(QString::fromStdString(why))) << box.text.toStdString();
    EXPECT_TRUE(service.requests().empty()) << "the start went on";
    EXPECT_FALSE(fs::exists(storage.config()));
  }

  TempDir dir;
  Storage storage{dir.path() / "Orvalis"};
  StandinService service;
  BoxRecorder boxes;
};

TEST_F(ProgramStart, ARunningCopyThatDoesNotAnswerStopsTheStartWithABox) {
  if (!program_runs_here()) return;
  fs::create_directories(storage.data());
  QLockFile holder(qpath(storage.base() / INSTANCE_LOCK_FILE));  // held here, answering nobody
  ASSERT_TRUE(holder.tryLock(0));
  service.clear_requests();

  const int rc = run_program(parts(), {});
  ASSERT_NO_FATAL_FAILURE(expect_refused_with_a_box(
      rc, "Orvalis est déjà ouvert sur ce dossier (" +
              (storage.base() / INSTANCE_LOCK_FILE).string() + ", processus " +
              std::to_string(::getpid()) + ") mais ne répond pas"));
  EXPECT_TRUE(holder.isLocked());
}

TEST_F(ProgramStart, ABaseFolderThatRefusesTheLockStopsTheStartWithABox) {
  if (!program_runs_here()) return;
  const ForeignBaseFolder foreign = base_folder_of_another_user(dir.path());
  if (!foreign.skip_reason.empty()) GTEST_SKIP() << foreign.skip_reason;
  service.clear_requests();

  int rc = 0;
  {
    const WithoutPowerOverOthersFiles as_a_user;
    rc = run_program(parts(), {});
  }
  ASSERT_NO_FATAL_FAILURE(expect_refused_with_a_box(
      rc, "Impossible de créer le verrou " + (storage.base() / INSTANCE_LOCK_FILE).string() +
              " : droits insuffisants sur le dossier.\nOrvalis ne s'ouvre pas sans ce verrou"));
  EXPECT_TRUE(boxes.shown()[0].text.contains(
      QStringLiteral("Rendez le dossier %1 accessible en écriture").arg(qpath(storage.base()))));
}

enum class Fault { full, read_only };

void PrintTo(Fault f, std::ostream* os) { *os << (f == Fault::full ? "full" : "read-only"); }

const char* fault_name(Fault f) {
  return f == Fault::full ? "disque plein" : "disque en lecture seule";
}

// A base folder on a small disk holding one consultation with its letter, then
// made full or read-only.
class FaultyDisk {
 public:
  FaultyDisk(const fs::path& base, Fault fault) {
    fs::create_directories(base);
    disk_.emplace(base);
    const fs::path folder = base / "data" / "consultations" / "20250114_093012";
    fs::create_directories(folder);
    write_file_bytes(folder / RAW_TRANSCRIPT_FILE, TRANSCRIPT_A);
    write_file_bytes(folder / OBSERVATION_FILE, "Lettre de la docteure Valdrec.");
    consultation = folder;
    if (fault == Fault::full) {
      disk_->fill();
    } else {
      disk_->make_read_only();
    }
  }
  fs::path consultation;

 private:
  std::optional<SmallDisk> disk_;
};

// What the status line and standard error say over such a disk.
std::string unsaved_note(Fault fault, const fs::path& base) {
  std::string note =
      std::string(fault_name(fault)) + " : rien de nouveau ne peut être enregistré dans " +
      base.string() +
      " (consultations, lettres, réglages) ; les consultations déjà faites se lisent. Relancez "
      "Orvalis une fois de la place libérée ou le disque accessible en écriture.";
  note[0] = 'D';
  return note;
}

class ProgramOnAFaultyDisk : public ProgramStart, public ::testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override {
    if (!mount_namespace_missing().empty()) GTEST_SKIP() << mount_namespace_missing();
    ProgramStart::SetUp();
  }
};

// The doctor logs in (the address is not remembered: the session lasts for this
// run), reads yesterday's consultation in the test bench, and the status line says
// what cannot be saved.
TEST_P(ProgramOnAFaultyDisk, OpensForReadingAndSaysWhatCannotBeSaved) {
  if (!program_runs_here()) return;
  const Fault fault = GetParam();
  const FaultyDisk disk(storage.base(), fault);
  const QString note = QString::fromStdString(unsaved_note(fault, storage.base()));
  bool read = false;

  const int rc = run_program(parts(), [&] {
    answer_next_login(EMAIL, PASSWORD);
    ASSERT_TRUE(wait_until(
        [&] {
          MainWindow* w = program_window();
          return w && w->conn_label->text().toStdString() == NAME_A &&
                 w->status_label->text() == note;
        },
        20000))
        << (program_window() ? program_window()->status_label->text().toStdString() : "no window");
    MainWindow& window = *program_window();
    EXPECT_TRUE(window.log_box->toPlainText().contains(note));
    EXPECT_TRUE(window.log_box->toPlainText().contains(
        QStringLiteral("[Auth] Adresse du compte non enregistrée")));
    ASSERT_NO_FATAL_FAILURE(click_bench_row(window, disk.consultation));
    EXPECT_EQ(test_bench_tab()->test_transcript_box->toPlainText().toStdString(), TRANSCRIPT_A);
    read = true;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(read) << "the consultation could not be read";
  EXPECT_TRUE(boxes.shown().empty()) << boxes.shown()[0].text.toStdString();
  EXPECT_FALSE(fs::exists(storage.base() / INSTANCE_LOCK_FILE));
}

// As real processes: the program opens over the disk and says it on standard
// error; a later start over it brings that window forward and ends.
TEST_P(ProgramOnAFaultyDisk, AsARealProcessItOpensAndALaterStartReachesIt) {
  const Fault fault = GetParam();
  const FaultyDisk disk(base_of(dir.path()), fault);
  const std::string note = unsaved_note(fault, base_of(dir.path()));
  App first(dir.path());
  const auto until = std::chrono::steady_clock::now() + APP_BOUND;
  while (first.err().find(note) == std::string::npos) {
    ASSERT_TRUE(first.running()) << "it did not open:\n" << first.err();
    ASSERT_LT(std::chrono::steady_clock::now(), until) << first.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NO_FATAL_FAILURE(expect_second_start_ends_well(dir.path()));
  EXPECT_TRUE(first.running()) << first.err();
  EXPECT_EQ(count_of(first.err(), ASKED_LINE), 1u) << first.err();
  first.kill_hard();
  QLocalServer::removeServer(SingleInstance::server_name_for(base_of(dir.path())));
}

INSTANTIATE_TEST_SUITE_P(Disks, ProgramOnAFaultyDisk,
                         ::testing::Values(Fault::full, Fault::read_only),
                         [](const ::testing::TestParamInfo<Fault>& i) {
                           return std::string(i.param == Fault::full ? "Full" : "ReadOnly");
                         });

}  // namespace
}  // namespace orvalis::test

// The program makes its own QApplication: none here. The small disks live in a
// mount namespace of this program's own, entered before any thread.
int main(int argc, char** argv) {
  orvalis::test::enter_private_mount_namespace();
  orvalis::test::run_tests_outside_qapplication(argc, argv);
}
