/*
 * Turns two successive platform readings into the cores other programs kept busy: the machine's
 * busy ticks between them less this process's own, spread over the core count.
 */
#include "core/speech/core_load.h"

#include <algorithm>
#include <thread>

namespace orvalis {

int machine_cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

std::optional<double> CoreLoad::others_busy_cores() {
  const std::optional<Times> now = read();
  const std::optional<Times> before = last_;
  last_ = now;
  if (!now || !before || now->total <= before->total) return std::nullopt;
  const double total = static_cast<double>(now->total - before->total);
  const double busy = static_cast<double>(now->busy >= before->busy ? now->busy - before->busy : 0);
  const double own = static_cast<double>(now->own >= before->own ? now->own - before->own : 0);
  // A few ticks say nothing: 50 ms or more per core.
  const int cores = machine_cores();
  const double min_ticks = 0.05 * ticks_per_second() * cores;
  if (total < min_ticks) return std::nullopt;
  // With 4 cores, 400 total ticks, 200 busy and 40 own give (200 - 40) / 400 * 4 = 1.6 cores; the
  // clamp keeps the result within 0..cores.
  return std::clamp((busy - own) / total * cores, 0.0, static_cast<double>(cores));
}

}  // namespace orvalis
