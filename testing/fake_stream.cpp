/*
 * Implements the fake audio host and its helpers. Each opened Stream runs its own thread that cuts
 * the feed's samples into blocks of BLOCK_FRAMES and hands them to deliver_block, paced by the
 * feed's period, while FakeFeed's counters let the test watch progress. Host-wide calls
 * (initialize, terminate, open) are checked under the host mutex and per-stream calls through
 * Stream::Call; breaking a rule ends the program through misuse. Streams reach the program through
 * host_stream_factory, which wraps each one so the host outlives it, and SwitchableStreams lets a
 * test change factories after the tab is built.
 */
#include "testing/fake_stream.h"

#include <portaudio.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/base/sound_file.h"
#include "core/recording/audio_errors.h"
#include "core/recording/capture.h"

namespace orvalis::testing {

// Rounds up to whole blocks: with BLOCK_FRAMES = 1024, 2049 samples give (2049 + 1023) / 1024 = 3
// blocks; an empty feed gives 0.
std::size_t FakeFeed::block_count() const {
  return (samples.size() + BLOCK_FRAMES - 1) / BLOCK_FRAMES;
}

// Polls every 2 ms because delivered is a bare atomic with nothing to wait on; with an empty feed
// the loop is skipped and the result is true at once.
bool FakeFeed::wait_delivered(std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (delivered.load() < block_count()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void FakeFeed::release_abort() {
  // released_ is never reset, so once released every later hung abort passes straight through.
  std::lock_guard lock(release_mutex_);
  released_ = true;
  release_cv_.notify_all();
}

void FakeFeed::wait_released() {
  std::unique_lock lock(release_mutex_);
  release_cv_.wait(lock, [&] { return released_; });
}

namespace {

[[noreturn]] void misuse(const std::string& what) {
  std::fprintf(stderr, "FakeAudioHost: forbidden use of the audio library: %s\n", what.c_str());
  // Flushed before abort() so the message is not lost with the process.
  std::fflush(stderr);
  std::abort();
}

// The blocks of `samples`, the last one padded with 0.
std::size_t blocks_in(const std::vector<float>& samples) {
  return (samples.size() + BLOCK_FRAMES - 1) / BLOCK_FRAMES;
}
// `block` must already hold BLOCK_FRAMES floats; frames past the end of `samples` are written as
// 0.
void fill_block(const std::vector<float>& samples, std::size_t k, std::vector<float>& block) {
  const std::size_t begin = k * BLOCK_FRAMES;
  for (std::size_t i = 0; i < BLOCK_FRAMES; ++i) {
    block[i] = begin + i < samples.size() ? samples[begin + i] : 0.0f;
  }
}

}  // namespace

// halting is guarded by m and read by run's wait; inside counts the library calls currently
// running on this stream; closed is set by close and refuses every later call.
struct FakeAudioHost::Stream {
  std::shared_ptr<FakeFeed> feed;
  void* user = nullptr;
  std::thread thread;
  std::mutex m;
  std::condition_variable cv;
  bool halting = false;
  std::atomic<int> inside{0};
  std::atomic<bool> closed{false};

  // One library call on this stream: refused when another one is still inside or
  // when the stream is closed.
  class Call {
   public:
    Call(Stream& s, const char* name) : s_(s) {
      if (s_.closed.load()) misuse(std::string(name) + " on a closed stream");
      // fetch_add returns the count before this call, so any nonzero value means another thread is
      // already inside. The closed check comes first, so a call on a closed stream is reported as
      // such.
      if (s_.inside.fetch_add(1) != 0) {
        misuse(std::string(name) + " while another call on the same stream is still inside");
      }
    }
    ~Call() { s_.inside.fetch_sub(1); }

   private:
    Stream& s_;
  };

  void run() {
    // Block k is due at t0 + period × (k + 1), measured from the start so a slow callback does not
    // push later blocks back: with a 10 ms period the third block (k = 2) is due 30 ms after
    // start. wait_until returns true only when halting was set, and the thread then stops without
    // delivering. With period 0 it only checks halting before each block.
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<float> block(BLOCK_FRAMES);
    const std::size_t n = blocks_in(feed->samples);
    for (std::size_t k = 0; k < n; ++k) {
      {
        std::unique_lock lock(m);
        if (feed->period.count() > 0) {
          if (cv.wait_until(lock, t0 + feed->period * static_cast<long>(k + 1),
                            [&] { return halting; }))
            return;
        } else if (halting) {
          return;
        }
      }
      // Filled and delivered outside the lock, so halt() can set the flag while a callback runs;
      // delivered is counted only after the callback returns.
      fill_block(feed->samples, k, block);
      deliver_block(user, block.data(), BLOCK_FRAMES);
      feed->delivered.fetch_add(1);
    }
  }

  // Setting the flag under the lock means run() cannot check it and then sleep past the
  // notification. The join waits for a block being delivered to finish; a second halt finds the
  // thread no longer joinable and returns.
  void halt() {
    {
      std::lock_guard lock(m);
      halting = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }
};

FakeAudioHost::FakeAudioHost(std::shared_ptr<FakeFeed> feed, bool microphone)
    : feed_(std::move(feed)), microphone_plugged_(microphone) {}

FakeAudioHost::~FakeAudioHost() {
  // Every stream thread is joined before streams_ is destroyed, so no thread runs on a Stream that
  // is gone.
  for (auto& s : streams_) s->halt();
}

void FakeAudioHost::plug_in_microphone() {
  std::lock_guard lock(m_);
  microphone_plugged_ = true;
}

void FakeAudioHost::initialize() {
  std::lock_guard lock(m_);
  // Only the first initialize of a pair takes the device snapshot and counts in initialisations_;
  // nested calls only raise init_count_.
  if (init_count_++ == 0) {
    microphone_seen_ = microphone_plugged_;
    initialisations_.fetch_add(1);
  }
}

void FakeAudioHost::terminate() {
  std::lock_guard lock(m_);
  if (init_count_ == 0) misuse("terminate without initialize");
  if (open_count_ > 0) misuse("terminate with a stream still open");
  --init_count_;
}

AudioHost::Handle FakeAudioHost::open_default_input(void* user) {
  std::lock_guard lock(m_);
  // Checks run in this order: initialised host, then a device seen at initialise, then the feed's
  // open_error.
  if (init_count_ == 0) misuse("open before initialize");
  // PortAudio's answer without a device, in the words the real host gives it.
  if (!microphone_seen_) throw std::runtime_error(portaudio_error_fr(paDeviceUnavailable, 0, ""));
  if (!feed_->open_error.empty()) throw std::runtime_error(feed_->open_error);
  auto s = std::make_unique<Stream>();
  s->feed = feed_;
  s->user = user;
  // Streams stay in streams_ after close, so a handle keeps pointing at live memory until the host
  // goes.
  streams_.push_back(std::move(s));
  ++open_count_;
  feed_->opened.fetch_add(1);
  return streams_.back().get();
}

void FakeAudioHost::start(Handle h) {
  auto& s = *static_cast<Stream*>(h);
  Stream::Call call(s, "start");
  // An error thrown here leaves no thread running.
  if (!feed_->start_error.empty()) throw std::runtime_error(feed_->start_error);
  // Capturing the Stream by reference is sound because the host owns it until its own destructor
  // has joined the thread.
  s.thread = std::thread([&s] { s.run(); });
}

void FakeAudioHost::abort(Handle h) {
  auto& s = *static_cast<Stream*>(h);
  Stream::Call call(s, "abort");
  // The regular thread is stopped and joined first; the late samples are then delivered from the
  // calling thread while this Call is still held, and stop_error is thrown only after them.
  s.halt();
  if (feed_->hang_on_abort) {
    feed_->wait_released();
    std::vector<float> block(BLOCK_FRAMES);
    for (std::size_t k = 0; k < blocks_in(feed_->late_samples); ++k) {
      fill_block(feed_->late_samples, k, block);
      deliver_block(s.user, block.data(), BLOCK_FRAMES);
      feed_->late_delivered.fetch_add(1);
    }
  }
  if (!feed_->stop_error.empty()) throw std::runtime_error(feed_->stop_error);
}

void FakeAudioHost::close(Handle h) {
  auto& s = *static_cast<Stream*>(h);
  {
    // closed is set while this Call is held, and the Call ends before m_ is taken, so the two
    // locks are never held together.
    Stream::Call call(s, "close");
    s.halt();
    s.closed.store(true);
  }
  std::lock_guard lock(m_);
  --open_count_;
  feed_->closed.store(true);
}

namespace {
// A stream of a fake host that keeps the host alive as long as itself.
class HostKeeper final : public AudioInputStream {
 public:
  HostKeeper(std::shared_ptr<FakeAudioHost> host, std::unique_ptr<AudioInputStream> stream)
      : host_(std::move(host)), stream_(std::move(stream)) {}
  void start() override { stream_->start(); }
  void abort() override { stream_->abort(); }
  void close() override { stream_->close(); }

 private:
  // Members are destroyed in reverse order, so stream_ goes before host_.
  std::shared_ptr<FakeAudioHost> host_;  // destroyed after the stream
  std::unique_ptr<AudioInputStream> stream_;
};
}  // namespace

AudioStreamFactory host_stream_factory(std::shared_ptr<FakeAudioHost> host) {
  // The lambda holds a copy of the shared pointer, so the host lives as long as the factory or any
  // stream it made.
  return [host](std::shared_ptr<Capture> capture) -> std::unique_ptr<AudioInputStream> {
    return std::make_unique<HostKeeper>(host, open_host_stream(*host, std::move(capture)));
  };
}

AudioStreamFactory fake_stream_factory(std::shared_ptr<FakeFeed> feed) {
  return host_stream_factory(std::make_shared<FakeAudioHost>(std::move(feed)));
}

AudioStreamFactory SwitchableStreams::factory() const {
  // Captures the shared slot, not its content, so each open sees the factory last passed to use;
  // an empty slot falls back to PortAudio's factory at each open.
  return [current = current_](std::shared_ptr<Capture> capture) {
    const AudioStreamFactory open = *current ? *current : default_audio_stream_factory();
    return open(std::move(capture));
  };
}

std::vector<float> read_wav_channel0(const std::filesystem::path& path, int* sample_rate) {
  SF_INFO info{};
  SNDFILE* f = open_sound_file(path, SFM_READ, &info);
  if (!f) throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
  // Frames are interleaved: channel 0 of frame i sits at index i × channels.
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
  // Returned still interleaved, frames × channels values.
  std::vector<short> all(static_cast<std::size_t>(info.frames) * info.channels);
  sf_readf_short(f, all.data(), info.frames);
  sf_close(f);
  if (sample_rate) *sample_rate = info.samplerate;
  if (channels) *channels = info.channels;
  if (format) *format = info.format;
  return all;
}

std::vector<float> noise_samples(std::size_t n, float amp, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amp, amp);
  std::vector<float> out(n);
  for (auto& s : out) s = d(rng);
  return out;
}

}  // namespace orvalis::testing
