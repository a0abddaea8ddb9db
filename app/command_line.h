#pragma once
// The program's command line, read first thing in main, before any folder, window or
// display is touched: `--version` and `--help` answer on standard output and end the
// program (status 0), an option the program does not know (or any other argument)
// ends it with a French message on standard error (status 2). Qt's own display options (`-platform xcb`,
// `-session ID`, …) are left for QApplication, which reads them later.
//
// Threads: main thread, before QApplication exists. Nothing here throws but what
// std::string may (bad_alloc).
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvalis {

// Exit status of a command line the program refuses (the usual one of command-line
// programs for a usage error).
inline constexpr int USAGE_ERROR_STATUS = 2;

enum class CommandAction { run, version, help, refuse };

struct CommandLine {
  CommandAction action = CommandAction::run;
  std::string refused;  // the argument refused, for CommandAction::refuse
};

// What `args` (the arguments after the program's name) ask for. The first argument
// that is not the program's or Qt's decides: `--version` / `-v`, `--help` / `-h`, or
// a refusal; a Qt option that takes a value takes the next argument with it.
CommandLine read_command_line(const std::vector<std::string>& args);

// "Orvalis 0.1.0" and the speech engine's version, one per line.
std::string version_text();
// What the program does, its options and where the doctor's files live.
std::string help_text();
// The French message for a refused argument (an unknown option, or an argument where
// the program takes none), with the way to `--help`.
std::string refusal_text(const std::string& refused);

// Reads argv and answers it: the exit status when the program must end here (the
// text written to `out` or `err`, after `before_printing` ran once), nothing when it
// starts as usual (`before_printing` not run).
std::optional<int> answer_command_line(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                                       const std::function<void()>& before_printing = {});

// Makes standard output and standard error reach the console the program was
// started from, where the system gives a windowed program none: on Windows
// (command_line_win.cpp) a stream that leads nowhere is reopened on the parent's
// console (AttachConsole(ATTACH_PARENT_PROCESS)), written in UTF-8; one that a
// script sent to a file or a pipe stays as it is, and a start from the desktop,
// which has no console, prints nothing. Nothing to do elsewhere
// (command_line_posix.cpp). For main, before printing an answer: a start that runs
// the program never touches a console.
void attach_console_output();

}  // namespace orvalis
