// Starting the real program while it already runs: over the same base folder the
// second start brings the open window forward and ends; over another base folder
// both run; after a kill, the lock left behind does not stop the next start.
// Each program has its own HOME and runs offscreen; at start it waits in its login
// dialog, which keeps it running until the test ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QLockFile>

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "shell/app_process.h"
#include "support/test_support.h"
#include "app/single_instance.h"

extern char** environ;

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using test::App;
using test::ASKED_LINE;
using test::base_of;
using test::count_of;
using test::expect_second_start_ends_well;
using test::wait_until_it_answers;

QString qpath(const fs::path& p) { return QString::fromStdU16String(p.u16string()); }
fs::path lock_of(const fs::path& home) { return base_of(home) / INSTANCE_LOCK_FILE; }

// Another program (sleep), running until the end of the test.
class Sleeper {
 public:
  Sleeper() {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
    if (posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("sleep");
  }
  ~Sleeper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Every path under `base` with its size and time of change.
std::set<std::string> snapshot(const fs::path& base) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(base)) {
    const auto when = fs::last_write_time(e.path()).time_since_epoch().count();
    out.insert(e.path().string() + " " + (e.is_regular_file() ? std::to_string(e.file_size()) : "-") + " " +
               std::to_string(when));
  }
  return out;
}

TEST(AppSecondStart, SameBaseFolderBringsTheOpenWindowForwardAndEnds) {
  test::TempDir home;
  App first(home.path());
  ASSERT_NO_FATAL_FAILURE(wait_until_it_answers(first));
  const auto before = snapshot(base_of(home.path()));

  ASSERT_NO_FATAL_FAILURE(expect_second_start_ends_well(home.path()));
  EXPECT_TRUE(first.running()) << first.err();
  EXPECT_EQ(count_of(first.err(), ASKED_LINE), 2u) << first.err();
  EXPECT_EQ(snapshot(base_of(home.path())), before) << "the second start changed the base folder";
}

// Two base folders, two programs; a second start reaches the one of its own folder.
TEST(AppSecondStart, TwoBaseFoldersRunSideBySide) {
  test::TempDir home_a, home_b;
  App a(home_a.path());
  App b(home_b.path());
  ASSERT_NO_FATAL_FAILURE(wait_until_it_answers(a));
  ASSERT_NO_FATAL_FAILURE(wait_until_it_answers(b));

  ASSERT_NO_FATAL_FAILURE(expect_second_start_ends_well(home_a.path()));
  EXPECT_EQ(count_of(a.err(), ASKED_LINE), 2u) << a.err();
  EXPECT_EQ(count_of(b.err(), ASKED_LINE), 1u) << b.err();
  EXPECT_TRUE(a.running() && b.running());
}

// A program killed with SIGKILL leaves its lock file and its socket file; the next
// start takes both over and runs (and answers the start after it). Also when the
// killed program's number has gone meanwhile to another running program, of another
// name (sleep) or of the same name (the program over another base folder), which
// hears nothing of it.
TEST(AppSecondStart, KilledProgramLeavesALockTheNextStartTakesOver) {
  enum class Number { gone, another_program, same_program_other_folder };
  const std::pair<const char*, Number> cases[] = {
      {"number gone", Number::gone},
      {"number now another program's", Number::another_program},
      {"number now the program's over another folder", Number::same_program_other_folder},
  };
  for (const auto& [name, number] : cases) {
    SCOPED_TRACE(name);
    test::TempDir home, other_home;
    {
      App killed(home.path());
      ASSERT_NO_FATAL_FAILURE(wait_until_it_answers(killed));
      killed.kill_hard();
    }
    const fs::path socket =
        (QDir::tempPath() + "/" + SingleInstance::server_name_for(base_of(home.path()))).toStdString();
    ASSERT_TRUE(fs::exists(lock_of(home.path())));
    ASSERT_TRUE(fs::exists(socket)) << socket;

    std::optional<Sleeper> sleeper;
    std::optional<App> other;
    if (number == Number::another_program) sleeper.emplace();
    if (number == Number::same_program_other_folder) {
      other.emplace(other_home.path());
      ASSERT_NO_FATAL_FAILURE(wait_until_it_answers(*other));
    }
    if (const pid_t now_running = sleeper ? sleeper->pid() : other ? other->pid() : 0) {
      std::string text = test::read_file_bytes(lock_of(home.path()));
      text.replace(0, text.find('\n'), std::to_string(now_running));
      test::write_file_bytes(lock_of(home.path()), text);
    }

    App next(home.path());
    ASSERT_NO_FATAL_FAILURE(wait_until_it_answers(next));
    ASSERT_NO_FATAL_FAILURE(expect_second_start_ends_well(home.path()));
    EXPECT_EQ(count_of(next.err(), ASKED_LINE), 2u) << next.err();
    EXPECT_TRUE(next.running()) << next.err();
    if (other) {
      EXPECT_EQ(count_of(other->err(), ASKED_LINE), 1u) << "the other folder's program was asked";
      EXPECT_TRUE(other->running());
    }
  }
}

// The lock is held by a running program that never answers: the start says so and
// ends with a failure, without running beside it.
TEST(AppSecondStart, LockHeldByAProgramThatDoesNotAnswerStopsTheStart) {
  test::TempDir home;
  fs::create_directories(base_of(home.path()));
  QLockFile holder(qpath(lock_of(home.path())));
  ASSERT_TRUE(holder.tryLock(0));

  App start(home.path());
  const std::optional<int> status = start.wait_end();
  ASSERT_TRUE(status) << "the start kept running beside the lock's holder";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << start.err();
  EXPECT_NE(start.err().find("Orvalis est déjà ouvert sur ce dossier (" + lock_of(home.path()).string() +
                             ", processus " + std::to_string(::getpid()) + ") mais ne répond pas"),
            std::string::npos)
      << start.err();
  EXPECT_TRUE(holder.isLocked());
  EXPECT_TRUE(fs::exists(lock_of(home.path())));
}

// A base folder that refuses the lock (it belongs to another user) stops the start,
// which says why and what to do. Offscreen there is no screen for its box: the
// start says it on standard error and ends at once, with a failure.
TEST(AppSecondStart, ABaseFolderThatRefusesTheLockStopsTheStartSayingWhy) {
  test::TempDir home;
  const test::ForeignBaseFolder foreign = test::base_folder_of_another_user(home.path());
  if (!foreign.skip_reason.empty()) GTEST_SKIP() << foreign.skip_reason;

  App start(home.path(), {}, {}, foreign.launcher);
  const std::optional<int> status = start.wait_end();
  ASSERT_TRUE(status) << "the start kept running";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << start.err();
  EXPECT_NE(start.err().find("Impossible de créer le verrou " + lock_of(home.path()).string() +
                             " : droits insuffisants sur le dossier.\nOrvalis ne s'ouvre pas sans ce verrou"),
            std::string::npos)
      << start.err();
  EXPECT_NE(start.err().find("Rendez le dossier " + base_of(home.path()).string() +
                             " accessible en écriture à votre compte, puis relancez Orvalis."),
            std::string::npos)
      << start.err();
  EXPECT_FALSE(fs::exists(lock_of(home.path())));
}

}  // namespace
}  // namespace orvalis
