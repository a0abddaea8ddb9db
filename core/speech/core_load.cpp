#include "core/speech/core_load.h"

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sys/times.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace orvalis {
namespace {

#ifdef _WIN32
std::uint64_t ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}
#endif

}  // namespace

int machine_cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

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
#elif defined(_WIN32)
  // 100 ns units; the kernel time includes the idle time.
  FILETIME idle, kernel, user, created, exited, own_kernel, own_user;
  if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &own_kernel, &own_user)) return std::nullopt;
  Times t;
  t.total = ticks(kernel) + ticks(user);
  t.busy = t.total - ticks(idle);
  t.own = ticks(own_kernel) + ticks(own_user);
  return t;
#else
  return std::nullopt;
#endif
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
#ifdef __linux__
  const double min_ticks = 0.05 * static_cast<double>(sysconf(_SC_CLK_TCK)) * cores;
#else
  const double min_ticks = 0.05 * 1e7 * cores;
#endif
  if (total < min_ticks) return std::nullopt;
  return std::clamp((busy - own) / total * cores, 0.0, static_cast<double>(cores));
}

}  // namespace orvalis
