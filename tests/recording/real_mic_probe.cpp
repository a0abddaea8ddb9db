// Records through the program's own capture path (PortAudio on the default input,
// the audio callback, the streaming worker and the saving of "audio.wav") while a
// clip is played into the default source, then checks the saved file.
//
// Usage: real_mic_probe CLIP.wav PLAY_COMMAND...
// The play command is run with the clip path appended, after a lead-in of silence.
#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/recording/audio_stream.h"
#include "core/recording/capture.h"
#include "core/recording/completion.h"
#include "core/recording/consultation.h"
#include "testing/fake_stream.h"
#include "core/recording/streaming.h"
#include "core/async/ui_post.h"

using namespace orvalis;
using Clock = std::chrono::steady_clock;

namespace {

// Waited after the first block arrives and before the clip plays, so the start of the file is
// expected to be quiet.
constexpr double LEAD_S = 1.0;   // silence before the clip
constexpr double TRAIL_S = 1.0;  // silence after it
// A block whose RMS exceeds this value counts as loud, in both the recording and the clip.
constexpr double SPEECH_RMS = 0.01;

// Computes one RMS per BLOCK_FRAMES samples and drops a trailing partial block. The checks below
// treat each block as 0.1 s.
std::vector<double> block_rms(const std::vector<float>& s) {
  std::vector<double> out;
  for (std::size_t i = 0; i + BLOCK_FRAMES <= s.size(); i += BLOCK_FRAMES) {
    double sum = 0;
    for (int k = 0; k < BLOCK_FRAMES; ++k) sum += double(s[i + k]) * s[i + k];
    out.push_back(std::sqrt(sum / BLOCK_FRAMES));
  }
  return out;
}

// Prints the reason and returns 1, which main returns as its exit code.
int fail(const std::string& why) {
  std::printf("FAIL: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: real_mic_probe CLIP.wav PLAY_COMMAND...");
  QCoreApplication app(argc, argv);
  QObject owner;
  // Gives post_to_ui an object on this thread, so that posted work runs when events are processed
  // here.
  ui_post_install(&owner);
  test::TempDir tmp;
  const Storage storage(tmp.path() / "Orvalis");
  std::filesystem::create_directories(storage.data());

  int clip_rate = 0;
  const auto clip = testing::read_wav_channel0(argv[1], &clip_rate);
  // Clip and recording must share SAMPLE_RATE so that their block indexes measure the same time.
  if (clip_rate != SAMPLE_RATE) return fail("the clip must be 16 kHz");
  const double clip_s = double(clip.size()) / SAMPLE_RATE;
  std::string play;
  // Joins the command words with spaces and appends the clip path in single quotes; std::system
  // then runs it through the shell.
  for (int i = 2; i < argc; ++i) play += std::string(argv[i]) + " ";
  play += std::string("'") + argv[1] + "'";

  const auto folder = new_consultation_dir(storage);
  int windows = 0;
  // open_stream is left unset so the real input is used; the transcriber only counts windows and
  // answers fixed text.
  ConsultationSeams seams;  // PortAudio
  seams.transcriber = [&](const std::vector<float>&) {
    ++windows;
    return std::string("texte");
  };
  Consultation consultation(storage, folder, seams);
  const Capture& capture = consultation.capture();
  try {
    consultation.start_capture(std::chrono::milliseconds(500));
  } catch (const std::exception& e) {
    return fail(std::string("Impossible de démarrer l'enregistrement :\n") + e.what());
  }
  const auto t_start = Clock::now();
  bool completed = false;
  StreamingHooks hooks;
  hooks.post = post_to_ui;
  hooks.complete = [&] { completed = true; };
  consultation.start_whisper_worker(hooks);

  // The meters, sampled as the window does, show when the first block came in.
  std::atomic<float> max_peak_seen{0};
  std::atomic<double> first_block_s{-1};
  std::atomic<bool> sampling{true};
  // Polls the peak every 10 ms, as the window's meters do. The first nonzero peak stamps when
  // blocks began arriving, measured from t_start.
  std::thread meter([&] {
    while (sampling.load()) {
      const float p = capture.current_peak.load();
      if (p > 0 && first_block_s.load() < 0)
        first_block_s.store(std::chrono::duration<double>(Clock::now() - t_start).count());
      if (p > max_peak_seen.load()) max_peak_seen.store(p);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto wait_s = [&](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  // The faint keep-alive noise moves the meters as soon as blocks come in.
  for (int i = 0; i < 500 && first_block_s.load() < 0; ++i) wait_s(0.01);
  if (first_block_s.load() < 0) return fail("no block from the input stream within 5 s");
  wait_s(LEAD_S);
  const double play_at = std::chrono::duration<double>(Clock::now() - t_start).count();
  // std::system returns when the play command ends; any nonzero status fails the probe.
  if (std::system(play.c_str()) != 0) return fail("the play command failed: " + play);
  wait_s(TRAIL_S);

  // Stop, as the Stop button does it.
  sampling.store(false);
  meter.join();
  const auto t_stop = Clock::now();
  const auto outcome = consultation.stop_capture(std::chrono::milliseconds(2500));
  const double stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - t_stop).count();
  // Measured from t_start, so it includes the time before the first block arrived.
  const double recorded_s = std::chrono::duration<double>(t_stop - t_start).count();
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (!completed && Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  consultation.join_whisper_worker();
  if (!completed) return fail("no completion step");
  if (!outcome.stopped) return fail("the stream did not stop normally");
  if (capture.current_rms.load() != 0.0f || capture.current_peak.load() != 0.0f) return fail("levels not 0 after Stop");

  const auto report = consultation._save_audio_and_transcript("texte", [](const std::string& l) {
    std::printf("journal: %s\n", l.c_str());
  });
  if (!report.audio_saved) return fail("audio.wav not saved");
  int rate = 0, channels = 0;
  const auto pcm = testing::read_wav_pcm16(folder / "audio.wav", &rate, &channels);
  std::vector<float> saved(pcm.size());
  // Scales 16-bit samples to floats in [-1, 1) so they compare with SPEECH_RMS as the clip does.
  for (std::size_t i = 0; i < pcm.size(); ++i) saved[i] = pcm[i] / 32768.0f;
  const double saved_s = double(saved.size()) / SAMPLE_RATE;

  const auto rms = block_rms(saved);
  const auto clip_rms = block_rms(clip);
  std::size_t loud = 0, clip_loud = 0, loud_in_lead = 0;
  for (std::size_t k = 0; k < rms.size(); ++k) {
    if (rms[k] > SPEECH_RMS) ++loud;
    // Block k ends (k+1)×0.1 s into the file, which starts at the first block. With the first
    // block at 0.3 s and play at 1.5 s, blocks ending before 1.0 s (k = 0..8) must be quiet.
    if (rms[k] > SPEECH_RMS && (k + 1) * 0.1 < play_at - first_block_s.load() - 0.2)
      ++loud_in_lead;
  }
  for (double r : clip_rms) clip_loud += r > SPEECH_RMS;
  long first_loud = -1, last_loud = -1, clip_first = -1, clip_last = -1;
  for (std::size_t k = 0; k < rms.size(); ++k)
    if (rms[k] > SPEECH_RMS) { if (first_loud < 0) first_loud = long(k); last_loud = long(k); }
  for (std::size_t k = 0; k < clip_rms.size(); ++k)
    if (clip_rms[k] > SPEECH_RMS) { if (clip_first < 0) clip_first = long(k); clip_last = long(k); }
  std::printf("speech in the recording: blocks %ld..%ld; in the clip: %ld..%ld\n", first_loud,
              last_loud, clip_first, clip_last);

  std::printf("recorded %.2f s (clip %.2f s from %.2f s), saved %.2f s at %d Hz x%d, "
              "%zu/%zu loud blocks (clip: %zu), %d windows, stop %.0f ms, peak seen %.2f, "
              "first block after %.2f s\n",
              recorded_s, clip_s, play_at, saved_s, rate, channels, loud, rms.size(), clip_loud,
              windows, stop_ms, max_peak_seen.load(), first_block_s.load());

  if (rate != SAMPLE_RATE || channels != 1) return fail("wrong WAV format");
  // Everything delivered from the first block until Stop is in the file.
  const double expected_s = recorded_s - first_block_s.load();
  if (std::fabs(saved_s - expected_s) > 0.4)
    return fail("saved length differs from the time blocks were delivered by more than 0.4 s");
  // The clip sits where it was played (a little latency allowed).
  const double onset_s = first_loud * 0.1 - clip_first * 0.1;
  if (std::fabs(onset_s - (play_at - first_block_s.load())) > 0.5)
    return fail("the clip is not where it was played");
  // The loud span may be up to three blocks shorter than the clip's.
  if (last_loud - first_loud < (clip_last - clip_first) - 3)
    return fail("the end of the clip is missing");
  if (clip_loud == 0) return fail("the clip is silent");
  // Integer bounds: with 25 loud clip blocks, 15 to 40 loud blocks are accepted.
  if (loud < clip_loud * 6 / 10) return fail("too few speech blocks in the recording");
  if (loud > clip_loud * 15 / 10 + 3) return fail("speech where the clip was silent");
  if (loud_in_lead > 0) return fail("sound before the clip was played");
  if (max_peak_seen <= 0.0f) return fail("the meters never moved");
  if (windows < 1) return fail("no window was transcribed");
  std::printf("OK\n");
  return 0;
}
