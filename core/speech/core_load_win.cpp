/*
 * Takes the Windows reading in 100 ns units: the whole machine's times from GetSystemTimes and
 * this process's from GetProcessTimes, both added into one 64-bit count each.
 */
#include "core/speech/core_load.h"

#include <windows.h>

namespace orvalis {
namespace {

std::uint64_t ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

std::optional<CoreLoad::Times> CoreLoad::read() {
  // 100 ns units; the kernel time includes the idle time.
  FILETIME idle, kernel, user, created, exited, own_kernel, own_user;
  if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &own_kernel, &own_user)) return std::nullopt;
  Times t;
  t.total = ticks(kernel) + ticks(user);
  // Kernel time already counts idle time, so idle subtracted from kernel plus user leaves the busy
  // time.
  t.busy = t.total - ticks(idle);
  t.own = ticks(own_kernel) + ticks(own_user);
  return t;
}

double CoreLoad::ticks_per_second() { return 1e7; }

}  // namespace orvalis
