#pragma once
// The real program as a separate process, for the tests of its starts: its own HOME
// (so its own base folder), its standard output and error kept in files, and the same
// environment as the test otherwise. At start it waits in its login dialog, which
// keeps it running until the test ends it. Linux only; test thread only.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvalis::test {

// Bound for what must happen (a start, an end); never reached when things go right.
inline constexpr std::chrono::seconds APP_BOUND{90};

// What the program says on standard error when a second start reaches it, and what
// that second start says before it ends.
inline constexpr char ASKED_LINE[] = "Orvalis a été relancé : sa fenêtre est ramenée au premier plan.";
inline constexpr char SECOND_START_LINE[] = "Orvalis est déjà ouvert : sa fenêtre est ramenée au premier plan.";

std::size_t count_of(const std::string& text, const std::string& what);

inline std::filesystem::path base_of(const std::filesystem::path& home) { return home / "Orvalis"; }

class App {
 public:
  // Started with HOME = `home`, the variables `env` ("NAME=value", in place of the
  // test's own; an empty value "NAME=" removes it) and the arguments `args`;
  // QT_QPA_PLATFORM is offscreen unless `env` says otherwise. With a `launcher`
  // (a command and its arguments, looked up in PATH), the program is started
  // through it, which must end by executing the program in its own process.
  explicit App(const std::filesystem::path& home, const std::vector<std::string>& env = {},
               const std::vector<std::string>& args = {}, const std::vector<std::string>& launcher = {});
  // Ends it if it still runs: SIGTERM, then SIGKILL after a bound. The socket file of
  // a program ended this way goes with it.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& home() const { return home_; }
  std::string err() const;
  std::string out() const;
  bool running() { return !ended(); }
  // Its exit status (as waitpid gives it) once it ended within `bound`; nothing if it
  // still runs.
  std::optional<int> wait_end(std::chrono::steady_clock::duration bound = APP_BOUND);
  void kill_hard();

 private:
  bool ended();
  std::filesystem::path home_;
  std::filesystem::path err_;
  std::filesystem::path out_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Until `app` holds its base folder's lock and answers a request to show its window
// (one request, which it counts like any other). A gtest failure when it ends first
// or does not within APP_BOUND; call through ASSERT_NO_FATAL_FAILURE.
void wait_until_it_answers(App& app);

// A base folder in `home` that belongs to another user, with its data folder, for
// a start that cannot make its lock there: the launcher starts the program as root
// without root's power over other users' files. Root only (elsewhere the folder
// cannot be given away): skip_reason says so, and nothing is made.
struct ForeignBaseFolder {
  std::vector<std::string> launcher;
  std::string skip_reason;
};
ForeignBaseFolder base_folder_of_another_user(const std::filesystem::path& home);

// A second start of the program over `home` ends with status 0 and says why.
void expect_second_start_ends_well(const std::filesystem::path& home, const std::vector<std::string>& env = {});

}  // namespace orvalis::test
