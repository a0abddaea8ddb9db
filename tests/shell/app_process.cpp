/*
 * Starts the program as a child process with posix_spawnp, with its standard output and error sent
 * to numbered files in its HOME, and follows it with non-blocking waitpid polls. The status that
 * ended() records is kept, so once it is set the child is never waited on or signalled again. The
 * destructor ends a child that is still running with SIGTERM and then SIGKILL, and removes its
 * socket if the child held the base folder's lock. Free helpers wait until a child holds its lock
 * and answers, give a base folder to another user, and check that a second start ends with status
 * 0.
 */
#include "shell/app_process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLocalServer>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"
#include "app/single_instance.h"

extern char** environ;

namespace orvalis::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto POLL = std::chrono::milliseconds(50);
constexpr auto TERM_BOUND = std::chrono::seconds(20);

// Keeps the name through its '=', so "HOME=/x" gives "HOME=". A string without '=' gives "",
// because npos + 1 wraps to 0.
std::string name_of(const std::string& var) { return var.substr(0, var.find('=') + 1); }

// The test's environment with `over` in place of the variables of the same names
// ("NAME=" alone removes one).
std::vector<std::string> environment(const std::vector<std::string>& over) {
  std::vector<std::string> out;
  // An override that is only a name, like "LANG=", is left out here, so it removes the variable
  // without setting it.
  std::copy_if(over.begin(), over.end(), std::back_inserter(out),
               [](const std::string& o) { return o != name_of(o); });
  for (char** e = environ; *e; ++e) {
    const std::string var(*e);
    // For example, with over {"HOME=/t", "LANG="} and an environment of HOME=/root, LANG=C and
    // PATH=/bin, the result is HOME=/t and PATH=/bin.
    if (std::none_of(over.begin(), over.end(), [&](const std::string& o) { return name_of(o) == name_of(var); }))
      out.push_back(var);
  }
  return out;
}

}  // namespace

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes after each match, so matches never overlap: "aaa" holds "aa" once.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

App::App(const std::filesystem::path& home, const std::vector<std::string>& env,
         const std::vector<std::string>& args, const std::vector<std::string>& launcher)
    : home_(home) {
  // The counter is shared by every App in the test process, so each start gets its own files: the
  // second one writes stderr-2.txt.
  static int started = 0;
  ++started;
  err_ = home / ("stderr-" + std::to_string(started) + ".txt");
  out_ = home / ("stdout-" + std::to_string(started) + ".txt");
  std::vector<std::string> over = env;
  over.push_back("HOME=" + home.string());
  if (std::none_of(env.begin(), env.end(), [](const std::string& v) { return name_of(v) == "QT_QPA_PLATFORM="; }))
    over.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<std::string> vars = environment(over);
  std::vector<char*> envp;
  // envp and argv point into vars and words, which must stay alive until posix_spawnp returns.
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words = launcher;
  words.push_back(ORVALIS_APP);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // argv[0] is looked up in PATH. With a launcher, argv[0] is the launcher's command. On failure
  // the throw leaves no child behind.
  const int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("posix_spawn " + words[0]);
}

App::~App() {
  if (status_) return;
  // This is read before SIGTERM because an ended child no longer holds the lock. Only a holder's
  // socket is removed, so a socket that belongs to another program stays.
  const bool held_the_lock = SingleInstance(base_of(home_)).holder_pid() == pid_;
  ::kill(pid_, SIGTERM);
  if (!wait_end(TERM_BOUND)) kill_hard();
  if (held_the_lock) QLocalServer::removeServer(SingleInstance::server_name_for(base_of(home_)));
}

std::string App::err() const { return read_file_bytes(err_); }
std::string App::out() const { return read_file_bytes(out_); }

bool App::ended() {
  int status = 0;
  // WNOHANG returns at once. status_ is set only once, when this child is reaped.
  if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_.has_value();
}

std::optional<int> App::wait_end(Clock::duration bound) {
  // Polls every 50 ms, so a 20 s bound means about 400 polls at most.
  for (const auto until = Clock::now() + bound; !ended() && Clock::now() < until;) std::this_thread::sleep_for(POLL);
  return status_;
}

void App::kill_hard() {
  ::kill(pid_, SIGKILL);
  wait_end();
}

void wait_until_it_answers(App& app) {
  const auto until = Clock::now() + APP_BOUND;
  const std::filesystem::path base = base_of(app.home());
  // Phase one waits until the lock names this child, failing if the child ends first or APP_BOUND
  // passes.
  while (SingleInstance(base).holder_pid() != app.pid()) {
    ASSERT_TRUE(app.running()) << "ended before taking its lock:\n" << app.err();
    ASSERT_LT(Clock::now(), until) << "not holding its lock after " << APP_BOUND.count() << " s";
    std::this_thread::sleep_for(POLL);
  }
  for (;;) {
    // Each round uses a fresh probe that must find the lock taken. It then retries only on
    // no_answer.
    SingleInstance probe(base);
    ASSERT_EQ(probe.acquire(), SingleInstance::Start::already_running) << app.err();
    const SingleInstance::Ask asked = probe.ask_running_to_show();
    if (asked == SingleInstance::Ask::shown) break;
    ASSERT_EQ(asked, SingleInstance::Ask::no_answer);
    ASSERT_TRUE(app.running()) << app.err();
    ASSERT_LT(Clock::now(), until) << "no answer after " << APP_BOUND.count() << " s";
  }
  // The probe's one answered request must show up exactly once on the child's standard error.
  ASSERT_EQ(count_of(app.err(), ASKED_LINE), 1u) << app.err();
}

ForeignBaseFolder base_folder_of_another_user(const std::filesystem::path& home) {
  if (::geteuid() != 0) return {{}, "only root can give the base folder to another user"};
  constexpr uid_t NOBODY = 65534;
  const std::filesystem::path base = base_of(home);
  std::filesystem::create_directories(base / "data");
  for (const auto& folder : {base, base / "data"}) {
    if (::chown(folder.c_str(), NOBODY, NOBODY) != 0) throw std::runtime_error("chown " + folder.string());
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
  }
  // setpriv drops the capabilities that let root bypass file permissions, so the program, still
  // running as root, is refused the lock in the folder owned by another user.
  return {{"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"}, {}};
}

void expect_second_start_ends_well(const std::filesystem::path& home, const std::vector<std::string>& env) {
  App second(home, env);
  const std::optional<int> status = second.wait_end();
  ASSERT_TRUE(status) << "the second start kept running";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second.err();
  EXPECT_NE(second.err().find(SECOND_START_LINE), std::string::npos) << second.err();
}

}  // namespace orvalis::test
