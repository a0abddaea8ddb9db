/*
 * Test doubles for audio input. FakeInputStream plays a FakeFeed's samples into audio_callback
 * block by block on its own thread, and the feed's fields script failures and hangs in open,
 * start, stop and abort. The feed is shared between the test and every stream the factory makes,
 * so the opened, delivered and closed counters stay visible to the test. Helpers read WAV files
 * back through the sound-file library and make seeded noise.
 */
#include "transcript_claude_vps/recording/fake_stream.h"

#include <random>
#include <stdexcept>
#include <thread>

#include "transcript_claude_vps/cases/sound_file.h"
#include "transcript_claude_vps/recording/capture.h"

namespace orvalis::testing {

std::size_t FakeFeed::block_count() const {
  // Rounds up: 3200 samples give 2 blocks and 3201 give 3, and run() pads the last block with
  // zeros.
  return (samples.size() + BLOCK_FRAMES - 1) / BLOCK_FRAMES;
}

bool FakeFeed::wait_delivered(std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Polls every 2 ms and returns false once the deadline passes with blocks still undelivered; a
  // feed with no samples returns true at once.
  while (delivered.load() < block_count()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

namespace {

class FakeInputStream final : public AudioInputStream {
 public:
  explicit FakeInputStream(std::shared_ptr<FakeFeed> feed) : feed_(std::move(feed)) {
    // Throws before opened is counted, so opened counts only streams that were actually
    // constructed.
    if (!feed_->open_error.empty()) throw std::runtime_error(feed_->open_error);
    feed_->opened.fetch_add(1);
  }
  ~FakeInputStream() override { halt(); }

  void start() override {
    if (!feed_->start_error.empty()) throw std::runtime_error(feed_->start_error);
    thread_ = std::thread([this] { run(); });
  }
  void stop() override {
    // With hang_on_stop, stop blocks until abort() sets aborted_, as a driver that hangs in stop
    // until it is aborted.
    if (feed_->hang_on_stop) {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return aborted_; });
    }
    halt();
    if (!feed_->stop_error.empty()) throw std::runtime_error(feed_->stop_error);
  }
  void abort() override {
    if (feed_->hang_on_abort) {
      // A driver stuck in abort delivers nothing more either: the feeding thread
      // ends and is joined, so only this call is left hanging.
      halt();
      // This call never returns, so a stop_stream_bounded run on this stream ends abandoned: the
      // stop thread is still waiting for aborted_.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    {
      std::lock_guard lock(m_);
      aborted_ = true;
    }
    cv_.notify_all();
    halt();
  }
  void close() override {
    halt();
    feed_->closed.store(true);
  }

 private:
  void run() {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<float> block(BLOCK_FRAMES);
    const std::size_t n = feed_->block_count();
    for (std::size_t k = 0; k < n; ++k) {
      // With a period, block k is delivered at t0 + period × (k+1): a 100 ms period puts the third
      // block at 300 ms, and halting ends the wait early. Without a period, blocks go out back to
      // back, and only the atomic flag is checked.
      if (feed_->period.count() > 0) {
        std::unique_lock lock(m_);
        if (cv_.wait_until(lock, t0 + feed_->period * static_cast<long>(k + 1),
                           [&] { return halting_; }))
          return;
      } else if (halting_flag_.load()) {
        return;
      }
      const std::size_t begin = k * BLOCK_FRAMES;
      for (std::size_t i = 0; i < BLOCK_FRAMES; ++i) {
        block[i] = begin + i < feed_->samples.size() ? feed_->samples[begin + i] : 0.0f;
      }
      // Goes through audio_callback, so the recording flag and the current capture filter the
      // block just as they do for the real stream.
      audio_callback(block.data(), BLOCK_FRAMES, nullptr, 0);
      feed_->delivered.fetch_add(1);
    }
  }

  // join_m_ makes concurrent callers join one at a time; once the thread is joined it is no longer
  // joinable, so later calls only set the flags again.
  void halt() {
    {
      std::lock_guard lock(m_);
      halting_ = true;
    }
    halting_flag_.store(true);
    cv_.notify_all();
    std::lock_guard lock(join_m_);
    if (thread_.joinable()) thread_.join();
  }

  std::shared_ptr<FakeFeed> feed_;
  std::thread thread_;
  std::mutex m_;
  std::mutex join_m_;
  std::condition_variable cv_;
  bool halting_ = false;
  bool aborted_ = false;
  std::atomic<bool> halting_flag_{false};
};

}  // namespace

AudioStreamFactory fake_stream_factory(std::shared_ptr<FakeFeed> feed) {
  return [feed]() -> std::unique_ptr<AudioInputStream> {
    return std::make_unique<FakeInputStream>(feed);
  };
}

std::vector<float> read_wav_channel0(const std::filesystem::path& path, int* sample_rate) {
  SF_INFO info{};
  SNDFILE* f = open_sound_file(path, SFM_READ, &info);
  if (!f) throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
  // Reads every interleaved frame, then keeps each info.channels-th value, starting at the first
  // sample, which is channel 0.
  std::vector<float> all(static_cast<std::size_t>(info.frames) * info.channels);
  sf_readf_float(f, all.data(), info.frames);
  sf_close(f);
  std::vector<float> out(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = all[i * info.channels];
  if (sample_rate) *sample_rate = info.samplerate;
  return out;
}

std::vector<short> read_wav_pcm16(const std::filesystem::path& path, int* sample_rate,
                                  int* channels, int* format) {
  SF_INFO info{};
  SNDFILE* f = open_sound_file(path, SFM_READ, &info);
  if (!f) throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
  // Returns the interleaved samples of all channels as they come from the library.
  std::vector<short> all(static_cast<std::size_t>(info.frames) * info.channels);
  sf_readf_short(f, all.data(), info.frames);
  sf_close(f);
  if (sample_rate) *sample_rate = info.samplerate;
  if (channels) *channels = info.channels;
  if (format) *format = info.format;
  return all;
}

std::vector<float> noise_samples(std::size_t n, float amp, unsigned seed) {
  // The same seed gives the same samples, drawn uniformly between -amp and amp.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amp, amp);
  std::vector<float> out(n);
  for (auto& s : out) s = d(rng);
  return out;
}

}  // namespace orvalis::testing
