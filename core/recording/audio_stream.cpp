#include "core/recording/audio_stream.h"

#include <portaudio.h>

#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "core/recording/audio_errors.h"
#include "core/recording/capture.h"
#include "core/recording/third_party_init.h"

namespace orvalis {
namespace {

void check(PaError err) {
  if (err != paNoError) throw std::runtime_error(last_portaudio_error_fr(err));
}

int portaudio_callback(const void* input, void* /*output*/, unsigned long frames,
                       const PaStreamCallbackTimeInfo* /*time_info*/,
                       PaStreamCallbackFlags /*status_flags*/, void* user) {
  deliver_block(user, static_cast<const float*>(input), frames);
  return paContinue;
}

class PortAudioHost final : public AudioHost {
 public:
  void initialize() override {
    [[maybe_unused]] ThirdPartyInitScope third_party;
    check(Pa_Initialize());
  }
  void terminate() override { check(Pa_Terminate()); }
  Handle open_default_input(void* user) override {
    [[maybe_unused]] ThirdPartyInitScope third_party;
    PaStream* stream = nullptr;
    check(Pa_OpenDefaultStream(&stream, CHANNELS, 0, paFloat32, SAMPLE_RATE, BLOCK_FRAMES,
                               &portaudio_callback, user));
    return stream;
  }
  void start(Handle s) override { check(Pa_StartStream(s)); }
  void abort(Handle s) override { check(Pa_AbortStream(s)); }
  void close(Handle s) override { check(Pa_CloseStream(s)); }
};

}  // namespace

// One stream of a host. Its own address is the stream's user data: the host's
// blocks find through it the capture they belong to.
class HostInputStream final : public AudioInputStream {
 public:
  HostInputStream(AudioHost& host, std::shared_ptr<Capture> capture)
      : host_(host), capture_(std::move(capture)) {
    std::lock_guard lock(host_.state_mutex_);
    if (host_.initialised_ && host_.open_streams_ == 0) {
      // No stream open: the library starts afresh, and so finds a microphone
      // plugged in since (or one that failed to open last time).
      host_.initialised_ = false;
      try {
        host_.terminate();
      } catch (const std::exception&) {
        // Initialised again below all the same.
      }
    }
    if (!host_.initialised_) {
      host_.initialize();
      host_.initialised_ = true;
    }
    handle_ = host_.open_default_input(this);
    ++host_.open_streams_;
  }
  ~HostInputStream() override {
    try {
      close();
    } catch (const std::exception&) {
    }
  }
  void start() override { host_.start(handle_); }
  void abort() override { host_.abort(handle_); }
  void close() override {
    AudioHost::Handle h = handle_;
    if (!h) return;
    handle_ = nullptr;
    struct Release {
      AudioHost& host;
      ~Release() {
        std::lock_guard lock(host.state_mutex_);
        --host.open_streams_;
      }
    } release{host_};
    host_.close(h);
  }
  // Where the driver's blocks go.
  Capture& receiver() const { return *capture_; }

 private:
  AudioHost& host_;
  const std::shared_ptr<Capture> capture_;
  AudioHost::Handle handle_ = nullptr;
};

AudioHost& portaudio_host() {
  static PortAudioHost host;
  return host;
}

void deliver_block(void* user, const float* input, unsigned long frames) {
  const auto* stream = static_cast<const HostInputStream*>(user);
  stream->receiver().audio_callback(input, frames);
}

std::unique_ptr<AudioInputStream> open_host_stream(AudioHost& host, std::shared_ptr<Capture> capture) {
  return std::make_unique<HostInputStream>(host, std::move(capture));
}

AudioStreamFactory default_audio_stream_factory() {
  return [](std::shared_ptr<Capture> capture) {
    return open_host_stream(portaudio_host(), std::move(capture));
  };
}

std::unique_ptr<AudioInputStream> open_input_stream(std::shared_ptr<Capture> capture) {
  return default_audio_stream_factory()(std::move(capture));
}

namespace {
struct StopJob {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::string error;
};
}  // namespace

StreamStopOutcome stop_stream_bounded(std::unique_ptr<AudioInputStream> stream,
                                      std::chrono::milliseconds bound) {
  StreamStopOutcome out;
  if (!stream) {
    out.stopped = true;
    return out;
  }
  std::shared_ptr<AudioInputStream> s(std::move(stream));
  auto job = std::make_shared<StopJob>();
  // Abort, not stop: the capture no longer records, so the blocks a stop would
  // still deliver are dropped anyway. Both calls on this one thread, one after the
  // other, as the library requires. Left running when the driver does not answer
  // (see the header).
  std::thread([s, job] {
    std::string error;
    try {
      s->abort();
    } catch (const std::exception& e) {
      error = e.what();
    }
    try {
      s->close();
    } catch (const std::exception& e) {
      if (error.empty()) error = e.what();
    }
    std::lock_guard lock(job->m);
    job->error = error;
    job->done = true;
    job->cv.notify_all();
  }).detach();

  std::unique_lock lock(job->m);
  if (job->cv.wait_for(lock, bound, [&] { return job->done; })) {
    out.stopped = true;
    out.error = job->error;
  } else {
    out.abandoned = true;
  }
  return out;
}

}  // namespace orvalis
