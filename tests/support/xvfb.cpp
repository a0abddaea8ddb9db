#include "support/xvfb.h"

#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace orvalis::test {
namespace {

// Starts `program` (the Xvfb executable) and returns its display number once it
// listens ("" when it could not start); `pid` receives its process.
std::string start_xvfb(const std::string& program, pid_t* pid) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  *pid = fork();
  if (*pid == 0) {
    // The server ends with this program, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execl(program.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
          "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string display;
  char c;
  // The server writes its display number once it listens; the pipe closes if it ends.
  while (*pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') display += c;
  close(fds[0]);
  return display;
}

}  // namespace

TestDisplay start_test_display(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0;
  TestDisplay out;
  const QString xvfb_path = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  out.xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  if (xvfb_path.isEmpty() || out.xdotool.isEmpty()) {
    out.skip_reason = "Xvfb or xdotool is not installed (Debian: xvfb, xdotool)";
  } else if (!listing) {
    pid_t xvfb = -1;  // ends with this program
    const std::string display = start_xvfb(xvfb_path.toStdString(), &xvfb);
    if (display.empty()) out.start_error = "Xvfb did not start";
    else qputenv("DISPLAY", QByteArray(":") + display.c_str());
    out.on_xvfb = !display.empty();
  }
  qputenv("QT_QPA_PLATFORM", out.on_xvfb ? "xcb" : "offscreen");
  return out;
}

}  // namespace orvalis::test
