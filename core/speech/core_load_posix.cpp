#include "core/speech/core_load.h"

#include <unistd.h>

#ifdef __linux__
#include <sys/times.h>

#include <fstream>
#include <sstream>
#include <string>
#endif

namespace orvalis {

std::optional<CoreLoad::Times> CoreLoad::read() {
#ifdef __linux__
  // First line: "cpu  user nice system idle iowait irq softirq steal ..." in clock
  // ticks, added over every core; times() counts this process in the same ticks.
  std::ifstream stat("/proc/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind("cpu ", 0) != 0) return std::nullopt;
  std::istringstream fields(line.substr(4));
  std::uint64_t v[8] = {};
  for (auto& x : v) {
    if (!(fields >> x)) x = 0;
  }
  struct tms own{};
  if (times(&own) == static_cast<clock_t>(-1)) return std::nullopt;
  Times t;
  const std::uint64_t idle = v[3] + v[4];
  t.total = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
  t.busy = t.total - idle;
  t.own = static_cast<std::uint64_t>(own.tms_utime + own.tms_stime);
  return t;
#else
  return std::nullopt;
#endif
}

double CoreLoad::ticks_per_second() { return static_cast<double>(sysconf(_SC_CLK_TCK)); }

}  // namespace orvalis
