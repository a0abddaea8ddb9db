// The input stream seam and the bounded stop that never freezes the window.
#include <gtest/gtest.h>

#include <portaudio.h>

#include "transcript_claude_vps/recording/audio_stream.h"
#include "transcript_claude_vps/recording/third_party_init.h"
#include "transcript_claude_vps/recording/capture.h"
#include "transcript_claude_vps/recording/fake_stream.h"

namespace orvalis {
namespace {

using namespace std::chrono_literals;
using testing::FakeFeed;

std::unique_ptr<AudioInputStream> started_fake(const std::shared_ptr<FakeFeed>& feed) {
  set_audio_stream_factory_for_tests(testing::fake_stream_factory(feed));
  auto s = open_input_stream();
  set_audio_stream_factory_for_tests({});
  s->start();
  return s;
}

struct StopCase {
  const char* name;
  bool hang_on_stop;
  bool hang_on_abort;
  bool stopped, aborted, abandoned;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class BoundedStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(BoundedStop, ReturnsWithinItsBoundsAndSaysWhatHappened) {
  const StopCase& c = GetParam();
  auto feed = std::make_shared<FakeFeed>();
  feed->samples.assign(100 * BLOCK_FRAMES, 0.1f);
  feed->period = 10ms;
  feed->hang_on_stop = c.hang_on_stop;
  feed->hang_on_abort = c.hang_on_abort;
  auto stream = started_fake(feed);

  const auto t0 = std::chrono::steady_clock::now();
  const auto out = stop_stream_bounded(std::move(stream), 300ms, 200ms);
  const auto took = std::chrono::steady_clock::now() - t0;

  EXPECT_LT(took, 10 * (300ms + 200ms));
  EXPECT_EQ(out.stopped, c.stopped);
  EXPECT_EQ(out.aborted, c.aborted);
  EXPECT_EQ(out.abandoned, c.abandoned);
  // Stopped or aborted streams are closed and deliver nothing more.
  if (!c.abandoned) {
    EXPECT_TRUE(feed->closed.load());
    const auto delivered = feed->delivered.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(feed->delivered.load(), delivered);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, BoundedStop,
                         ::testing::Values(StopCase{"Normal", false, false, true, false, false},
                                           StopCase{"HungStop", true, false, false, true, false},
                                           StopCase{"HungAbortToo", true, true, false, false,
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoundedStopErrors, StopFailureTextIsReported) {
  struct Failing : AudioInputStream {
    void start() override {}
    void stop() override { throw std::runtime_error("Internal PortAudio error"); }
    void abort() override {}
    void close() override {}
  };
  const auto out = stop_stream_bounded(std::make_unique<Failing>(), 500ms, 500ms);
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(out.error, "Internal PortAudio error");
}

// Without any input device PortAudio's own text reaches the caller. Machines that
// have a default input device cannot show this case.
TEST(PortAudioStream, NoInputDeviceGivesPortAudiosText) {
  {
    ThirdPartyInitScope third_party;
    ASSERT_EQ(Pa_Initialize(), paNoError);
  }
  const bool has_input = Pa_GetDefaultInputDevice() != paNoDevice;
  Pa_Terminate();
  if (has_input) GTEST_SKIP() << "this machine has a default input device";
  try {
    auto s = open_input_stream();
    FAIL() << "opening succeeded without an input device";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Device unavailable");
  }
}

}  // namespace
}  // namespace orvalis
