// A recording process killed with SIGKILL in the middle of a recording, then
// started again: the consultation's "audio.wav" holds everything captured up to at
// most 1 s before the kill, and its archive copy is there.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/recording/completion.h"
#include "testing/fake_stream.h"
#include "core/recording/recovery.h"
#include "core/recording/spool.h"

extern char** environ;

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What spool_kill_child records: noise of 600 blocks, amplitude 0.8, from the seed.
constexpr std::size_t CHILD_BLOCKS = 600;
constexpr float CHILD_AMP = 0.8f;

// A child process whose standard output is read line by line, each line stamped
// with the moment it arrived.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    fd_ = fds[0];
    if (rc != 0) throw std::runtime_error("posix_spawn");
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(fd_);
  }

  // Next line, or nothing at end of output or after the time-out.
  std::optional<std::pair<Clock::time_point, std::string>> next_line(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
      const auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return std::make_pair(stamp_, line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      stamp_ = Clock::now();
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void kill_now() { ::kill(pid_, SIGKILL); }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buf_;
  Clock::time_point stamp_{};
};

TEST(SpoolKill, RecordingKilledWithSigkillIsRecoveredAtTheNextStart) {
  test::TempDir tmp;
  const fs::path base = tmp.path() / "Orvalis";
  const unsigned seed = 17;
  // Killed 3.3 s in: several size rewrites have happened, the last one up to
  // SPOOL_SYNC_PERIOD ago.
  const std::size_t kill_at = 33;

  std::vector<std::pair<Clock::time_point, std::size_t>> delivered;
  fs::path folder;
  Clock::time_point killed_at;
  {
    Child rec({SPOOL_KILL_CHILD, "record", base.string(), std::to_string(seed)});
    while (delivered.empty() || delivered.back().second < kill_at) {
      auto line = rec.next_line(std::chrono::seconds(30));
      ASSERT_TRUE(line) << "the recording process stopped talking";
      const std::string& text = line->second;
      if (text.rfind("folder ", 0) == 0) folder = text.substr(7);
      if (text.rfind("delivered ", 0) == 0)
        delivered.emplace_back(line->first, std::stoul(text.substr(10)));
      ASSERT_EQ(text.find("[Récupération]"), std::string::npos) << text;
    }
    rec.kill_now();
    killed_at = Clock::now();
    const int status = rec.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  ASSERT_FALSE(folder.empty());

  // Blocks captured at least 1 s before the kill, and the most that can have been.
  std::size_t captured_1s_before = 0;
  for (const auto& [when, n] : delivered)
    if (when <= killed_at - std::chrono::seconds(1)) captured_1s_before = n;
  const std::size_t at_most = delivered.back().second + 1;
  ASSERT_GE(captured_1s_before, kill_at - 15) << "the child reported too late to judge";

  // What the killed process left: a valid WAV already holding that audio.
  const Storage storage(base);
  const fs::path spool = spool_path_for(storage, folder);
  ASSERT_TRUE(fs::exists(spool));
  const auto left = testing::read_wav_pcm16(spool);
  EXPECT_GE(left.size(), captured_1s_before * BLOCK_FRAMES);
  EXPECT_TRUE(fs::is_empty(folder));

  // The next start.
  std::vector<std::string> journal, toasts;
  {
    Child again({SPOOL_KILL_CHILD, "recover", base.string()});
    while (auto line = again.next_line(std::chrono::seconds(30))) {
      if (line->second.rfind("journal ", 0) == 0) journal.push_back(line->second.substr(8));
      if (line->second.rfind("toast ", 0) == 0) toasts.push_back(line->second.substr(6));
    }
    const int status = again.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const fs::path wav = folder / "audio.wav";
  const auto got = testing::read_wav_pcm16(wav);
  EXPECT_GE(got.size(), captured_1s_before * BLOCK_FRAMES);
  EXPECT_LE(got.size(), at_most * BLOCK_FRAMES);
  const auto source = to_pcm16(testing::noise_samples(CHILD_BLOCKS * BLOCK_FRAMES, CHILD_AMP, seed));
  ASSERT_LE(got.size(), source.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), source.begin())) << "not the recorded audio";

  const fs::path archive = storage.wav_archive() / (folder.filename().string() + ".wav");
  EXPECT_EQ(test::read_file_bytes(archive), test::read_file_bytes(wav));
  EXPECT_FALSE(fs::exists(spool));
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0], "[Récupération] Enregistrement interrompu récupéré : " + path_utf8(folder) +
                            " (" + recovery_duration_text(got.size()) + ")");
  EXPECT_EQ(journal[1], "Archive WAV → " + path_utf8(archive));
  EXPECT_EQ(toasts.size(), 1u);
}

}  // namespace
}  // namespace orvalis
