// Audio callback, levels, queue and meter arithmetic.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "core/recording/capture.h"

namespace orvalis {
namespace {

class CaptureTest : public ::testing::Test {
 protected:
  // One consultation's capture; the names below are its members.
  Capture capture;
  std::atomic<bool>& is_recording = capture.is_recording;
  std::atomic<float>& current_rms = capture.current_rms;
  std::atomic<float>& current_peak = capture.current_peak;
  AudioQueue& audio_queue = capture.audio_queue;

  void audio_callback(const float* input, unsigned long frames, const void* time_info,
                      unsigned long status_flags) {
    capture.audio_callback(input, frames, time_info, status_flags);
  }
  void reset_vu() { capture.reset_vu(); }
  bool capture_ended() const { return capture.capture_ended(); }

  std::vector<AudioBlock> drain() {
    std::vector<AudioBlock> out;
    audio_queue.take_all(out);
    return out;
  }
};

TEST_F(CaptureTest, QueuesACopyOfTheBlockAndStoresRmsAndPeak) {
  is_recording.store(true);
  std::vector<float> block(BLOCK_FRAMES, 0.0f);
  // Half the samples at +0.5, half at -0.5, one sample at -0.9.
  for (int i = 0; i < BLOCK_FRAMES; ++i) block[i] = (i % 2) ? 0.5f : -0.5f;
  block[7] = -0.9f;
  audio_callback(block.data(), BLOCK_FRAMES, nullptr, 0);
  block[0] = 123.0f;  // the stream's buffer is reused: the queued block must not change

  auto got = drain();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), static_cast<size_t>(BLOCK_FRAMES));
  EXPECT_FLOAT_EQ(got[0][0], -0.5f);
  EXPECT_FLOAT_EQ(got[0][7], -0.9f);
  const double expected_rms =
      std::sqrt(((BLOCK_FRAMES - 1) * 0.25 + 0.81) / static_cast<double>(BLOCK_FRAMES));
  EXPECT_NEAR(current_rms.load(), expected_rms, 1e-6);
  EXPECT_FLOAT_EQ(current_peak.load(), 0.9f);
}

TEST_F(CaptureTest, ClippedSignalReachesFullScaleOrMore) {
  is_recording.store(true);
  std::vector<float> block(BLOCK_FRAMES, 1.2f);
  audio_callback(block.data(), BLOCK_FRAMES, nullptr, 0);
  EXPECT_GE(current_rms.load(), 1.0f);
  EXPECT_FLOAT_EQ(current_peak.load(), 1.2f);
}

TEST_F(CaptureTest, BlocksWhileNotRecordingAreDroppedAndLeaveLevelsAlone) {
  current_rms.store(0.25f);
  std::vector<float> block(BLOCK_FRAMES, 0.8f);
  audio_callback(block.data(), BLOCK_FRAMES, nullptr, 0);
  EXPECT_TRUE(audio_queue.empty());
  EXPECT_FLOAT_EQ(current_rms.load(), 0.25f);
  EXPECT_FLOAT_EQ(current_peak.load(), 0.0f);
}

TEST_F(CaptureTest, QueueKeepsArrivalOrderAcrossDrains) {
  is_recording.store(true);
  std::vector<float> block(BLOCK_FRAMES);
  for (int k = 0; k < 5; ++k) {
    block[0] = static_cast<float>(k);
    audio_callback(block.data(), BLOCK_FRAMES, nullptr, 0);
    if (k == 2) {
      auto first = drain();
      ASSERT_EQ(first.size(), 3u);
      for (int j = 0; j < 3; ++j) EXPECT_EQ(first[j][0], j);
    }
  }
  auto rest = drain();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0][0], 3.0f);
  EXPECT_EQ(rest[1][0], 4.0f);
  EXPECT_TRUE(audio_queue.empty());
}

// Stop clears the flag and resets the levels while the callback thread keeps
// delivering loud blocks: once no callback is inside any more, the levels must be 0
// and every queued block was queued before the callback saw the flag cleared.
TEST_F(CaptureTest, LevelsReadZeroAfterStopEvenWithACallbackInFlight) {
  std::vector<float> loud(BLOCK_FRAMES, 0.7f);
  for (int round = 0; round < 300; ++round) {
    is_recording.store(true);
    std::atomic<bool> go{true};
    std::thread producer([&] {
      while (go.load()) audio_callback(loud.data(), BLOCK_FRAMES, nullptr, 0);
    });
    std::this_thread::sleep_for(std::chrono::microseconds(50 + round % 7 * 30));
    // Stop, as the UI thread does it.
    is_recording.store(false);
    reset_vu();
    while (!capture_ended()) std::this_thread::yield();
    // Nothing queued after capture_ended() reported the end.
    drain();
    EXPECT_EQ(current_rms.load(), 0.0f) << "round " << round;
    EXPECT_EQ(current_peak.load(), 0.0f) << "round " << round;
    go.store(false);
    producer.join();
    EXPECT_TRUE(audio_queue.empty()) << "round " << round;
    EXPECT_EQ(current_rms.load(), 0.0f);
  }
}

TEST(VuMeter, ColourBandsAreStrictAtTheirThresholds) {
  struct Case {
    double level;
    const char* colour;
  } cases[] = {{0.0, "#22C55E"},  {0.59, "#22C55E"}, {0.5999, "#22C55E"}, {0.6, "#F59E0B"},
               {0.84, "#F59E0B"}, {0.8499, "#F59E0B"}, {0.85, "#EF4444"}, {1.0, "#EF4444"}};
  for (const auto& c : cases) EXPECT_STREQ(_vu_color(c.level), c.colour) << c.level;
}

TEST(VuMeter, BarWidthIsCutDownToWholePixelsAndCapped) {
  struct Case {
    double level;
    int width;
  } cases[] = {{0.0, 0}, {-0.1, 0}, {0.001, 0}, {0.59, 212}, {0.6, 216},
               {0.85, 306}, {1.0, 360}, {1.7, 360}};
  for (const auto& c : cases) EXPECT_EQ(vu_bar_width(c.level), c.width) << c.level;
  // The levels are stored as 32-bit floats: the same widths must come out of them.
  EXPECT_EQ(vu_bar_width(0.59f), 212);
  EXPECT_EQ(vu_bar_width(0.6f), 216);
  EXPECT_EQ(vu_bar_width(0.85f), 306);
}

}  // namespace
}  // namespace orvalis
