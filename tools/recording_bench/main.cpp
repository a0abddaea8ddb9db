// Recording pipeline benchmark. Prints figures; targets are read by people.
//
//   recording_bench callback
//       cost of audio_callback per block: time and allocations (target ≤ 50 µs,
//       one allocation).
//   recording_bench live MINUTES BASE_DIR [SPEED [CLIP.wav]] [OPTIONS]
//       a recording of MINUTES through the real recording tab, fed by a fake
//       stream SPEED times faster than real time (1 = real time), transcribed by
//       the real recogniser with the model files in BASE_DIR/models: per window,
//       the delay from its cut to its text on screen (median, p95, max), the first
//       window's on its own (from its cut and from the end of its audio), and the
//       decode threads chosen for it; the most windows waiting at once (cut, not
//       yet decoding); the longest stall of the UI event loop while recording
//       (target ≤ 50 ms) and during the completion step; the time from Stop to the
//       completion step. CLIP.wav (16 kHz) is looped as the microphone's sound;
//       without it, noise bursts shaped like syllables. Options:
//         --unbounded    the program's own decoding instead of the benchmarks'
//                        speech-like decoding (whisper_engine.h)
//         --threads N    decoding threads (default 0: chosen per window from
//                        what the machine gives, as the program does)
//         --busy-cores N N other processes (normal priority) keep a core busy
//                        each meanwhile; --busy-core is --busy-cores 1
//         --lexicon N    a lexicon of the first N seed terms in force: its
//                        prompt on every window
//         --label TEXT   the run's name in the CSV files (default: the options)
//         --csv FILE     also appends the figures to FILE (one line per run)
//         --windows-csv FILE  also appends one line per window to FILE: label,
//                        window, its cut (s from Start), delay (ms), threads
//   recording_bench live-scripted MINUTES DECODE_MS [SPEED [CLIP.wav]] [OPTIONS]
//       the same with a scripted recogniser that takes DECODE_MS per call.
//   recording_bench live ... --with-file LONG.wav
//       either live mode while the WAV tab's whole-file transcription
//       (transcribe_full_wav) of LONG.wav runs on a background thread from Start
//       on: the same live figures, and the whole file's wall time.
//   recording_bench save MINUTES
//       saving a recording of MINUTES: time and peak memory.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/recording/capture.h"
#include "core/recording/completion.h"
#include "core/recording/consultation.h"
#include "testing/fake_stream.h"
#include "gui/recording/recording_tab.h"
#include "core/recording/streaming.h"
#include "gui/main_window.h"
#include "gui/kit/message_box.h"
#include "gui/kit/theme.h"
#include "core/async/ui_post.h"
#include "core/speech/recogniser.h"
#include "core/speech/whisper_engine.h"
#include "core/speech/whole_file.h"

// Allocation counter for the callback measurement.
static std::atomic<long> g_allocs{0};
void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace orvalis;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

long status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

int bench_callback() {
  std::vector<float> input(BLOCK_FRAMES);
  auto noise = testing::noise_samples(BLOCK_FRAMES, 0.5f, 3);
  std::copy(noise.begin(), noise.end(), input.begin());
  std::vector<AudioBlock> drained;
  Capture capture;
  capture.is_recording.store(true);
  const int rounds = 20000;
  std::vector<double> us;
  us.reserve(rounds);
  long allocs = 0;
  for (int i = 0; i < rounds; ++i) {
    if (i % 100 == 0) capture.audio_queue.take_all(drained);  // the worker's drain, not timed
    const long a0 = g_allocs.load();
    const auto t0 = Clock::now();
    capture.audio_callback(input.data(), BLOCK_FRAMES, nullptr, 0);
    const double t = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    allocs += g_allocs.load() - a0;
    us.push_back(t);
  }
  capture.is_recording.store(false);
  std::printf("audio_callback, %d blocks of %d frames:\n", rounds, BLOCK_FRAMES);
  std::printf("  time per block: median %.2f us, p99 %.2f us, max %.2f us (target <= 50 us)\n",
              percentile(us, 0.5), percentile(us, 0.99), percentile(us, 1.0));
  std::printf("  allocations per block: %.3f (target 1)\n", double(allocs) / rounds);
  return 0;
}

int bench_save(double minutes) {
  QCoreApplication::setApplicationName("recording_bench");
  const auto base = std::filesystem::temp_directory_path() / "orvalis-recording-bench";
  std::filesystem::remove_all(base);
  const Storage storage(base);
  std::filesystem::create_directories(storage.data());
  Consultation consultation(storage, new_consultation_dir(storage));
  const std::size_t blocks = static_cast<std::size_t>(minutes * 60 * 10);
  auto block = testing::noise_samples(BLOCK_FRAMES, 0.5f, 5);
  consultation._full_chunks.reserve(blocks);
  for (std::size_t i = 0; i < blocks; ++i) consultation._full_chunks.push_back(block);
  const long rss_before = status_kb("VmRSS:");
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak (VmHWM)
  const long hwm_reset = status_kb("VmHWM:");
  const auto t0 = Clock::now();
  const auto report = consultation._save_audio_and_transcript("Transcription de test.", [](const std::string&) {});
  const double took = ms_since(t0);
  const long hwm = status_kb("VmHWM:");
  std::printf("saving %.0f min (%zu samples, %.1f MB of float blocks held):\n", minutes,
              blocks * BLOCK_FRAMES, blocks * BLOCK_FRAMES * 4 / 1e6);
  std::printf("  audio saved: %s, time %.0f ms (WAV + archive copy + transcript)\n",
              report.audio_saved ? "yes" : "NO", took);
  std::printf("  resident memory before %.1f MB, peak during the save %.1f MB (+%.1f MB)%s\n",
              rss_before / 1024.0, hwm / 1024.0, (hwm - rss_before) / 1024.0,
              hwm_reset > rss_before * 2 ? " (peak reset unsupported)" : "");
  std::filesystem::remove_all(base);
  return report.audio_saved ? 0 : 1;
}

// A whole-file transcription beside the live recording, started with it.
class WholeFileBeside {
 public:
  explicit WholeFileBeside(std::string wav) : wav_(std::move(wav)) {}
  ~WholeFileBeside() {
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    if (wav_.empty() || thread_.joinable()) return;
    thread_ = std::thread([this] {
      const auto t0 = Clock::now();
      try {
        const SpeechText text = transcribe_full_wav(wav_);
        outcome_ = std::to_string(text.text.size()) + " characters of text";
      } catch (const std::exception& e) {
        outcome_ = std::string("failed: ") + e.what();
      }
      wall_ms_ = ms_since(t0);
      done_.store(true);
    });
  }
  bool done() const { return done_.load(); }
  // Waits for the end of the file, then prints its figures.
  void report(bool ended_before_stop) {
    if (!thread_.joinable()) return;
    thread_.join();
    std::printf("  whole file %s beside the recording: wall time %.1f s, %s; %s\n", wav_.c_str(),
                wall_ms_ / 1000, outcome_.c_str(),
                ended_before_stop ? "ended before Stop" : "still running at Stop");
  }

 private:
  std::string wav_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::string outcome_;
  double wall_ms_ = 0;
};

struct LiveOptions {
  std::vector<std::string> positional;  // MINUTES, BASE_DIR or DECODE_MS, SPEED, CLIP
  bool unbounded = false;
  int busy_cores = 0;
  int threads = 0;
  std::string label;
  std::string csv;
  std::string windows_csv;
  std::string with_file;  // a whole-file transcription beside the recording
  std::size_t lexicon_terms = 0;
};

LiveOptions parse_live(int argc, char** argv) {
  LiveOptions o;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--unbounded") o.unbounded = true;
    else if (a == "--busy-core") o.busy_cores = 1;
    else if (a == "--busy-cores" && i + 1 < argc) o.busy_cores = std::atoi(argv[++i]);
    else if (a == "--threads" && i + 1 < argc) o.threads = std::atoi(argv[++i]);
    else if (a == "--label" && i + 1 < argc) o.label = argv[++i];
    else if (a == "--csv" && i + 1 < argc) o.csv = argv[++i];
    else if (a == "--windows-csv" && i + 1 < argc) o.windows_csv = argv[++i];
    else if (a == "--with-file" && i + 1 < argc) o.with_file = argv[++i];
    else if (a == "--lexicon" && i + 1 < argc) o.lexicon_terms = static_cast<std::size_t>(std::atoi(argv[++i]));
    else o.positional.push_back(a);
  }
  return o;
}

// A child process that keeps one core busy until it is killed (another program on
// the doctor's PC).
class BusyCore {
 public:
  BusyCore() {
    pid_ = fork();
    if (pid_ == 0) {
      volatile unsigned long x = 0;
      for (;;) x = x + 1;
    }
  }
  ~BusyCore() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  BusyCore(const BusyCore&) = delete;
  BusyCore& operator=(const BusyCore&) = delete;

 private:
  pid_t pid_ = -1;
};

int bench_live(int argc, char** argv, bool scripted) {
  const LiveOptions opt = parse_live(argc, argv);
  if (opt.positional.size() < 2) return 2;
  const double minutes = std::atof(opt.positional[0].c_str());
  const double speed = opt.positional.size() > 2 ? std::atof(opt.positional[2].c_str()) : 1.0;
  const std::string clip_path = opt.positional.size() > 3 ? opt.positional[3] : "";
  const char* decoding = scripted ? "scripted" : opt.unbounded ? "unbounded" : "speech-like";
  WholeFileBeside whole_file(opt.with_file);
  bool file_done_at_stop = false;
  QApplication app(argc, argv);
  install_font_substitutions();
  const auto base = std::filesystem::temp_directory_path() / "orvalis-recording-bench-live";
  std::filesystem::remove_all(base);
  // Threads of each live decode, in decoding order (the windows', the tail's).
  std::mutex threads_mutex;
  std::vector<int> window_threads;
  ConsultationSeams seams;
  // Scripted: a scratch base folder. Otherwise its models folder holds the model
  // files, and the consultation folders go beside.
  const Storage storage(scripted ? base : std::filesystem::path(opt.positional[1]));
  if (scripted) {
    const int decode_ms = std::atoi(opt.positional[1].c_str());
    seams.transcriber = [decode_ms](const std::vector<float>&) {
      static std::mutex one_at_a_time;  // like the recogniser: one decoding at a time
      std::lock_guard lock(one_at_a_time);
      std::this_thread::sleep_for(std::chrono::milliseconds(decode_ms));
      return std::string("mot");
    };
  } else {
    const auto mode = opt.unbounded ? DecodingMode::unbounded : DecodingMode::speech_like;
    set_speech_model_factory([models = storage.models(), mode, threads = opt.threads, &threads_mutex,
                              &window_threads] {
      return load_whisper_cpp_model(models / WHISPER_MODEL_FILE, models / VAD_MODEL_FILE, threads, mode,
                                    [&](const LiveDecodeReport& r) {
                                      std::lock_guard lock(threads_mutex);
                                      window_threads.push_back(r.threads);
                                    });
    });
    if (opt.lexicon_terms > 0) {
      std::vector<std::string> terms = all_seed_terms();
      terms.resize(std::min(terms.size(), opt.lexicon_terms));
      std::printf("lexicon of %zu terms in force\n", terms.size());
      set_lexicon(std::make_shared<const Lexicon>(Lexicon{std::move(terms), {}}));
    }
    try {
      const auto t0 = Clock::now();
      get_whisper_model();
      std::printf("recogniser loaded in %.0f ms\n", ms_since(t0));
    } catch (const std::exception& e) {
      std::printf("cannot load the recogniser: %s\n", e.what());
      return 1;
    }
    // A window whose text is empty still shows when it was done.
    seams.transcriber = [](const std::vector<float>& audio) {
      std::string t = transcribe_chunk(audio).text;
      return t.empty() ? std::string("·") : t;
    };
    seams.prepare = &prepare_live_decoding;
  }
  std::filesystem::create_directories(storage.data());

  // Speech from a 16 kHz clip (looped) when one is given, else noise bursts shaped
  // like syllables.
  const std::size_t n = static_cast<std::size_t>(minutes * 60 * SAMPLE_RATE);
  auto feed = std::make_shared<testing::FakeFeed>();
  if (!clip_path.empty()) {
    const auto clip = testing::read_wav_channel0(clip_path);
    feed->samples.resize(n);
    for (std::size_t i = 0; i < n; ++i) feed->samples[i] = clip[i % clip.size()];
  } else {
    feed->samples = testing::noise_samples(n, 0.3f, 17);
    for (std::size_t i = 0; i < n; ++i) {
      const double env = 0.5 + 0.5 * std::sin(2 * 3.14159265 * 4.0 * i / SAMPLE_RATE);
      feed->samples[i] *= static_cast<float>(env);
    }
  }
  feed->period = std::chrono::microseconds(static_cast<long>(100000 / speed));
  seams.open_stream = testing::fake_stream_factory(feed);

  RecordingTab* tab = nullptr;
  MainWindowHooks hooks;
  hooks.build_rec_tab = [&](WindowServices& w) { tab = build_recording_tab(w, storage, seams); };
  hooks.message_box = [](QWidget*, BoxKind, const QString& title, const QString& text) {
    std::printf("box %s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    return true;  // a question is answered « Oui »
  };
  auto* window = new MainWindow(std::move(hooks));
  ui_post_install(window);
  window->show();
  tab->update_vu();

  // Texts shown so far, read by the worker at each cut: windows cut and not shown
  // are in flight, all but one of them waiting for the recogniser.
  std::mutex m;
  std::vector<Clock::time_point> cuts;
  std::atomic<std::size_t> shown_count{0};
  std::size_t most_waiting = 0;
  set_window_cut_observer([&](std::size_t i) {
    std::lock_guard lock(m);
    if (cuts.size() <= i) cuts.resize(i + 1);
    cuts[i] = Clock::now();
    const std::size_t in_flight = i + 1 - std::min(i + 1, shown_count.load());
    most_waiting = std::max(most_waiting, in_flight > 0 ? in_flight - 1 : 0);
  });
  enum Phase { IDLE, RECORDING, FINISHING, DONE } phase = IDLE;
  std::vector<Clock::time_point> shown;
  QObject::connect(tab->transcript_box, &QPlainTextEdit::textChanged, [&] {
    if (phase != IDLE) {
      shown.push_back(Clock::now());
      shown_count.store(shown.size());
    }
  });

  int stalls_over_50 = 0;
  double stall_rec = 0, stall_fin = 0, stop_call_ms = 0, stop_to_completion_ms = -1;
  double completion_ms = -1;
  Clock::time_point start_at, stop_at, completion_at;
  auto last = Clock::now();
  QTimer probe;
  probe.setInterval(5);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    const double gap = std::chrono::duration<double, std::milli>(now - last).count() - 5.0;
    last = now;
    if (phase == RECORDING) {
      stall_rec = std::max(stall_rec, gap);
      stalls_over_50 += gap > 50.0;
    }
    if (phase == FINISHING) {
      stall_fin = std::max(stall_fin, gap);
      if (tab->start_button->isEnabled()) {
        completion_ms = std::chrono::duration<double, std::milli>(now - completion_at).count();
        phase = DONE;
        app.quit();
      }
    }
  });
  probe.start();
  // The completion step begins with its journal line.
  QObject::connect(window->log_box, &QPlainTextEdit::textChanged, [&] {
    if (phase == FINISHING && stop_to_completion_ms < 0 &&
        window->log_box->toPlainText().contains(QStringLiteral("Transcription streaming terminée."))) {
      completion_at = Clock::now();
      stop_to_completion_ms = std::chrono::duration<double, std::milli>(completion_at - stop_at).count();
    }
  });
  QTimer driver;
  driver.setInterval(20);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (phase == IDLE) {
      start_at = Clock::now();
      tab->start_recording();  // clears the box: not a text
      whole_file.start();
      phase = RECORDING;
      last = Clock::now();
    } else if (phase == RECORDING && feed->delivered.load() >= feed->block_count()) {
      stop_at = Clock::now();
      file_done_at_stop = whole_file.done();
      tab->stop_recording();
      stop_call_ms = ms_since(stop_at);
      last = Clock::now();
      phase = FINISHING;
    }
  });
  driver.start();
  std::vector<std::unique_ptr<BusyCore>> busy;
  for (int i = 0; i < opt.busy_cores; ++i) busy.push_back(std::make_unique<BusyCore>());
  const auto t0 = Clock::now();
  app.exec();
  busy.clear();

  std::vector<double> delays;
  std::vector<double> cut_seconds;  // each window's cut, from Start
  {
    std::lock_guard lock(m);
    for (std::size_t i = 0; i < cuts.size() && i < shown.size(); ++i) {
      delays.push_back(std::chrono::duration<double, std::milli>(shown[i] - cuts[i]).count());
      cut_seconds.push_back(std::chrono::duration<double>(cuts[i] - start_at).count());
    }
  }
  std::vector<int> threads_used;
  {
    std::lock_guard lock(threads_mutex);
    threads_used = window_threads;
  }
  const std::string busy_text = opt.busy_cores == 0 ? "" : opt.busy_cores == 1 ? ", one core kept busy"
                                                                               : ", " + std::to_string(opt.busy_cores) + " cores kept busy";
  std::printf("live recording of %.1f min at %.1fx real time (%s decoding%s, threads %s), wall time %.1f s:\n",
              minutes, speed, decoding, busy_text.c_str(),
              opt.threads > 0 ? std::to_string(opt.threads).c_str() : "chosen per window", ms_since(t0) / 1000);
  std::printf("  windows cut %zu, texts shown %zu (tail included); most windows waiting at once: %zu\n",
              cuts.size(), shown.size(), most_waiting);
  std::printf("  delay from cut to text on screen: median %.0f ms, p95 %.0f ms, max %.0f ms\n",
              percentile(delays, 0.5), percentile(delays, 0.95), percentile(delays, 1.0));
  // The first window's audio ends 5 s (at real pace) after Start.
  const double first_audio_end_ms = WINDOW_SEC * 1000.0 / speed;
  const double first_from_audio =
      shown.empty() ? -1 : std::chrono::duration<double, std::milli>(shown[0] - start_at).count() - first_audio_end_ms;
  if (!delays.empty()) {
    std::printf("  first window: %.0f ms from its cut, %.0f ms from the end of its audio\n", delays[0],
                first_from_audio);
    std::printf("  first 3 delays:");
    for (std::size_t i = 0; i < std::min<std::size_t>(3, delays.size()); ++i) std::printf(" %.0f", delays[i]);
    std::printf(" ms; last 3:");
    for (std::size_t i = delays.size() > 3 ? delays.size() - 3 : 0; i < delays.size(); ++i) std::printf(" %.0f", delays[i]);
    std::printf(" ms\n");
  }
  std::printf("  decode threads per window, in decoding order:");
  for (int t : threads_used) std::printf(" %d", t);
  std::printf("%s\n", threads_used.empty() ? " (not reported)" : "");
  std::printf("  longest UI stall while recording: %.1f ms (target <= 50 ms); stalls over 50 ms: %d\n",
              stall_rec, stalls_over_50);
  std::printf("  Stop call on the UI thread: %.1f ms\n", stop_call_ms);
  std::printf("  Stop -> completion step: %.0f ms; completion step (saving) %.0f ms\n",
              stop_to_completion_ms, completion_ms);
  std::printf("  longest UI stall from Stop to the end (saving included): %.1f ms\n", stall_fin);
  std::printf("  longest UI stall of the run: %.1f ms (target <= 50 ms)\n", std::max(stall_rec, stall_fin));
  whole_file.report(file_done_at_stop);
  std::fflush(stdout);
  std::string label = opt.label;
  if (label.empty()) {
    label = std::string(decoding) + busy_text + (opt.with_file.empty() ? "" : ", WAV beside") +
            (opt.lexicon_terms > 0 ? ", lexicon " + std::to_string(opt.lexicon_terms) : "");
  }
  std::replace(label.begin(), label.end(), ',', ';');
  const std::time_t now = std::time(nullptr);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  if (!opt.csv.empty()) {
    const bool fresh = !std::filesystem::exists(opt.csv);
    std::ofstream csv(opt.csv, std::ios::app);
    if (fresh) {
      csv << "date,label,minutes,speed,decoding,busy_cores,threads,windows,delay_median_ms,delay_p95_ms,delay_max_ms,"
             "first_delay_ms,first_from_audio_ms,most_waiting,ui_stall_ms,stop_to_completion_ms\n";
    }
    csv << date << ',' << label << ',' << minutes << ',' << speed << ',' << decoding << ',' << opt.busy_cores << ','
        << opt.threads << ',' << cuts.size() << ',' << percentile(delays, 0.5) << ',' << percentile(delays, 0.95)
        << ',' << percentile(delays, 1.0) << ',' << (delays.empty() ? -1 : delays[0]) << ',' << first_from_audio << ','
        << most_waiting << ',' << std::max(stall_rec, stall_fin) << ',' << stop_to_completion_ms << '\n';
  }
  if (!opt.windows_csv.empty()) {
    const bool fresh = !std::filesystem::exists(opt.windows_csv);
    std::ofstream csv(opt.windows_csv, std::ios::app);
    if (fresh) csv << "date,label,window,cut_s,delay_ms,threads\n";
    for (std::size_t i = 0; i < delays.size(); ++i) {
      csv << date << ',' << label << ',' << i << ',' << cut_seconds[i] << ',' << delays[i] << ','
          << (i < threads_used.size() ? threads_used[i] : 0) << '\n';
    }
  }
  std::filesystem::remove_all(storage.data());
  std::filesystem::remove_all(storage.wav_archive());
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "callback") return bench_callback();
  if (mode == "save" && argc > 2) return bench_save(std::atof(argv[2]));
  if (mode == "live" && argc > 3) return bench_live(argc, argv, false);
  if (mode == "live-scripted" && argc > 3) return bench_live(argc, argv, true);
  std::fprintf(stderr,
               "usage: recording_bench callback | save MINUTES | live MINUTES BASE_DIR [SPEED [CLIP.wav]] "
               "[--unbounded] [--threads N] [--busy-cores N] [--label TEXT] [--csv FILE] [--windows-csv FILE] "
               "[--with-file LONG.wav] [--lexicon N] | "
               "live-scripted MINUTES DECODE_MS [...]\n");
  return 2;
}
