// The input stream seam and the bounded stop that never freezes the window.
#include <gtest/gtest.h>

#include <portaudio.h>

#include <cerrno>

#include "core/recording/audio_errors.h"
#include "core/recording/audio_stream.h"
#include "core/recording/third_party_init.h"
#include "core/recording/capture.h"
#include "testing/fake_stream.h"

#include <thread>

namespace orvalis {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudioHost;
using testing::FakeFeed;

std::unique_ptr<AudioInputStream> started_fake(const std::shared_ptr<FakeFeed>& feed) {
  auto s = testing::fake_stream_factory(feed)(std::make_shared<Capture>());
  s->start();
  return s;
}

struct StopCase {
  const char* name;
  bool hang_on_abort;
  bool stopped, abandoned;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class BoundedStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(BoundedStop, ReturnsWithinItsBoundAndSaysWhatHappened) {
  const StopCase& c = GetParam();
  auto feed = std::make_shared<FakeFeed>();
  feed->samples.assign(100 * BLOCK_FRAMES, 0.1f);
  feed->period = 10ms;
  feed->hang_on_abort = c.hang_on_abort;
  auto stream = started_fake(feed);

  const auto t0 = std::chrono::steady_clock::now();
  const auto out = stop_stream_bounded(std::move(stream), 300ms);
  const auto took = std::chrono::steady_clock::now() - t0;

  EXPECT_LT(took, 10 * (300ms + 200ms));
  EXPECT_EQ(out.stopped, c.stopped);
  EXPECT_EQ(out.abandoned, c.abandoned);
  if (c.abandoned) {
    EXPECT_FALSE(feed->closed.load());
    // The driver answers at last: the helper closes the stream it kept.
    feed->release_abort();
  }
  // Stopped streams are closed and deliver nothing more.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!feed->closed.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(feed->closed.load());
  const auto delivered = feed->delivered.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(feed->delivered.load(), delivered);
}

INSTANTIATE_TEST_SUITE_P(Streams, BoundedStop,
                         ::testing::Values(StopCase{"Normal", false, true, false},
                                           StopCase{"HungAbort", true, false, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(BoundedStopErrors, StopFailureTextIsReported) {
  struct Failing : AudioInputStream {
    void start() override {}
    void abort() override { throw std::runtime_error("Internal PortAudio error"); }
    void close() override {}
  };
  const auto out = stop_stream_bounded(std::make_unique<Failing>(), 2000ms);
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(out.error, "Internal PortAudio error");
}

// The fake host refuses what PortAudio forbids, so that the program's own use of
// the library is checked by every test that records.
TEST(FakeAudioHostDeathTest, RefusesTwoCallsAtOnceOnOneStream) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto feed = std::make_shared<FakeFeed>();
        feed->samples.assign(10 * BLOCK_FRAMES, 0.1f);
        feed->hang_on_abort = true;
        FakeAudioHost host(feed);
        host.initialize();
        void* user = nullptr;
        AudioHost::Handle h = host.open_default_input(&user);
        std::thread([&] { host.abort(h); }).detach();  // stays inside until released
        std::this_thread::sleep_for(200ms);
        host.close(h);
      },
      "close while another call on the same stream is still inside");
}

TEST(FakeAudioHostDeathTest, RefusesACallOnAClosedStream) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto feed = std::make_shared<FakeFeed>();
        FakeAudioHost host(feed);
        host.initialize();
        void* user = nullptr;
        AudioHost::Handle h = host.open_default_input(&user);
        host.close(h);
        host.abort(h);
      },
      "abort on a closed stream");
}

// Every open with no other stream open reads the device list afresh; while a
// stream is open (an abandoned one still in its driver) the library is left alone.
TEST(HostInputStream, ReadsTheDeviceListAgainWhenNoStreamIsOpen) {
  auto feed = std::make_shared<FakeFeed>();
  feed->samples.assign(2 * BLOCK_FRAMES, 0.1f);
  auto host = std::make_shared<FakeAudioHost>(feed, /*microphone=*/false);
  try {
    open_host_stream(*host, std::make_shared<Capture>());
    FAIL() << "opened without a microphone";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "micro indisponible (débranché ou occupé par un autre programme)");
  }
  host->plug_in_microphone();
  auto first = open_host_stream(*host, std::make_shared<Capture>());
  EXPECT_EQ(host->initialisations(), 2);
  auto second = open_host_stream(*host, std::make_shared<Capture>());  // the first one is still open
  EXPECT_EQ(host->initialisations(), 2);
  first->close();
  second->close();
  auto third = open_host_stream(*host, std::make_shared<Capture>());
  EXPECT_EQ(host->initialisations(), 3);
  third->close();
}

// Blocks reach the capture of their own stream: one opened for an earlier capture
// puts nothing into the queue of the current one, even while it records, and its
// own capture, which no longer records, drops them.
TEST(HostInputStream, BlocksOfAnEarlierCaptureNeverEnterTheQueue) {
  auto feed = std::make_shared<FakeFeed>();
  feed->samples.assign(5 * BLOCK_FRAMES, 0.2f);
  auto earlier = std::make_shared<Capture>();
  auto old_stream = testing::fake_stream_factory(feed)(earlier);
  auto current = std::make_shared<Capture>();  // the next Start
  current->is_recording.store(true);
  old_stream->start();
  ASSERT_TRUE(feed->wait_delivered(10s));
  EXPECT_TRUE(current->audio_queue.empty());
  EXPECT_TRUE(earlier->audio_queue.empty());
  current->audio_callback(feed->samples.data(), BLOCK_FRAMES);  // the current capture's own block
  EXPECT_FALSE(current->audio_queue.empty());
  current->is_recording.store(false);
  old_stream->abort();
  old_stream->close();
}

TEST(PortAudioErrors, CommonCausesInFrenchOthersKeepPortAudiosText) {
  struct Case {
    int error;
    long host_code;
    std::string host_text;
    std::string expected;
  } cases[] = {
      {paDeviceUnavailable, 0, "", "micro indisponible (débranché ou occupé par un autre programme)"},
      {paInvalidDevice, 0, "", "micro introuvable"},
      {paInvalidSampleRate, 0, "", "format audio refusé par le micro"},
      {paSampleFormatNotSupported, 0, "", "format audio refusé par le micro"},
      {paTimedOut, 0, "", "délai dépassé"},
      {paInsufficientMemory, 0, "", "mémoire insuffisante"},
      {paUnanticipatedHostError, -EBUSY, "Device or resource busy", "micro occupé par un autre programme"},
      {paUnanticipatedHostError, -ENODEV, "No such device", "micro indisponible (débranché ?)"},
      {paUnanticipatedHostError, -EACCES, "Permission denied", "accès au micro refusé"},
      {paUnanticipatedHostError, -EPIPE, "Broken pipe", "erreur du système audio : Broken pipe"},
      {paInternalError, 0, "", std::string("erreur du système audio : ") + Pa_GetErrorText(paInternalError)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(portaudio_error_fr(c.error, c.host_code, c.host_text), c.expected) << c.error << " " << c.host_code;
}

// Without any input device the caller gets the French reason, not PortAudio's
// English. Machines that have a default input device cannot show this case.
TEST(PortAudioStream, NoInputDeviceIsSaidInFrench) {
  {
    [[maybe_unused]] ThirdPartyInitScope third_party;
    ASSERT_EQ(Pa_Initialize(), paNoError);
  }
  const bool has_input = Pa_GetDefaultInputDevice() != paNoDevice;
  Pa_Terminate();
  if (has_input) GTEST_SKIP() << "this machine has a default input device";
  try {
    auto s = open_input_stream(std::make_shared<Capture>());
    FAIL() << "opening succeeded without an input device";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "micro indisponible (débranché ou occupé par un autre programme)");
  }
}

}  // namespace
}  // namespace orvalis
