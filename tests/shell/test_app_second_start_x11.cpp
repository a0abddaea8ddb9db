// The second start on a real X server, as the doctor meets it: the program is open
// (its login window in front of its main window), another program's window (the
// patient records) has the keyboard, and the doctor starts Orvalis again. The second
// start ends, and the keyboard is back in the open program's login window. On a
// private Xvfb without a window manager; skipped only where Xvfb, xdotool or
// xmessage is missing.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <chrono>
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

}  // namespace
}  // namespace orvalis

int main(int argc, char** argv) {
  g_display = orvalis::test::start_test_display(argc, argv);
  g_display_name = qEnvironmentVariable("DISPLAY").toStdString();
  qputenv("QT_QPA_PLATFORM", "offscreen");  // this program shows nothing itself
  orvalis::test::run_tests_in_qapplication(argc, argv);
}
