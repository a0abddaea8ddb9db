// The second start on a real X server, as the doctor meets it: the program is open
// (its login window in front of its main window), another program's window (the
// patient records) has the keyboard, and the doctor starts Orvalis again. The second
// start ends, and the keyboard is back in the open program's login window. On a
// private Xvfb without a window manager; skipped only where Xvfb, xdotool or
// xmessage is missing.
#include <gtest/gtest.h>

#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "shell/app_process.h"
#include "support/qt_test_run.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace {

orvalis::test::TestDisplay g_display;
std::string g_display_name;

}  // namespace

namespace orvalis {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::App;

const char LOGIN[] = "Orvalis — Connexion";  // the login window's title
const char REFUSED[] = "Orvalis ne peut pas s'ouvrir";  // the box of a start that cannot go on

class AppSecondStartX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_display.skip_reason.empty()) GTEST_SKIP() << g_display.skip_reason;
    if (QStandardPaths::findExecutable(QStringLiteral("xmessage")).isEmpty())
      GTEST_SKIP() << "xmessage is not installed (Debian: x11-utils)";
    ASSERT_TRUE(g_display.start_error.empty()) << g_display.start_error;
  }
  void TearDown() override {
    if (other_.state() != QProcess::NotRunning) {
      other_.kill();
      other_.waitForFinished(30000);
    }
  }

  // Runs xdotool to its end; its standard output, trimmed ("" when it failed).
  QString xdotool(const QStringList& args) {
    QProcess p;
    p.start(g_display.xdotool, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
  }
  QString focus() { return xdotool({"getwindowfocus", "-f"}); }
  // The program whose window has the keyboard, and that window's title.
  std::pair<std::string, std::string> focus_owner() {
    const QString window = focus();
    return {xdotool({"getwindowpid", window}).toStdString(), xdotool({"getwindowname", window}).toStdString()};
  }

  QProcess other_;
};

TEST_F(AppSecondStartX11, SecondStartGivesTheKeyboardBackToTheOpenProgram) {
  test::TempDir home;
  const std::vector<std::string> env{"DISPLAY=" + g_display_name, "QT_QPA_PLATFORM=xcb"};
  App first(home.path(), env);
  ASSERT_NO_FATAL_FAILURE(test::wait_until_it_answers(first));
  const std::string first_pid = std::to_string(first.pid());
  const QString login =
      xdotool({"search", "--sync", "--onlyvisible", "--pid", QString::fromStdString(first_pid), "--name", LOGIN});
  ASSERT_FALSE(login.isEmpty()) << "no login window:\n" << first.err();

  // The patient records take the keyboard.
  other_.start(QStringLiteral("xmessage"), {"-name", "dossier_patient", "Dossier patient"});
  ASSERT_TRUE(other_.waitForStarted(30000));
  const QString other = xdotool({"search", "--sync", "--onlyvisible", "--classname", "dossier_patient"}).section('\n', 0, 0);
  ASSERT_FALSE(other.isEmpty());
  xdotool({"windowfocus", "--sync", other});
  ASSERT_EQ(focus(), other);

  ASSERT_NO_FATAL_FAILURE(test::expect_second_start_ends_well(home.path(), env));
  const auto until = Clock::now() + test::APP_BOUND;
  while (focus_owner().first != first_pid && Clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(focus_owner(), std::make_pair(first_pid, std::string(LOGIN)));
  EXPECT_EQ(test::count_of(first.err(), test::ASKED_LINE), 2u) << first.err();
  EXPECT_TRUE(first.running()) << first.err();
}

// A start that cannot go on says why in a box on the doctor's screen, and ends
// with a failure once the doctor has closed it: when the program already open over
// the folder does not answer, and when the folder's rights refuse the lock.
TEST_F(AppSecondStartX11, AStartThatCannotGoOnSaysWhyInABox) {
  enum class Cause { silent_copy, folder_rights };
  for (const Cause cause : {Cause::silent_copy, Cause::folder_rights}) {
    SCOPED_TRACE(cause == Cause::silent_copy ? "a copy that does not answer" : "the folder's rights");
    test::TempDir home;
    std::vector<std::string> launcher;
    std::optional<QLockFile> holder;
    if (cause == Cause::silent_copy) {
      std::filesystem::create_directories(test::base_of(home.path()) / "data");
      holder.emplace(QString::fromStdString((test::base_of(home.path()) / ".orvalis.lock").string()));
      ASSERT_TRUE(holder->tryLock(0));
    } else {
      const test::ForeignBaseFolder foreign = test::base_folder_of_another_user(home.path());
      if (!foreign.skip_reason.empty()) {
        std::printf("The folder's rights are not tried here: %s.\n", foreign.skip_reason.c_str());
        continue;
      }
      launcher = foreign.launcher;
    }

    App start(home.path(), {"DISPLAY=" + g_display_name, "QT_QPA_PLATFORM=xcb"}, {}, launcher);
    const QString pid = QString::number(start.pid());
    QString box;
    const auto until = Clock::now() + test::APP_BOUND;
    while (box.isEmpty() && start.running() && Clock::now() < until) {
      box = xdotool({"search", "--onlyvisible", "--pid", pid, "--name", REFUSED}).section('\n', 0, 0);
      if (box.isEmpty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(box.isEmpty()) << "no box on screen; the start said:\n" << start.err();
    EXPECT_TRUE(start.running()) << "it ended while its box was shown";
    xdotool({"windowfocus", "--sync", box});
    xdotool({"key", "Return"});
    const std::optional<int> status = start.wait_end();
    ASSERT_TRUE(status) << "still running after its box was closed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << start.err();
  }
}

}  // namespace
}  // namespace orvalis

int main(int argc, char** argv) {
  g_display = orvalis::test::start_test_display(argc, argv);
  g_display_name = qEnvironmentVariable("DISPLAY").toStdString();
  qputenv("QT_QPA_PLATFORM", "offscreen");  // this program shows nothing itself
  orvalis::test::run_tests_in_qapplication(argc, argv);
}
