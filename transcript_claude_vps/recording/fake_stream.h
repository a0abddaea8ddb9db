#pragma once
// Fake input streams for tests and benchmarks: they deliver prepared samples to
// audio_callback in blocks of BLOCK_FRAMES on their own thread, in real time or
// faster, like the microphone would.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transcript_claude_vps/recording/audio_stream.h"

namespace orvalis::testing {

// What a fake stream delivers and how it behaves; shared with the test, which
// watches the delivery.
struct FakeFeed {
  std::vector<float> samples;           // whole blocks are delivered; a last partial block is padded with 0
  std::chrono::microseconds period{0};  // time between two blocks; 0 = as fast as possible
  std::string open_error;               // non-empty: opening fails with this text
  std::string start_error;              // non-empty: starting fails with this text
  std::string stop_error;               // non-empty: stop() fails with this text
  bool hang_on_stop = false;            // stop() blocks until abort() (a hung driver)
  bool hang_on_abort = false;           // abort() blocks for good (a driver that is gone)

  std::atomic<std::size_t> delivered{0};  // blocks handed to audio_callback
  std::atomic<int> opened{0};
  std::atomic<bool> closed{false};

  std::size_t block_count() const;
  // Waits until every block has been delivered; false on time-out.
  bool wait_delivered(std::chrono::milliseconds timeout) const;
};

AudioStreamFactory fake_stream_factory(std::shared_ptr<FakeFeed> feed);

// Channel 0 of a WAV file as float samples; `sample_rate` receives its rate.
std::vector<float> read_wav_channel0(const std::filesystem::path& path, int* sample_rate = nullptr);

// Samples of a 16-bit WAV file as written (no scaling); rate and channel count out.
std::vector<short> read_wav_pcm16(const std::filesystem::path& path, int* sample_rate = nullptr,
                                  int* channels = nullptr, int* format = nullptr);

// Deterministic noise (no two neighbouring windows alike), amplitude within ±amp.
std::vector<float> noise_samples(std::size_t n, float amp = 0.5f, unsigned seed = 1);

}  // namespace orvalis::testing
