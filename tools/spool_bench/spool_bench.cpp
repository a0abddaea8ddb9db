// Measures what the recording spool costs the streaming worker: the worker calls
// RecordingSpool::append once per pass with the blocks it took (one 100 ms block every 2 or
// 3 passes of 40 ms). This runs one recording of the given length through the same
// calls, with the clock advanced 100 ms per block, and prints the time spent per
// pass carrying a block (with and without the periodic size rewrite and flush to
// disk) and the bytes handed to the operating system per minute of recording.
//
//   spool_bench [minutes=1] [folder=temporary]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/folders.h"
#include "core/base/paths.h"
#include "testing/fake_stream.h"
#include "core/recording/spool.h"

using namespace orvalis;
using Clock = std::chrono::steady_clock;

namespace {

// Bytes this process has passed to write() so far (Linux).
long long written_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return -1;
}

struct Stats {
  std::vector<double> us;
  void print(const char* what) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us) sum += v;
    auto pct = [&](double p) { return us[std::min(us.size() - 1, std::size_t(p * us.size()))]; };
    std::printf("%-34s n=%5zu  mean %8.1f us  median %8.1f us  p99 %8.1f us  max %8.1f us\n", what,
                us.size(), sum / us.size(), pct(0.5), pct(0.99), us.back());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 1.0;
  const std::filesystem::path base =
      argc > 2 ? std::filesystem::path(argv[2])
               : std::filesystem::temp_directory_path() / ("spool_bench_" + std::to_string(::getpid()));
  const Storage storage(base);
  std::filesystem::create_directories(storage.data());
  RecordingSpool recording_spool(storage, new_consultation_dir(storage));

  const std::size_t blocks = static_cast<std::size_t>(minutes * 60 * 1000 / BLOCK_MS);
  const auto noise = testing::noise_samples(50 * BLOCK_FRAMES, 0.5f, 3);

  const long long w0 = written_by_process();
  // Far enough ahead that the first pass is due for a size rewrite, as it is for the
  // writer (it last synced when it was opened).
  auto t = Clock::now() + std::chrono::hours(1);
  const auto b0 = Clock::now();
  if (const auto w = recording_spool.begin(); !w.empty()) {
    std::fprintf(stderr, "%s\n", w.c_str());
    return 1;
  }
  const double begin_us = std::chrono::duration<double, std::micro>(Clock::now() - b0).count();

  Stats plain, with_sync, all;
  auto last_sync = t - std::chrono::hours(2);
  std::vector<AudioBlock> taken(1);
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::size_t at = (k % 50) * BLOCK_FRAMES;
    taken[0].assign(noise.begin() + at, noise.begin() + at + BLOCK_FRAMES);
    t += std::chrono::milliseconds(BLOCK_MS);
    const bool due = t - last_sync >= SPOOL_SYNC_PERIOD;
    if (due) last_sync = t;
    const auto s = Clock::now();
    if (const auto w = recording_spool.append(taken, t); !w.empty()) {
      std::fprintf(stderr, "%s\n", w.c_str());
      return 1;
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - s).count();
    (due ? with_sync : plain).us.push_back(us);
    all.us.push_back(us);
  }
  const auto e0 = Clock::now();
  recording_spool.end();
  const double end_us = std::chrono::duration<double, std::micro>(Clock::now() - e0).count();
  const long long w1 = written_by_process();

  const auto spool = recording_spool.path();
  const auto size = std::filesystem::file_size(spool);
  std::printf("recording: %.2f min (%zu blocks), spool %s\n", minutes, blocks, spool.c_str());
  std::printf("spool opened in %.1f us, closed in %.1f us\n", begin_us, end_us);
  plain.print("pass with a block");
  with_sync.print("pass with a block + size rewrite");
  all.print("every pass with a block");
  const double per_min = 1.0 / minutes;
  std::printf("spool file: %llu bytes (%.0f bytes per minute)\n",
              static_cast<unsigned long long>(size), size * per_min);
  if (w0 >= 0 && w1 >= 0)
    std::printf("handed to the OS: %lld bytes (%.0f bytes per minute)\n", w1 - w0, (w1 - w0) * per_min);
  recording_spool.after_save(true, [](const std::string&) {});
  std::filesystem::remove_all(base);
  return 0;
}
