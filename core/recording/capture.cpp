#include "core/recording/capture.h"

#include <algorithm>
#include <cmath>

namespace orvalis {

namespace {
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

void Capture::audio_callback(const float* input, unsigned long frames, const void* /*time_info*/,
                             unsigned long /*status_flags*/) {
  callbacks_inside_.fetch_add(1);
  if (is_recording.load() && input != nullptr) {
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
  callbacks_inside_.fetch_sub(1);
}

bool Capture::capture_ended() const { return !is_recording.load() && callbacks_inside_.load() == 0; }

void Capture::reset_vu() {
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
