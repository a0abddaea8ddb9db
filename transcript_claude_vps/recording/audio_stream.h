#pragma once
// The input stream behind a seam: the real one is PortAudio on the default input
// device (16 000 Hz, mono, float32, 1 600 frames per block, audio_callback); tests
// install a factory that makes fake streams.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace orvalis {

// An opened input stream that delivers its blocks to audio_callback. Every failure
// throws std::runtime_error carrying the audio library's own text.
class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
  virtual void start() = 0;
  // Stops after the pending blocks; may block (some drivers hang here).
  virtual void stop() = 0;
  // Stops at once, dropping pending blocks.
  virtual void abort() = 0;
  virtual void close() = 0;
};

using AudioStreamFactory = std::function<std::unique_ptr<AudioInputStream>()>;

// Opens (without starting) the input stream with the capture parameters.
std::unique_ptr<AudioInputStream> open_input_stream();

// Test seam: the factory used by open_input_stream(); an empty function restores
// PortAudio.
void set_audio_stream_factory_for_tests(AudioStreamFactory factory);

// How a bounded stop went.
struct StreamStopOutcome {
  bool stopped = false;    // stop and close returned within the bound
  bool aborted = false;    // stop hung; the stream was aborted instead
  bool abandoned = false;  // even the abort hung: the stream is left to its thread
  std::string error;       // message of a stop/close/abort failure, if any
};

// Stops and closes the stream without ever blocking the caller for more than
// `stop_bound` + `abort_bound`: stop and close run on a helper thread; when they
// have not returned after `stop_bound`, the stream is aborted from another helper
// thread; when that has not returned after `abort_bound` either, the stream is left
// behind (its helper threads keep it alive and close it if the driver wakes up).
StreamStopOutcome stop_stream_bounded(std::unique_ptr<AudioInputStream> stream,
                                      std::chrono::milliseconds stop_bound,
                                      std::chrono::milliseconds abort_bound);

}  // namespace orvalis
