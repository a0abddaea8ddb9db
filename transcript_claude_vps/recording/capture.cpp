#include "transcript_claude_vps/recording/capture.h"

#include <algorithm>
#include <cmath>

namespace orvalis {

std::atomic<bool> is_recording{false};
std::atomic<float> current_rms{0.0f};
std::atomic<float> current_peak{0.0f};
AudioQueue audio_queue;

namespace {
// Callbacks currently between their entry and their exit. Together with the flag
// (both sequentially consistent) it tells the worker when the last block is in.
std::atomic<int> g_callbacks_inside{0};
// The current capture. Written before the recording flag is set, read after it.
std::atomic<std::uint64_t> g_capture{0};

// Room for a minute of blocks before a push has to grow the queue.
constexpr std::size_t QUEUE_RESERVE = 600;
}  // namespace

AudioQueue::AudioQueue() { blocks_.reserve(QUEUE_RESERVE); }

void AudioQueue::push(AudioBlock&& block) {
  std::lock_guard lock(mutex_);
  blocks_.push_back(std::move(block));
}

void AudioQueue::take_all(std::vector<AudioBlock>& out) {
  out.clear();
  if (out.capacity() < QUEUE_RESERVE) out.reserve(QUEUE_RESERVE);
  std::lock_guard lock(mutex_);
  blocks_.swap(out);
}

void AudioQueue::clear() {
  std::lock_guard lock(mutex_);
  blocks_.clear();
}

bool AudioQueue::empty() const {
  std::lock_guard lock(mutex_);
  return blocks_.empty();
}

std::uint64_t begin_capture() {
  const std::uint64_t id = g_capture.fetch_add(1) + 1;
  audio_queue.clear();
  return id;
}

std::uint64_t current_capture() { return g_capture.load(); }

void audio_callback_for(std::uint64_t capture, const float* input, unsigned long frames) {
  g_callbacks_inside.fetch_add(1);
  // The flag first: a flag set by a later Start comes with that Start's capture, so
  // a stream of an earlier one never passes both tests.
  if (is_recording.load() && capture == g_capture.load() && input != nullptr) {
    AudioBlock block(frames);
    double sum_sq = 0.0;
    float peak = 0.0f;
    for (unsigned long i = 0; i < frames; ++i) {
      const float s = input[i * CHANNELS];
      block[i] = s;
      sum_sq += static_cast<double>(s) * s;
      peak = std::max(peak, std::fabs(s));
    }
    audio_queue.push(std::move(block));
    current_rms.store(frames ? static_cast<float>(std::sqrt(sum_sq / frames)) : 0.0f);
    current_peak.store(peak);
    // Stop may have cleared the flag and reset the levels while this block was being
    // measured: a level stored after that must not outlive the recording.
    if (!is_recording.load()) reset_vu();
  }
  g_callbacks_inside.fetch_sub(1);
}

void audio_callback(const float* input, unsigned long frames, const void* /*time_info*/,
                    unsigned long /*status_flags*/) {
  audio_callback_for(g_capture.load(), input, frames);
}

bool capture_ended() { return !is_recording.load() && g_callbacks_inside.load() == 0; }

void reset_vu() {
  current_rms.store(0.0f);
  current_peak.store(0.0f);
}

const char* _vu_color(double ratio) {
  if (ratio < 0.6) return "#22C55E";
  if (ratio < 0.85) return "#F59E0B";
  return "#EF4444";
}

int vu_bar_width(double level) {
  const double r = std::min(level, 1.0);
  if (!(r > 0.0)) return 0;
  return static_cast<int>(std::floor(VU_W * r));
}

}  // namespace orvalis
