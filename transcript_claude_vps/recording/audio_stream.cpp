/*
 * Opens microphone input through PortAudio, or through a factory installed by tests, and stops
 * streams without letting a stuck driver block the caller. PortAudioStream wraps one
 * default-device stream whose callback forwards each block to audio_callback, and every PortAudio
 * error becomes std::runtime_error. stop_stream_bounded hands the stream to shared ownership and
 * runs stop then close on a detached thread. When that overruns its bound, it runs abort on a
 * second detached thread, and a shared StopJob carries the flags and the first error between them.
 */
#include "transcript_claude_vps/recording/audio_stream.h"

#include <portaudio.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "transcript_claude_vps/recording/audio_errors.h"
#include "transcript_claude_vps/recording/capture.h"
#include "transcript_claude_vps/recording/third_party_init.h"

namespace orvalis {
namespace {

std::mutex g_factory_mutex;
AudioStreamFactory g_factory;

// Turns any PortAudio error code into a runtime_error carrying the text built by
// last_portaudio_error_fr.
void check(PaError err) {
  if (err != paNoError) throw std::runtime_error(last_portaudio_error_fr(err));
}

// PortAudio is initialised once for the life of the process; a failed attempt is
// retried at the next Start.
void ensure_portaudio() {
  static std::mutex m;
  static bool ready = false;
  // The mutex serialises concurrent first opens; ready is set only after Pa_Initialize succeeds,
  // so a throw leaves it false.
  std::lock_guard lock(m);
  if (ready) return;
  ThirdPartyInitScope third_party;
  check(Pa_Initialize());
  ready = true;
}

int portaudio_callback(const void* input, void* /*output*/, unsigned long frames,
                       const PaStreamCallbackTimeInfo* time_info,
                       PaStreamCallbackFlags status_flags, void* /*user*/) {
  // The cast matches the paFloat32 format the stream is opened with; returning paContinue keeps
  // the stream running after every block.
  audio_callback(static_cast<const float*>(input), frames, time_info, status_flags);
  return paContinue;
}

class PortAudioStream final : public AudioInputStream {
 public:
  PortAudioStream() {
    ensure_portaudio();
    ThirdPartyInitScope third_party;
    check(Pa_OpenDefaultStream(&stream_, CHANNELS, 0, paFloat32, SAMPLE_RATE, BLOCK_FRAMES,
                               &portaudio_callback, nullptr));
  }
  ~PortAudioStream() override {
    // Closes a stream that close() has not already released; the result is ignored here.
    if (stream_) Pa_CloseStream(stream_);
  }
  void start() override { check(Pa_StartStream(stream_)); }
  void stop() override {
    // A stream that is already stopped (after an abort) is no error.
    if (Pa_IsStreamStopped(stream_) == 1) return;
    check(Pa_StopStream(stream_));
  }
  void abort() override { check(Pa_AbortStream(stream_)); }
  void close() override {
    // stream_ is cleared before closing, so even when Pa_CloseStream throws, the destructor will
    // not close the same handle again.
    PaStream* s = stream_;
    stream_ = nullptr;
    if (s) check(Pa_CloseStream(s));
  }

 private:
  PaStream* stream_ = nullptr;
};

// State shared by the caller and both helper threads, guarded by m; error keeps only the first
// failure reported.
struct StopJob {
  std::mutex m;
  std::condition_variable cv;
  bool abort_requested = false;
  bool abort_done = false;
  bool closed = false;
  std::string error;

  void note_error(const std::string& e) {
    std::lock_guard lock(m);
    if (error.empty()) error = e;
  }
};

}  // namespace

std::unique_ptr<AudioInputStream> open_input_stream() {
  AudioStreamFactory factory;
  {
    std::lock_guard lock(g_factory_mutex);
    // The factory is copied under the lock and called outside it, so a test replacing it at the
    // same moment cannot change the function being run.
    factory = g_factory;
  }
  if (factory) return factory();
  return std::make_unique<PortAudioStream>();
}

void set_audio_stream_factory_for_tests(AudioStreamFactory factory) {
  std::lock_guard lock(g_factory_mutex);
  g_factory = std::move(factory);
}

StreamStopOutcome stop_stream_bounded(std::unique_ptr<AudioInputStream> stream,
                                      std::chrono::milliseconds stop_bound,
                                      std::chrono::milliseconds abort_bound) {
  StreamStopOutcome out;
  if (!stream) {
    out.stopped = true;
    return out;
  }
  // Shared ownership lets each detached helper keep the stream alive after this function returns,
  // including when the stream is abandoned.
  std::shared_ptr<AudioInputStream> s(std::move(stream));
  auto job = std::make_shared<StopJob>();

  std::thread([s, job] {
    try {
      s->stop();
    } catch (const std::exception& e) {
      job->note_error(e.what());
    }
    {
      // When an abort was sent meanwhile, close only after it has returned.
      std::unique_lock lock(job->m);
      // This passes at once when no abort was requested; otherwise close waits until the abort
      // call has returned.
      job->cv.wait(lock, [&] { return !job->abort_requested || job->abort_done; });
    }
    try {
      s->close();
    } catch (const std::exception& e) {
      job->note_error(e.what());
    }
    std::lock_guard lock(job->m);
    job->closed = true;
    job->cv.notify_all();
  }).detach();

  std::unique_lock lock(job->m);
  // Returns as soon as closed is set; with a stop_bound of 2000 ms, a close that finishes after
  // 300 ms returns stopped after 300 ms.
  if (job->cv.wait_for(lock, stop_bound, [&] { return job->closed; })) {
    out.stopped = true;
    out.error = job->error;
    return out;
  }
  // Set while still holding the lock that the stop thread takes before deciding whether to wait
  // for the abort.
  job->abort_requested = true;
  lock.unlock();
  std::thread([s, job] {
    try {
      s->abort();
    } catch (const std::exception& e) {
      job->note_error(e.what());
    }
    std::lock_guard l(job->m);
    job->abort_done = true;
    job->cv.notify_all();
  }).detach();
  lock.lock();
  // The wait is still on closed: the abort is meant to release the hung stop so the first helper
  // can close. If closed is not set within abort_bound, the stream is abandoned.
  if (job->cv.wait_for(lock, abort_bound, [&] { return job->closed; })) {
    out.aborted = true;
  } else {
    out.abandoned = true;
  }
  out.error = job->error;
  return out;
}

}  // namespace orvalis
