// speech_bench: speed and memory figures of the recogniser (not a test).
//
//   speech_bench chunks --model FILE --vad FILE [--threads N] [--speech-like] [--lexicon N] SPEECH.wav
//       Cuts the file into 5 s windows every 4 s (as the live transcription does),
//       loads the model, decodes one window to warm up, then times transcribe_chunk
//       on every window: median, p95, peak resident memory. --speech-like: the
//       benchmarks' decoding mode (whisper_engine.h). --lexicon N: a lexicon of the
//       first N seed terms is in force (its prompt on every window).
//   speech_bench file --model FILE --vad FILE [--threads N] [--speech-like] [--lexicon N] SPEECH.wav
//       Loads the model, then times transcribe_full_wav on the whole file once.
//   speech_bench speech-seconds --vad FILE SPEECH.wav
//       Seconds of speech the voice filter keeps in the file (with the program's
//       voice-filter settings), and the file's length.
//   speech_bench measure CMD [ARGS...]
//       Runs a command (its output discarded) and prints "wall_s cpu_s peak_rss_mb".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <whisper.h>

#include "core/speech/recogniser.h"
#include "core/speech/wav_input.h"
#include "core/speech/whisper_engine.h"
#include "core/speech/whole_file.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double percentile(std::vector<double> v, double q) {  // nearest rank
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * double(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

double self_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double self_peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;
}

struct RecogniserOptions {
  std::string model, vad, wav;
  int threads = 0;
  orvalis::DecodingMode mode = orvalis::DecodingMode::unbounded;
  std::size_t lexicon_terms = 0;
};

// The options of `chunks` and `file`; false (usage printed) when one is missing.
bool parse_recogniser(int argc, char** argv, const char* command, RecogniserOptions& o) {
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--speech-like") o.mode = orvalis::DecodingMode::speech_like;
    else if (a == "--model" && i + 1 < argc) o.model = argv[++i];
    else if (a == "--vad" && i + 1 < argc) o.vad = argv[++i];
    else if (a == "--threads" && i + 1 < argc) o.threads = std::atoi(argv[++i]);
    else if (a == "--lexicon" && i + 1 < argc) o.lexicon_terms = static_cast<std::size_t>(std::atoi(argv[++i]));
    else o.wav = a;
  }
  if (o.model.empty() || o.vad.empty() || o.wav.empty()) {
    std::fprintf(stderr,
                 "usage: speech_bench %s --model FILE --vad FILE [--threads N] [--speech-like] [--lexicon N] "
                 "SPEECH.wav\n",
                 command);
    return false;
  }
  orvalis::set_speech_model_factory(
      [o] { return orvalis::load_whisper_cpp_model(o.model, o.vad, o.threads, o.mode); });
  if (o.lexicon_terms > 0) {
    std::vector<std::string> terms = orvalis::all_seed_terms();
    terms.resize(std::min(terms.size(), o.lexicon_terms));
    orvalis::set_lexicon(std::make_shared<const orvalis::Lexicon>(orvalis::Lexicon{std::move(terms), {}}));
  }
  return true;
}

// "[speech-like decoding, 100-term lexicon] "
void print_conditions(const RecogniserOptions& o) {
  std::printf("[%s decoding", o.mode == orvalis::DecodingMode::speech_like ? "speech-like" : "unbounded");
  const auto lexicon = orvalis::lexicon_in_force();
  if (lexicon) std::printf(", %zu-term lexicon", lexicon->terms.size());
  std::printf("] ");
}

int file(int argc, char** argv) {
  RecogniserOptions o;
  if (!parse_recogniser(argc, argv, "file", o)) return 2;
  auto t0 = Clock::now();
  orvalis::get_whisper_model();
  const double load_s = seconds_since(t0);
  t0 = Clock::now();
  const double c0 = self_cpu_seconds();
  const orvalis::SpeechText text = orvalis::transcribe_full_wav(o.wav);
  const double wall = seconds_since(t0), cpu = self_cpu_seconds() - c0;
  print_conditions(o);
  std::printf("transcribe_full_wav: %.3f s (CPU %.3f s), %zu characters; model load %.2f s; peak RSS %.0f MB\n",
              wall, cpu, text.text.size(), load_s, self_peak_rss_mb());
  return 0;
}

int chunks(int argc, char** argv) {
  RecogniserOptions o;
  if (!parse_recogniser(argc, argv, "chunks", o)) return 2;
  const std::string& wav = o.wav;
  const std::vector<float> audio = orvalis::read_wav_for_recogniser(wav);
  const std::size_t window = 5 * orvalis::SAMPLE_RATE, hop = 4 * orvalis::SAMPLE_RATE;
  std::vector<std::vector<float>> windows;
  for (std::size_t at = 0; at + window <= audio.size(); at += hop) {
    windows.emplace_back(audio.begin() + at, audio.begin() + at + window);
  }
  if (windows.size() < 2) {
    std::fprintf(stderr, "speech file too short\n");
    return 1;
  }

  auto t0 = Clock::now();
  orvalis::get_whisper_model();
  const double load_s = seconds_since(t0);
  orvalis::transcribe_chunk(windows.front());  // warm-up: first-call allocations

  // CPU time next to wall time: on a shared machine the wall time also counts the
  // waits for a core.
  std::vector<double> times, cpu;
  std::size_t chars = 0;
  for (const auto& w : windows) {
    t0 = Clock::now();
    const double c0 = self_cpu_seconds();
    chars += orvalis::transcribe_chunk(w).text.size();
    times.push_back(seconds_since(t0));
    cpu.push_back(self_cpu_seconds() - c0);
    std::fprintf(stderr, "  window %2zu: %.3f s (CPU %.3f s)\n", times.size(), times.back(), cpu.back());
  }
  print_conditions(o);
  std::printf("transcribe_chunk on %zu windows of 5 s: median %.3f s, p95 %.3f s, min %.3f s, max %.3f s\n",
              times.size(), percentile(times, 0.5), percentile(times, 0.95),
              *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
  std::printf("CPU time per window (all threads): median %.3f s, p95 %.3f s\n", percentile(cpu, 0.5),
              percentile(cpu, 0.95));
  std::printf("model load %.2f s; %.1f characters of text per window; peak RSS %.0f MB\n", load_s,
              double(chars) / double(times.size()), self_peak_rss_mb());
  return 0;
}

int speech_seconds(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[0], "--vad") != 0) {
    std::fprintf(stderr, "usage: speech_bench speech-seconds --vad FILE SPEECH.wav\n");
    return 2;
  }
  const std::vector<float> audio = orvalis::read_wav_for_recogniser(argv[2]);
  whisper_vad_context_params cp = whisper_vad_default_context_params();
  cp.n_threads = 1;
  cp.use_gpu = false;
  whisper_vad_context* vad = whisper_vad_init_from_file_with_params(argv[1], cp);
  if (!vad) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  whisper_vad_segments* segs =
      whisper_vad_segments_from_samples(vad, whisper_vad_default_params(), audio.data(), static_cast<int>(audio.size()));
  double kept = 0;
  for (int i = 0; segs && i < whisper_vad_segments_n_segments(segs); ++i) {
    kept += (whisper_vad_segments_get_segment_t1(segs, i) - whisper_vad_segments_get_segment_t0(segs, i)) / 100.0;
  }
  std::printf("%.2f %.2f\n", kept, double(audio.size()) / orvalis::SAMPLE_RATE);
  whisper_vad_free_segments(segs);
  whisper_vad_free(vad);
  return segs ? 0 : 1;
}

int measure(int argc, char** argv) {
  if (argc < 1) return 2;
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const double wall = seconds_since(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    return 1;
  }
  const double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf("%.3f %.3f %.0f\n", wall, cpu, ru.ru_maxrss / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "chunks") == 0) return chunks(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "file") == 0) return file(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "speech-seconds") == 0) return speech_seconds(argc - 2, argv + 2);
  if (argc >= 3 && std::strcmp(argv[1], "measure") == 0) return measure(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: speech_bench chunks ... | speech_bench file ... | speech_bench measure CMD [ARGS...]\n");
  return 2;
}
