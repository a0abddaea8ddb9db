#include "flow/program_in_process.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <string>
#include <utility>

#include "gui/main_window.h"
#include "support/test_support.h"

namespace orvalis::test {
namespace {

bool g_program_ran = false;
std::function<void()> g_script;
QString g_self;  // this test program's file, known once a QApplication has run

// At the QApplication's construction, inside Application::run: the script waits
// for the loop to turn.
void schedule_script() {
  g_self = QCoreApplication::applicationFilePath();
  if (!g_script) return;
  QTimer::singleShot(0, qApp, [] {
    const std::function<void()> script = std::exchange(g_script, {});
    script();
    if (MainWindow* w = program_window()) QTest::mouseClick(w->logout_btn, Qt::LeftButton);
  });
}

std::string current_test_name() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// This test alone, in a fresh process of this program, its output passed through:
// whether it ended by itself with status 0, and its exit code.
std::pair<bool, int> run_in_fresh_process() {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(g_self, {QString::fromStdString("--gtest_filter=" + current_test_name())});
  if (!child.waitForStarted(-1) || !child.waitForFinished(-1)) return {false, -1};
  return {child.exitStatus() == QProcess::NormalExit, child.exitCode()};
}

}  // namespace

MessageBoxFn BoxRecorder::seam() {
  return [this](QWidget*, BoxKind kind, const QString& title, const QString& text) {
    shown_.push_back({kind, title, text});
    turn_event_loop_as_a_box();
    return true;  // a question is answered « Oui »
  };
}

bool program_runs_here() {
  if (!g_program_ran) return true;
  const auto [by_itself, code] = run_in_fresh_process();
  EXPECT_TRUE(by_itself && code == 0)
      << current_test_name() << " failed in its own process (exit code " << code
      << "): its output is above";
  return false;
}

int run_program(ApplicationParts parts, std::function<void()> script) {
  static const bool registered = [] {
    qAddPreRoutine(&schedule_script);
    return true;
  }();
  (void)registered;
  EXPECT_FALSE(g_program_ran) << "a second program in one process: call program_runs_here() first";
  g_program_ran = true;
  g_script = std::move(script);
  std::string name = "orvalis";
  char* argv[] = {name.data(), nullptr};
  int argc = 1;
  Application application(std::move(parts));
  const int rc = application.run(argc, argv);
  g_script = {};
  return rc;
}

MainWindow* program_window() {
  if (!qApp) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* main = qobject_cast<MainWindow*>(w)) return main;
  return nullptr;
}

}  // namespace orvalis::test
