// The program's command line: what each form asks for, and the real program's answer
// to it (its output, its status, and that it opened no window and touched no folder).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <whisper.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "shell/app_process.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using orvalis::CommandAction;
using orvalis::test::App;
using orvalis::test::TempDir;

namespace {

struct ReadCase {
  std::vector<std::string> args;
  CommandAction action;
  std::string refused;
};

TEST(CommandLine, ReadsTheProgramsOptionsAndLeavesQtItsOwn) {
  const std::vector<ReadCase> cases = {
      {{}, CommandAction::run, ""},
      {{"--version"}, CommandAction::version, ""},
      {{"-v"}, CommandAction::version, ""},
      {{"--help"}, CommandAction::help, ""},
      {{"-h"}, CommandAction::help, ""},
      {{"-platform", "xcb"}, CommandAction::run, ""},
      {{"--style", "Fusion", "-reverse"}, CommandAction::run, ""},
      {{"-session", "10abc", "--version"}, CommandAction::version, ""},
      // A Qt option's value is its own, even when it looks like an option.
      {{"-qwindowtitle", "--help"}, CommandAction::run, ""},
      {{"--verbose"}, CommandAction::refuse, "--verbose"},
      {{"-version"}, CommandAction::refuse, "-version"},
      {{"--help=all"}, CommandAction::refuse, "--help=all"},
      {{"consultation.wav"}, CommandAction::refuse, "consultation.wav"},
      {{"-platform", "xcb", "--bogus", "--help"}, CommandAction::refuse, "--bogus"},
      // A Qt option missing its value is refused rather than left to Qt.
      {{"-style"}, CommandAction::refuse, "-style"},
      {{"-reverse", "xcb"}, CommandAction::refuse, "xcb"},
  };
  for (const ReadCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE("arguments:" + shown);
    const orvalis::CommandLine line = orvalis::read_command_line(c.args);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.refused, c.refused);
  }
}

struct AnswerCase {
  std::vector<const char*> args;
  std::optional<int> status;
  int prepared;  // times the streams were made ready (the console on Windows)
};

// The streams are made ready once, before anything is written, for every answer
// that prints; a start of the program, Qt options included, never touches them.
TEST(CommandLine, StreamsAreMadeReadyOnceBeforeAnAnswerAndNeverForAStart) {
  const std::vector<AnswerCase> cases = {
      {{"orvalis"}, std::nullopt, 0},
      {{"orvalis", "-platform", "xcb"}, std::nullopt, 0},
      {{"orvalis", "--version"}, 0, 1},
      {{"orvalis", "-h"}, 0, 1},
      {{"orvalis", "--bogus"}, orvalis::USAGE_ERROR_STATUS, 1},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(std::string("last argument: ") + c.args.back());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    int prepared = 0;
    const auto prepare = [&] {
      ++prepared;
      EXPECT_EQ(std::ftell(out), 0L) << "written before the streams were ready";
      EXPECT_EQ(std::ftell(err), 0L) << "written before the streams were ready";
    };
    const std::optional<int> status =
        orvalis::answer_command_line(static_cast<int>(c.args.size()), c.args.data(), out, err, prepare);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(prepared, c.prepared);
    EXPECT_EQ(std::ftell(out) + std::ftell(err) > 0, c.prepared > 0) << "an answer prints, a start does not";
    std::fclose(out);
    std::fclose(err);
  }
}

struct RunCase {
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out_has;
  std::vector<std::string> err_has;
};

// Without a display (and with the X11 platform forced), a window or even a
// QApplication would end the program in failure: an answer with the expected status
// shows that none was made. The base folder is not even created.
TEST(CommandLine, TheProgramAnswersWithoutWindowOrFolder) {
  const std::string engine = std::string("whisper.cpp ") + whisper_version() + "\n";
  const std::vector<RunCase> cases = {
      {{"--version"}, 0, {"Orvalis " ORVALIS_VERSION "\n", engine}, {}},
      {{"-v"}, 0, {"Orvalis " ORVALIS_VERSION "\n", engine}, {}},
      {{"--help"}, 0, {"Utilisation : orvalis [OPTION]", "--version", "--help", "/Orvalis\n"}, {}},
      {{"-h"}, 0, {"Utilisation : orvalis [OPTION]"}, {}},
      {{"--verbose"}, orvalis::USAGE_ERROR_STATUS, {}, {"option non reconnue « --verbose »", "orvalis --help"}},
      {{"patient.wav"}, orvalis::USAGE_ERROR_STATUS, {}, {"argument inattendu « patient.wav »", "orvalis --help"}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE("argument: " + c.args.front());
    TempDir home;
    App app(home.path(), {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"}, c.args);
    const std::optional<int> status = app.wait_end();
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFEXITED(*status)) << app.err();
    EXPECT_EQ(WEXITSTATUS(*status), c.status) << app.err();
    for (const auto& s : c.out_has) EXPECT_NE(app.out().find(s), std::string::npos) << s << "\nin:\n" << app.out();
    for (const auto& s : c.err_has) EXPECT_NE(app.err().find(s), std::string::npos) << s << "\nin:\n" << app.err();
    if (c.status == 0) {
      EXPECT_EQ(app.err(), "");
    } else {
      EXPECT_EQ(app.out(), "");
    }
    EXPECT_FALSE(fs::exists(orvalis::test::base_of(home.path())));
  }
}

// Qt's own options reach QApplication: the program starts as usual to its login.
TEST(CommandLine, QtOptionsStartTheProgram) {
  TempDir home;
  App app(home.path(), {}, {"-style", "Fusion", "-reverse"});
  ASSERT_NO_FATAL_FAILURE(orvalis::test::wait_until_it_answers(app));
  EXPECT_EQ(app.err().find("option non reconnue"), std::string::npos) << app.err();
}

}  // namespace
