#pragma once
// How many CPU threads a decode gets, from what the machine gives: the time the
// last live windows took against the length of their audio and, where the system
// says it, how many cores other programs keep busy. Whisper's threads meet after
// every operation of the model, so one thread sharing a core with another program
// holds back all the others: on a busy machine fewer threads decode faster.
//
// Pure decision logic, no clock and no system call (core_load.h measures the
// load). Threads: one ThreadChooser belongs to one caller at a time (the
// recogniser's live decodes, under their lock). Nothing here throws.
#include <optional>

namespace orvalis {

// One decoded window: how long its decode took, and the length of its audio.
struct WindowTiming {
  double decode_seconds = 0;
  double audio_seconds = 0;
};

// A window is slow when its decode took more than this share of its audio's
// length: windows come every 4 s of a 5 s window, so past 0.8 the text falls
// behind; from 0.6 on there is no margin left for the next one.
inline constexpr double SLOW_DECODE_RATIO = 0.6;
// Without a reading of the load, a window this fast (share of its audio) says a
// core is free for one more thread.
inline constexpr double FAST_DECODE_RATIO = 0.3;
// A core counts as taken by other programs once they keep this much of it busy,
// and as free again only below FREE_CORE_SHARE: between the two nothing changes.
inline constexpr double TAKEN_CORE_SHARE = 0.6;
inline constexpr double FREE_CORE_SHARE = 0.4;
// Slow windows in a row before one thread less (a reading of the load that leaves
// fewer free cores than threads acts at once).
inline constexpr int DOWN_WINDOWS = 2;
// Windows in a row that leave room for one thread more before it is added.
inline constexpr int UP_WINDOWS = 3;
// An added thread that made the next window slow is taken back at once, and the
// next addition waits twice as long, up to this many windows.
inline constexpr int MAX_UP_WINDOWS = 24;

// Threads for a decode that has no window behind it (the first window of a
// recording, a whole file): one per core that other programs leave free (at least
// one, at most `max_threads`); every one of them without a reading of the load.
int threads_for_load(int max_threads, int cores, std::optional<double> others_busy_cores);

class ThreadChooser {
 public:
  // Threads between 1 and `max_threads` on a machine of `cores` cores; starts
  // with `max_threads`.
  ThreadChooser(int max_threads, int cores);

  // The count for the next decode.
  int threads() const { return current_; }

  // A new start (a recording begins): the count from the load alone, the votes
  // forgotten.
  void restart(std::optional<double> others_busy_cores);

  // After each decoded window, with the cores other programs kept busy meanwhile
  // (nullopt where the system does not say). Returns the count for the next one.
  int after_window(const WindowTiming& window, std::optional<double> others_busy_cores);

 private:
  void change_to(int threads, bool probing);

  int max_threads_;
  int cores_;
  int current_;
  int down_votes_ = 0;
  int up_votes_ = 0;
  int up_needed_ = UP_WINDOWS;
  bool probing_ = false;  // the last change added a thread, not yet proven by a window
};

}  // namespace orvalis
