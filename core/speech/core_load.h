#pragma once
// How many cores other programs keep busy: the machine's busy time less this
// process's own, between two readings. Read from /proc/stat on Linux and from
// GetSystemTimes on Windows; elsewhere the system is not asked and the reading is
// empty (the thread choice then goes by decode times alone).
//
// Threads: one CoreLoad belongs to one caller at a time. Nothing here throws.
#include <cstdint>
#include <optional>

namespace orvalis {

class CoreLoad {
 public:
  // Cores other programs kept busy on average since the previous call (0 to the
  // number of cores); empty on the first call, where the system does not say, and
  // when too little time has passed to tell.
  std::optional<double> others_busy_cores();

 private:
  struct Times {
    std::uint64_t busy = 0;   // every core, in the system's ticks
    std::uint64_t total = 0;  // every core, idle included
    std::uint64_t own = 0;    // this process, in the same ticks
  };
  // The platform's part (core_load_posix.cpp, core_load_win.cpp): one reading, and
  // the system's ticks in a second.
  static std::optional<Times> read();
  static double ticks_per_second();
  std::optional<Times> last_;
};

// Cores the machine has (at least 1).
int machine_cores();

}  // namespace orvalis
