#pragma once
// Microphone capture: the recording flag, the queue of 100 ms blocks filled by the
// input stream's callback, and the two meter levels.
//
// Threads: the flag is written on the UI thread only and read by the callback and
// the streaming worker; the levels are written by the callback and reset_vu() and
// read by the meter refresh; the queue has its own lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "transcript_claude_vps/speech/recogniser.h"  // SAMPLE_RATE

namespace orvalis {

inline constexpr int CHANNELS = 1;
inline constexpr const char* DTYPE = "float32";
inline constexpr int BLOCK_MS = 100;
inline constexpr int BLOCK_FRAMES = SAMPLE_RATE * BLOCK_MS / 1000;  // 1 600 frames
inline constexpr int VU_W = 360;
inline constexpr int VU_H = 12;

// One captured block: mono 32-bit float samples, full scale -1..+1.
using AudioBlock = std::vector<float>;

// Unbounded first-in first-out queue of blocks, safe for several threads. The
// consumer takes everything at once by swapping buffers, so in steady state a push
// reuses the capacity left by the previous drain and allocates nothing.
class AudioQueue {
 public:
  AudioQueue();
  void push(AudioBlock&& block);
  // Moves every queued block, in order, to the end of `out` (which is cleared first
  // and whose capacity is handed back to the queue).
  void take_all(std::vector<AudioBlock>& out);
  void clear();
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::vector<AudioBlock> blocks_;
};

extern std::atomic<bool> is_recording;
extern std::atomic<float> current_rms;
extern std::atomic<float> current_peak;
extern AudioQueue audio_queue;

// Identity of the recording the input stream feeds. Each begin_capture() (at Start,
// through reset_recording_buffers) makes a new one and empties the queue; a stream
// opened for an earlier capture can no longer put anything into the queue.
std::uint64_t begin_capture();
std::uint64_t current_capture();

// Called by the input stream on its own thread once per block, with the capture
// the stream was opened for: `input` holds `frames` × CHANNELS interleaved
// samples. Copies channel 0 into the queue and stores the block's RMS and peak;
// drops the block when not recording or when the capture is not the current one.
void audio_callback_for(std::uint64_t capture, const float* input, unsigned long frames);

// The same for the current capture. Time information and status flags (overflows
// and the like) are ignored.
void audio_callback(const float* input, unsigned long frames, const void* time_info,
                    unsigned long status_flags);

// True once the recording flag is clear and no callback is still inside its body:
// from then on nothing more can enter the queue for this recording.
bool capture_ended();

// Sets both levels to 0.
void reset_vu();

// Bar colour of a level (0..1): green below 0.6, amber below 0.85, red from there.
const char* _vu_color(double ratio);

// Width in pixels of the bar for a level: VU_W × min(level, 1) cut down to a whole
// number; 0 for a level of 0 or less.
int vu_bar_width(double level);

}  // namespace orvalis
