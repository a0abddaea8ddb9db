#include "core/speech/thread_choice.h"

#include <algorithm>
#include <cmath>

namespace orvalis {
namespace {

// Cores left free by other programs that keep `others` cores busy, a core counting
// as taken once `share` of it is.
int free_cores(int cores, double others, double share) {
  const int taken = static_cast<int>(std::floor(std::max(0.0, others) + 1.0 - share));
  return cores - std::clamp(taken, 0, cores);
}

}  // namespace

int threads_for_load(int max_threads, int cores, std::optional<double> others_busy_cores) {
  max_threads = std::max(1, max_threads);
  if (!others_busy_cores) return max_threads;
  return std::clamp(free_cores(cores, *others_busy_cores, TAKEN_CORE_SHARE), 1, max_threads);
}

ThreadChooser::ThreadChooser(int max_threads, int cores)
    : max_threads_(std::max(1, max_threads)), cores_(std::max(1, cores)), current_(max_threads_) {}

void ThreadChooser::restart(std::optional<double> others_busy_cores) {
  change_to(threads_for_load(max_threads_, cores_, others_busy_cores), false);
  up_needed_ = UP_WINDOWS;
}

void ThreadChooser::change_to(int threads, bool probing) {
  current_ = std::clamp(threads, 1, max_threads_);
  down_votes_ = 0;
  up_votes_ = 0;
  probing_ = probing;
}

int ThreadChooser::after_window(const WindowTiming& window, std::optional<double> others_busy_cores) {
  const double ratio = window.audio_seconds > 0 ? window.decode_seconds / window.audio_seconds : 0.0;
  const bool slow = ratio > SLOW_DECODE_RATIO;
  if (probing_) {
    probing_ = false;
    if (slow) {
      // The thread added last held the others back: taken back, and the next try
      // waits longer.
      up_needed_ = std::min(up_needed_ * 2, MAX_UP_WINDOWS);
      change_to(current_ - 1, false);
      return current_;
    }
  }
  if (others_busy_cores) {
    const int by_load = std::clamp(free_cores(cores_, *others_busy_cores, TAKEN_CORE_SHARE), 1, max_threads_);
    if (by_load < current_) {
      change_to(by_load, false);
      return current_;
    }
  }
  down_votes_ = slow && current_ > 1 ? down_votes_ + 1 : 0;
  if (down_votes_ >= DOWN_WINDOWS) {
    change_to(current_ - 1, false);
    return current_;
  }
  const bool room = others_busy_cores ? free_cores(cores_, *others_busy_cores, FREE_CORE_SHARE) > current_
                                      : ratio < FAST_DECODE_RATIO;
  up_votes_ = !slow && room && current_ < max_threads_ ? up_votes_ + 1 : 0;
  if (up_votes_ >= up_needed_) change_to(current_ + 1, true);
  return current_;
}

}  // namespace orvalis
