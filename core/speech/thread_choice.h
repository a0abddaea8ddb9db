#pragma once
// How many CPU threads a decode gets, from what the machine gives: how fast the
// last live windows were decoded at each thread count and, where the system says
// it, how many cores other programs keep busy. Whisper's threads meet after every
// operation of the model, so one thread sharing a core with another program holds
// back all the others: on a busy machine fewer threads may decode faster, and
// only a measurement tells.
//
// The rule: on a machine whose cores no other program loads, every core decodes,
// however slow the windows are (a slow processor is not made faster by idling one
// of its cores). Where other programs do load the cores, or the system does not
// say, the count is chosen by measured throughput (seconds of speech decoded per
// second of wall time): from time to time one window is decoded on a neighbouring
// count, and the count that decoded faster is kept.
//
// Pure decision logic, no clock and no system call (core_load.h measures the
// load). Threads: one ThreadChooser belongs to one caller at a time (the
// recogniser's live decodes, under their lock). Nothing here throws.
#include <optional>

namespace orvalis {

// One decoded window: how long its decode took, and how much speech it decoded
// (the audio the decoder was given, after the voice filter).
struct WindowTiming {
  double decode_seconds = 0;
  double audio_seconds = 0;
};

// A core counts as taken by other programs once they keep this much of it busy,
// and as free again only below FREE_CORE_SHARE: between the two nothing changes.
inline constexpr double TAKEN_CORE_SHARE = 0.6;
inline constexpr double FREE_CORE_SHARE = 0.4;
// On a loaded machine (or one that does not say its load), windows between two
// tries of a neighbouring count; a try that lost doubles the wait, up to
// MAX_PROBE_WINDOWS; a try that won brings it back to PROBE_WINDOWS.
inline constexpr int PROBE_WINDOWS = 4;
inline constexpr int MAX_PROBE_WINDOWS = 32;
// A neighbouring count is kept only when it decoded this much faster than the
// count before it: windows differ in what they hold, and a change costs a window.
inline constexpr double PROBE_MARGIN = 1.05;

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

  // A new start (a recording begins): the count from the load alone, the
  // measurements of the recording before forgotten.
  void restart(std::optional<double> others_busy_cores);

  // After each decoded window, with the cores other programs kept busy meanwhile
  // (nullopt where the system does not say). Returns the count for the next one.
  int after_window(const WindowTiming& window, std::optional<double> others_busy_cores);

 private:
  bool idle(std::optional<double> others_busy_cores);
  void by_throughput(double throughput);
  void set(int threads);

  int max_threads_;
  int cores_;
  int current_;
  bool loaded_ = false;          // other programs were seen loading the cores (with hysteresis)
  double last_throughput_ = 0;   // of the last window decoded on `current_` (0: none yet)
  int probe_from_ = 0;           // the count the running try left (0: no try running)
  double probe_baseline_ = 0;    // that count's last throughput
  bool probe_down_ = true;       // the direction of the next try
  int windows_to_probe_ = PROBE_WINDOWS;
  int probe_wait_ = PROBE_WINDOWS;
};

}  // namespace orvalis
