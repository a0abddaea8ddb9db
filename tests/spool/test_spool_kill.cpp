// A recording process killed in the middle of a recording (SIGKILL on Linux,
// TerminateProcess on Windows: no code of the process runs after it), then started
// again: the consultation's "audio.wav" holds everything captured up to at most 1 s
// before the kill, and its archive copy is there.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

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

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What spool_kill_child records: noise of 600 blocks, amplitude 0.8, from the seed.
constexpr std::size_t CHILD_BLOCKS = 600;
constexpr float CHILD_AMP = 0.8f;

// A child process whose standard output is read line by line, each line stamped
// with the moment it arrived. QProcess::kill() is SIGKILL on POSIX and
// TerminateProcess on Windows.
class Child {
 public:
  explicit Child(const QStringList& args) {
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start(QStringLiteral(SPOOL_KILL_CHILD), args);
    if (!proc_.waitForStarted(30000)) throw std::runtime_error("the child did not start");
  }
  ~Child() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.kill();
      proc_.waitForFinished(30000);
    }
  }

  // Next line (without its line end, LF or CR LF), or nothing at end of output or
  // after the time-out.
  std::optional<std::pair<Clock::time_point, std::string>> next_line(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
      const auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::make_pair(stamp_, line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (proc_.bytesAvailable() == 0 && !proc_.waitForReadyRead(static_cast<int>(left.count()))) {
        if (proc_.state() == QProcess::NotRunning && proc_.bytesAvailable() == 0) return std::nullopt;
        continue;
      }
      stamp_ = Clock::now();
      buf_ += proc_.readAllStandardOutput().toStdString();
    }
  }

  void kill_now() { proc_.kill(); }
  // Waits for the end; whether it ended by itself, and its exit code.
  std::pair<bool, int> wait() {
    proc_.waitForFinished(30000);
    return {proc_.exitStatus() == QProcess::NormalExit, proc_.exitCode()};
  }

 private:
  QProcess proc_;
  std::string buf_;
  Clock::time_point stamp_{};
};

TEST(SpoolKill, RecordingKilledIsRecoveredAtTheNextStart) {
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
    Child rec({"record", QString::fromStdString(path_utf8(base)), QString::number(seed)});
    while (delivered.empty() || delivered.back().second < kill_at) {
      auto line = rec.next_line(std::chrono::seconds(30));
      ASSERT_TRUE(line) << "the recording process stopped talking";
      const std::string& text = line->second;
      if (text.rfind("folder ", 0) == 0) folder = fs::path(std::u8string(text.begin() + 7, text.end()));
      if (text.rfind("delivered ", 0) == 0)
        delivered.emplace_back(line->first, std::stoul(text.substr(10)));
      ASSERT_EQ(text.find("[Récupération]"), std::string::npos) << text;
    }
    rec.kill_now();
    killed_at = Clock::now();
    EXPECT_FALSE(rec.wait().first) << "the recording process ended by itself";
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
    Child again({"recover", QString::fromStdString(path_utf8(base))});
    while (auto line = again.next_line(std::chrono::seconds(30))) {
      if (line->second.rfind("journal ", 0) == 0) journal.push_back(line->second.substr(8));
      if (line->second.rfind("toast ", 0) == 0) toasts.push_back(line->second.substr(6));
    }
    const auto [by_itself, code] = again.wait();
    ASSERT_TRUE(by_itself && code == 0) << code;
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
