#pragma once
// The input stream: the default input device (16 000 Hz, mono, float32, 1 600
// frames per block) opened through an audio host, PortAudio in the program and a
// fake host in tests. Every block reaches Capture::audio_callback of the capture
// the stream was opened for, found through the stream's own user data, so that a
// block from an earlier stream never enters a later consultation.
//
// Threads: open, start and the bounded stop run on the UI thread (tests: any one
// thread at a time per stream); the host calls deliver_block on its own thread.
// Every failure throws std::runtime_error carrying the audio library's own text.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvalis {

class Capture;

// An opened input stream. Like the audio library under it, it accepts one call at a
// time, and none after close().
class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
  virtual void start() = 0;
  // Stops at once, dropping pending blocks; may block (some drivers hang here).
  virtual void abort() = 0;
  virtual void close() = 0;
};

// The audio library's calls the input stream needs, one object per library. The
// library's rules hold: initialize and terminate pair up (a second initialize
// without terminate keeps the device list it had), terminate only with no stream
// open, one call at a time on a stream, nothing on a stream after close. The host
// hands every block to deliver_block with the `user` given at open.
class AudioHost {
 public:
  using Handle = void*;
  virtual ~AudioHost() = default;
  virtual void initialize() = 0;
  virtual void terminate() = 0;
  // Opens (without starting) the default input device with the capture parameters.
  virtual Handle open_default_input(void* user) = 0;
  virtual void start(Handle stream) = 0;
  virtual void abort(Handle stream) = 0;
  virtual void close(Handle stream) = 0;

 private:
  friend class HostInputStream;
  // Kept by the input stream: whether the library is initialised and how many of
  // its streams are open. The device list is read again (terminate, initialize)
  // before an open whenever no stream is open.
  std::mutex state_mutex_;
  bool initialised_ = false;
  int open_streams_ = 0;
};

// PortAudio, for the life of the process.
AudioHost& portaudio_host();

// Called by a host on its own thread once per block, with the user data of the
// stream: `input` holds `frames` mono samples.
void deliver_block(void* user, const float* input, unsigned long frames);

// Opens (without starting) an input stream on `host` for `capture`, which the
// stream keeps alive as long as it lives.
std::unique_ptr<AudioInputStream> open_host_stream(AudioHost& host, std::shared_ptr<Capture> capture);

using AudioStreamFactory =
    std::function<std::unique_ptr<AudioInputStream>(std::shared_ptr<Capture> capture)>;

// Opens (without starting) a PortAudio input stream for `capture`.
std::unique_ptr<AudioInputStream> open_input_stream(std::shared_ptr<Capture> capture);
// PortAudio's factory (what a consultation uses when given none).
AudioStreamFactory default_audio_stream_factory();

// How a bounded stop went.
struct StreamStopOutcome {
  bool stopped = false;    // abort and close returned within the bound
  bool abandoned = false;  // the driver did not answer: the stream is left to its helper
  std::string error;       // message of an abort/close failure, if any
};

// Aborts and closes the stream on one helper thread, one call after the other, and
// waits for them at most `bound`. Blocks the stream still delivers go to its own
// capture, which no longer records. When the bound passes, the stream is left
// behind: its helper keeps it alive and closes it if the driver ever answers. That
// helper is the one thread of the program nobody waits for: a driver that never
// returns cannot be waited for.
StreamStopOutcome stop_stream_bounded(std::unique_ptr<AudioInputStream> stream,
                                      std::chrono::milliseconds bound);

}  // namespace orvalis
