#pragma once
// A fake audio host for tests and benchmarks: its streams deliver prepared samples
// in blocks of BLOCK_FRAMES on their own thread, in real time or faster, like the
// microphone would, through the program's own input stream.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/recording/audio_stream.h"

namespace orvalis::testing {

// What a fake stream delivers and how it behaves; shared with the test, which
// watches the delivery.
struct FakeFeed {
  std::vector<float> samples;           // whole blocks are delivered; a last partial block is padded with 0
  std::chrono::microseconds period{0};  // time between two blocks; 0 = as fast as possible
  std::string open_error;               // non-empty: opening fails with this text
  std::string start_error;              // non-empty: starting fails with this text
  std::string stop_error;               // non-empty: aborting the stream fails with this text
  bool hang_on_abort = false;           // abort() blocks until release_abort() (a driver that is gone)
  // Delivered by a hung abort once released, before it returns: a driver that wakes
  // up late still hands over what it had.
  std::vector<float> late_samples;

  std::atomic<std::size_t> delivered{0};  // blocks handed to the stream's callback
  std::atomic<std::size_t> late_delivered{0};
  std::atomic<int> opened{0};
  std::atomic<bool> closed{false};

  std::size_t block_count() const;
  // Waits until every block has been delivered; false on time-out.
  bool wait_delivered(std::chrono::milliseconds timeout) const;
  // Lets a hung abort go on (and deliver the late samples).
  void release_abort();
  // Waits in a hung abort until released.
  void wait_released();

 private:
  std::mutex release_mutex_;
  std::condition_variable release_cv_;
  bool released_ = false;
};

// An audio host as strict as PortAudio, whose device list can change: initialise
// and terminate pair up, and the device list is read only when the first
// initialise of a pair runs; opening needs an initialised host and a default input
// device (without one, the real host's French words for "device unavailable");
// terminating with a stream open, two calls at once on one stream, or any call on a closed stream end the test program
// with a message, as the real library's undefined behaviour would at best. Its
// streams deliver the feed's samples from their own thread through deliver_block
// with the stream's user data.
class FakeAudioHost : public AudioHost {
 public:
  explicit FakeAudioHost(std::shared_ptr<FakeFeed> feed, bool microphone = true);
  ~FakeAudioHost() override;

  // The operating system's device list changes; the host sees it only after its
  // next first initialise.
  void plug_in_microphone();
  int initialisations() const { return initialisations_.load(); }

  void initialize() override;
  void terminate() override;
  Handle open_default_input(void* user) override;
  void start(Handle stream) override;
  void abort(Handle stream) override;
  void close(Handle stream) override;

 private:
  struct Stream;
  std::shared_ptr<FakeFeed> feed_;
  std::mutex m_;
  bool microphone_plugged_;
  bool microphone_seen_ = false;
  int init_count_ = 0;
  int open_count_ = 0;
  std::atomic<int> initialisations_{0};
  std::vector<std::unique_ptr<Stream>> streams_;  // kept until the host goes
};

// Input streams on `host`, which they keep alive.
AudioStreamFactory host_stream_factory(std::shared_ptr<FakeAudioHost> host);
// The same on a new fake host with a microphone, fed by `feed`.
AudioStreamFactory fake_stream_factory(std::shared_ptr<FakeFeed> feed);

// The microphone of a tab whose consultations each open their stream with the
// factory put in place last (`use`); before any, PortAudio's. UI thread only.
class SwitchableStreams {
 public:
  void use(AudioStreamFactory factory) { *current_ = std::move(factory); }
  // The factory to build the tab with; it follows later calls of `use`.
  AudioStreamFactory factory() const;

 private:
  std::shared_ptr<AudioStreamFactory> current_ = std::make_shared<AudioStreamFactory>();
};

// Channel 0 of a WAV file as float samples; `sample_rate` receives its rate.
std::vector<float> read_wav_channel0(const std::filesystem::path& path, int* sample_rate = nullptr);

// Samples of a 16-bit WAV file as written (no scaling); rate and channel count out.
std::vector<short> read_wav_pcm16(const std::filesystem::path& path, int* sample_rate = nullptr,
                                  int* channels = nullptr, int* format = nullptr);

// Deterministic noise (no two neighbouring windows alike), amplitude within ±amp.
std::vector<float> noise_samples(std::size_t n, float amp = 0.5f, unsigned seed = 1);

}  // namespace orvalis::testing
