#pragma once
// Microphone capture: the recording flag, the queue of 100 ms blocks filled by the
// input stream's callback, and the two meter levels, one Capture per consultation.
//
// Threads: the flag is written on the UI thread only and read by the callback and
// the streaming worker; the levels are written by the callback and reset_vu() and
// read by the meter refresh; the queue has its own lock. Nothing here throws
// except std::bad_alloc.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/speech/recogniser.h"  // SAMPLE_RATE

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

// The capture of one consultation: the recording flag, the queue of blocks the
// input stream's callback fills, and the two meter levels. The consultation owns
// it; an input stream opened for it keeps it alive too (a stream left behind by a
// driver that no longer answers may deliver late), so a block always lands in the
// capture its stream was opened for, never in a later consultation's.
class Capture {
 public:
  // Written on the UI thread only (Start, Stop, closing); read by the callback
  // and the streaming worker.
  std::atomic<bool> is_recording{false};
  std::atomic<float> current_rms{0.0f};
  std::atomic<float> current_peak{0.0f};
  AudioQueue audio_queue;

  // Called by the input stream on its own thread once per block: `input` holds
  // `frames` × CHANNELS interleaved samples. Copies channel 0 into the queue and
  // stores the block's RMS and peak; drops the block when not recording. Time
  // information and status flags (overflows and the like) are ignored.
  void audio_callback(const float* input, unsigned long frames, const void* time_info = nullptr,
                      unsigned long status_flags = 0);

  // True once the recording flag is clear and no callback is still inside its
  // body: from then on nothing more can enter the queue.
  bool capture_ended() const;

  // Sets both levels to 0.
  void reset_vu();

 private:
  // Callbacks currently between their entry and their exit. Together with the flag
  // (both sequentially consistent) it tells the worker when the last block is in.
  std::atomic<int> callbacks_inside_{0};
};

// Bar colour of a level (0..1): green below 0.6, amber below 0.85, red from there.
const char* _vu_color(double ratio);

// Width in pixels of the bar for a level: VU_W × min(level, 1) cut down to a whole
// number; 0 for a level of 0 or less.
int vu_bar_width(double level);

}  // namespace orvalis
