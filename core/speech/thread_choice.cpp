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
  set(threads_for_load(max_threads_, cores_, others_busy_cores));
  loaded_ = current_ < max_threads_;
  probe_down_ = true;
  probe_wait_ = PROBE_WINDOWS;
  windows_to_probe_ = PROBE_WINDOWS;
}

void ThreadChooser::set(int threads) {
  current_ = std::clamp(threads, 1, max_threads_);
  last_throughput_ = 0;
  probe_from_ = 0;
}

// Whether no other program loads the cores, with hysteresis: loaded once a core
// is taken (TAKEN_CORE_SHARE), idle again once every core is free below
// FREE_CORE_SHARE. Without a reading: not idle.
bool ThreadChooser::idle(std::optional<double> others_busy_cores) {
  if (!others_busy_cores) return false;
  if (free_cores(cores_, *others_busy_cores, TAKEN_CORE_SHARE) < max_threads_) loaded_ = true;
  if (free_cores(cores_, *others_busy_cores, FREE_CORE_SHARE) >= max_threads_) loaded_ = false;
  return !loaded_;
}

int ThreadChooser::after_window(const WindowTiming& window, std::optional<double> others_busy_cores) {
  const bool was_loaded = loaded_;
  if (idle(others_busy_cores)) {
    // Every core, whatever the windows took; a try under way ends with the load.
    set(max_threads_);
    windows_to_probe_ = probe_wait_ = PROBE_WINDOWS;
    return current_;
  }
  if (!was_loaded && loaded_) windows_to_probe_ = 0;  // a new load: try fewer threads at once
  if (window.decode_seconds <= 0 || window.audio_seconds <= 0) return current_;
  by_throughput(window.audio_seconds / window.decode_seconds);
  return current_;
}

// One window on `current_` decoded at `throughput`: ends a running try, or starts
// one when it is time.
void ThreadChooser::by_throughput(double throughput) {
  if (probe_from_ != 0) {
    const int from = probe_from_;
    const bool won = throughput > probe_baseline_ * PROBE_MARGIN;
    probe_wait_ = won ? PROBE_WINDOWS : std::min(probe_wait_ * 2, MAX_PROBE_WINDOWS);
    windows_to_probe_ = probe_wait_;
    if (!won) {
      set(from);
      return;
    }
    probe_from_ = 0;
    last_throughput_ = throughput;
    return;  // the winner is tried further the same way next time
  }
  last_throughput_ = throughput;
  if (max_threads_ == 1 || --windows_to_probe_ > 0) return;
  const bool down = current_ == max_threads_ || (current_ > 1 && probe_down_);
  probe_down_ = !down;
  const int from = current_;
  set(down ? current_ - 1 : current_ + 1);
  probe_from_ = from;
  probe_baseline_ = throughput;
}

}  // namespace orvalis
