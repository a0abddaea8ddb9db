// A one-hour consultation at accelerated pace through the fake input stream and a
// scripted recogniser: every window reaches the transcript once and in order, the
// memory grows by the recording's own samples and no more, and the saved WAV holds
// every sample.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "recording/pipeline_harness.h"
#include "support/test_support.h"
#include "transcript_claude_vps/cases/folders.h"
#include "transcript_claude_vps/cases/paths.h"
#include "transcript_claude_vps/recording/completion.h"

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t MINUTES = 60;
constexpr std::size_t BLOCKS = MINUTES * 60 * 1000 / BLOCK_MS;  // 36 000 blocks of 100 ms
constexpr std::size_t STEP_BLOCKS = STEP_SAMPLES / BLOCK_FRAMES;  // a window starts every 40 blocks

// Each block carries its own number (exact in a float up to 2^24), so a window
// tells where it starts and whether it is whole.
float sample_of_block(std::size_t block) { return static_cast<float>(block) / 65536.0f; }

std::size_t rss_bytes() {
  std::ifstream in("/proc/self/status");
  std::string key;
  std::size_t kb = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> kb;
      return kb * 1024;
    }
    in.ignore(4096, '\n');
  }
  return 0;
}

TEST(Soak, OneHourRecordingKeepsEveryWindowAndEverySample) {
  test::TempDir tmp;
  set_base_dir_for_tests(tmp.path() / "Orvalis");
  fs::create_directories(DATA_DIR());
  QObject owner;
  ui_post_install(&owner);

  auto feed = std::make_shared<testing::FakeFeed>();
  feed->samples.resize(BLOCKS * BLOCK_FRAMES);
  for (std::size_t b = 0; b < BLOCKS; ++b)
    std::fill_n(feed->samples.begin() + b * BLOCK_FRAMES, BLOCK_FRAMES, sample_of_block(b));
  // 100 times real time: the worker cuts at most one window per 40 ms pass, so a
  // faster feed would only pile the recording up in the live buffer.
  feed->period = 1ms;
  set_audio_stream_factory_for_tests(testing::fake_stream_factory(feed));

  // The recogniser answers "w{n}" for a window starting at block 40·n, after
  // checking that every sample it was given is the recording's own.
  std::atomic<int> bad_pieces{0};
  set_chunk_transcriber_for_tests([&](const std::vector<float>& audio) {
    const auto first = static_cast<std::size_t>(audio.at(0) * 65536.0f);
    bool whole = first % STEP_BLOCKS == 0;
    for (std::size_t j = 0; whole && j < audio.size(); ++j)
      whole = audio[j] == sample_of_block(first + j / BLOCK_FRAMES);
    if (!whole) ++bad_pieces;
    return "w" + std::to_string(first / STEP_BLOCKS);
  });

  std::vector<std::string> texts;
  int completions = 0;
  StreamingHooks hooks;
  hooks.append_live = [&](const std::string& t) { texts.push_back(t); };
  hooks.tail_status = [] {};
  hooks.log = [](const std::string& line) { ADD_FAILURE() << "journal: " << line; };
  hooks.complete = [&] { ++completions; };

  new_consultation_dir();
  reset_recording_buffers();
  reset_vu();
  const std::size_t rss_before = rss_bytes();
  const auto t0 = std::chrono::steady_clock::now();
  is_recording.store(true);
  auto stream = open_input_stream();
  stream->start();
  std::thread worker(whisper_worker, hooks);
  ASSERT_TRUE(feed->wait_delivered(300s));
  is_recording.store(false);
  const StreamStopOutcome out = stop_stream_bounded(std::move(stream), 2s, 2s);
  EXPECT_FALSE(out.abandoned);
  ASSERT_TRUE(testing::pump_until([&] { return completions > 0; }, 300s));
  worker.join();
  testing::pump_until([] { return false; }, 60ms);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::size_t rss_after = rss_bytes();

  // Every window, then the tail, each once and in order.
  const std::size_t samples = BLOCKS * BLOCK_FRAMES;
  const std::size_t windows = (samples - WINDOW_SAMPLES) / STEP_SAMPLES + 1;
  const bool tail = samples - windows * STEP_SAMPLES > TAIL_MIN_SAMPLES;
  ASSERT_EQ(texts.size(), windows + (tail ? 1 : 0));
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(texts[i], "w" + std::to_string(i)) << i;
  EXPECT_EQ(bad_pieces.load(), 0);
  EXPECT_EQ(completions, 1);

  // Memory: the recording itself (4 bytes a sample) and the per-block bookkeeping.
  const double recording_bytes = static_cast<double>(samples) * sizeof(float);
  const double growth = static_cast<double>(rss_after) - static_cast<double>(rss_before);
  std::printf("[soak] %zu min recorded in %.1f s; %zu windows; RSS +%.0f MB for %.0f MB of samples (x%.3f)\n",
              MINUTES, seconds, texts.size(), growth / 1e6, recording_bytes / 1e6, growth / recording_bytes);
  EXPECT_LT(growth, recording_bytes * 1.10 + 32e6) << "memory grew beyond the recording's own samples";

  // The WAV holds every sample, in order.
  std::vector<std::string> journal;
  const SaveReport report =
      _save_audio_and_transcript("Consultation d'une heure.", [&](const std::string& l) { journal.push_back(l); });
  ASSERT_TRUE(report.audio_saved) << (report.failures.empty() ? "" : report.failures[0]);
  const auto pcm = testing::read_wav_pcm16(*current_session_dir() / AUDIO_FILE);
  ASSERT_EQ(pcm.size(), samples);
  std::size_t wrong = 0;
  for (std::size_t b = 0; b < BLOCKS; ++b) {
    const std::int16_t want = float_to_pcm16(sample_of_block(b));
    for (std::size_t j = 0; j < BLOCK_FRAMES; ++j) wrong += pcm[b * BLOCK_FRAMES + j] != want;
  }
  EXPECT_EQ(wrong, 0u);

  set_chunk_transcriber_for_tests({});
  set_audio_stream_factory_for_tests({});
  _full_chunks.clear();
  reset_session_for_tests();
}

}  // namespace
}  // namespace orvalis
