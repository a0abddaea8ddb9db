// A one-hour consultation at accelerated pace: the fake input stream plays an hour
// of quiet room noise with a short French sentence every five minutes, the real
// streaming worker cuts the windows, the real pool has them transcribed by the real
// whisper.cpp recogniser (tiny random weights, Silero voice filter), and the
// completion step saves the WAV. The windows cover the recording from end to end,
// each is cut and transcribed exactly once and its text appended in order, the memory grows by the recording's own samples
// and no more, and the saved WAV holds every sample.
#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "recording/pipeline_harness.h"
#include "support/test_support.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/recording/completion.h"
#include "core/speech/whisper_engine.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVALIS_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVALIS_SOAK_SANITIZED 1
#endif
#endif

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t MINUTES = 60;
constexpr std::size_t SAMPLES = MINUTES * 60 * SAMPLE_RATE;  // 57 600 000
constexpr std::size_t BLOCKS = SAMPLES / BLOCK_FRAMES;       // 36 000 blocks of 100 ms
// 100 times real time: 36 s of feeding for the hour, about one window per pass of
// the worker.
constexpr std::chrono::microseconds BLOCK_PERIOD{1000};
constexpr std::size_t SPEECH_EVERY = 5 * 60 * SAMPLE_RATE;  // one sentence every 5 minutes
constexpr std::size_t SPEECH_FIRST = 47 * SAMPLE_RATE + 123;
// Room noise far below speech (about -60 dBFS): the voice filter drops it.
constexpr float NOISE_AMP = 0.001f;
// What the process may hold beyond the recording's own samples and the windows
// waiting in the pool (counted apart): the decoder's working memory and the
// allocator's slack. Audio waiting for the recogniser (the live buffer) is a place
// in the recording, no copy: however far the recogniser falls behind, it costs
// nothing here.
constexpr double MARGIN_BYTES = 48e6;

// Windows start on block boundaries (5 s windows start 4 s apart, a catch-up
// window ends with the last block taken, and the overlap is ten blocks): a piece is
// found by the block it starts at.
constexpr std::size_t STARTS = BLOCKS;
static_assert(OVERLAP_SAMPLES % BLOCK_FRAMES == 0 && STEP_SAMPLES % BLOCK_FRAMES == 0 &&
              CATCH_UP_WINDOW_SAMPLES % BLOCK_FRAMES == 0);

struct Memory {
  double rss = 0;  // bytes
  double hwm = 0;  // peak resident size so far
};

Memory memory_now() {
  std::ifstream in("/proc/self/status");
  Memory m;
  std::string key;
  while (in >> key) {
    double kb = 0;
    if (key == "VmRSS:" && in >> kb) m.rss = kb * 1024;
    if (key == "VmHWM:" && in >> kb) m.hwm = kb * 1024;
    in.ignore(4096, '\n');
  }
  return m;
}

// The processor the figures were measured on, as the system names it.
std::string processor_name() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
  }
  return "unknown processor";
}

std::uint64_t key_of(const float* p) {
  std::uint64_t k = 0;
  std::memcpy(&k, p, sizeof k);  // the first two samples, bit for bit
  return k;
}

// The real recogniser, watched: each call is matched to where its piece (window or
// tail) starts in the recording, checked sample by sample against it, counted, and
// its text is followed by a tag naming that start so that the order of the texts
// in the transcript can be read back.
class WatchedModel : public SpeechModel {
 public:
  WatchedModel(std::shared_ptr<SpeechModel> inner, const std::vector<float>& recording)
      : inner_(std::move(inner)), recording_(recording) {
    for (std::size_t k = 0; k < STARTS; ++k) starts_.emplace(key_of(&recording[k * BLOCK_FRAMES]), k);
  }

  bool keys_unique() const { return starts_.size() == STARTS; }

  void transcribe(const std::vector<float>& samples, const TranscribeOptions& options,
                  const SegmentCallback& on_segment) override {
    const std::size_t index = identify(samples);
    inner_->transcribe(samples, options, on_segment);
    if (index != NONE) on_segment(Segment{tag(index), 0.0, 0.0, 0.0f});
  }
  std::string engine_name() const override { return inner_->engine_name(); }

  static std::string tag(std::size_t index) { return "⟦" + std::to_string(index) + "⟧"; }

  // Calls by the start of their piece (in samples), and the piece's length.
  struct Calls {
    int count = 0;
    std::size_t length = 0;
  };
  std::map<std::size_t, Calls> calls() const {
    std::lock_guard lock(m_);
    return calls_;
  }
  std::vector<std::string> strays() const {
    std::lock_guard lock(m_);
    return strays_;
  }

  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

 private:
  std::size_t identify(const std::vector<float>& samples) {
    std::lock_guard lock(m_);
    const auto it = samples.size() >= 2 ? starts_.find(key_of(samples.data())) : starts_.end();
    if (it == starts_.end()) {
      strays_.push_back("a piece of " + std::to_string(samples.size()) + " samples found nowhere");
      return NONE;
    }
    const std::size_t start = it->second * BLOCK_FRAMES;
    const std::size_t length = samples.size();
    if (start + length > SAMPLES ||
        std::memcmp(samples.data(), &recording_[start], length * sizeof(float)) != 0) {
      strays_.push_back("piece at " + std::to_string(start) + " is not the recording's samples " +
                        std::to_string(start) + "+" + std::to_string(length));
    }
    Calls& c = calls_[start];
    ++c.count;
    c.length = length;
    return start;
  }

  std::shared_ptr<SpeechModel> inner_;
  const std::vector<float>& recording_;
  std::unordered_map<std::uint64_t, std::size_t> starts_;
  mutable std::mutex m_;
  std::map<std::size_t, Calls> calls_;
  std::vector<std::string> strays_;
};

// The hour the microphone hears: low noise, and the sentence every five minutes.
std::vector<float> one_hour_of_consultation(const std::vector<float>& sentence, std::size_t* spoken) {
  std::vector<float> samples(SAMPLES);
  std::uint32_t state = 12345;
  for (float& s : samples) {
    state = state * 1664525u + 1013904223u;
    s = NOISE_AMP * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
  *spoken = 0;
  for (std::size_t at = SPEECH_FIRST; at + sentence.size() <= SAMPLES; at += SPEECH_EVERY) {
    for (std::size_t i = 0; i < sentence.size(); ++i) samples[at + i] += sentence[i];
    ++*spoken;
  }
  return samples;
}

TEST(Soak, OneHourRecordingKeepsEveryWindowAndEverySample) {
  const fs::path vad = fs::path(SHARED_MODELS_DIR) / VAD_MODEL_FILE;
  if (std::string(SHARED_MODELS_DIR).empty() || !fs::exists(vad))
    GTEST_SKIP() << "voice model " << VAD_MODEL_FILE << " not found (set ORVALIS_SHARED_MODELS)";
  if (!fs::exists(SPEECH_WAV_PATH)) GTEST_SKIP() << "no synthesised speech (espeak-ng and sox are needed)";

  test::TempDir tmp;
  const Storage storage(tmp.path() / "Orvalis");
  fs::create_directories(storage.data());
  fs::create_directories(storage.models());
  fs::copy_file(TINY_MODEL_PATH, storage.models() / WHISPER_MODEL_FILE);
  fs::copy_file(vad, storage.models() / VAD_MODEL_FILE);
  QObject owner;
  ui_post_install(&owner);

  std::size_t spoken = 0;
  auto feed = std::make_shared<testing::FakeFeed>();
  feed->samples = one_hour_of_consultation(testing::read_wav_channel0(SPEECH_WAV_PATH), &spoken);
  feed->period = BLOCK_PERIOD;
  ASSERT_EQ(feed->block_count(), BLOCKS);

  // The decoder's working memory belongs to the process before the recording, not
  // to the recording's growth: one call on speech sets it up.
  std::shared_ptr<SpeechModel> engine = create_whisper_cpp_model(storage.models());
  TranscribeOptions warm_up;
  warm_up.trim_audio_ctx = true;
  engine->transcribe(testing::read_wav_channel0(SPEECH_WAV_PATH), warm_up, [](const Segment&) {});
  std::shared_ptr<WatchedModel> model = std::make_shared<WatchedModel>(engine, feed->samples);
  ASSERT_TRUE(model->keys_unique()) << "two windows start with the same samples: pick another noise seed";
  set_speech_model_factory([model] { return model; });
  ASSERT_EQ(get_whisper_model(), model);

  std::mutex m;
  std::vector<std::size_t> cut;
  ConsultationSeams seams;  // the real transcribe_chunk
  seams.open_stream = testing::fake_stream_factory(feed);
  seams.on_window_cut = [&](std::size_t index) {
    std::lock_guard lock(m);
    cut.push_back(index);
  };
  std::vector<std::string> texts;
  std::vector<std::string> journal;
  int completions = 0;
  StreamingHooks hooks;
  hooks.post = post_to_ui;
  hooks.append_live = [&](const std::string& t) { texts.push_back(t); };
  hooks.tail_status = [] {};
  hooks.log = [&](const std::string& line) { journal.push_back(line); };
  hooks.complete = [&] { ++completions; };

  auto consultation = std::make_unique<Consultation>(storage, new_consultation_dir(storage), seams);
  const Memory before = memory_now();
  const auto t0 = std::chrono::steady_clock::now();
  consultation->start_capture(4s);
  consultation->start_whisper_worker(hooks);
  // Peak of the windows waiting in the pool, sampled while the hour is fed.
  std::size_t most_waiting = 0;
  ASSERT_TRUE(testing::pump_until(
      [&] {
        const std::size_t done = model->calls().size();
        std::lock_guard lock(m);
        most_waiting = std::max(most_waiting, cut.size() - std::min(cut.size(), done));
        return feed->delivered.load() >= BLOCKS;
      },
      900s));
  const StreamStopOutcome out = consultation->stop_capture(4s);
  EXPECT_FALSE(out.abandoned);
  ASSERT_TRUE(testing::pump_until([&] { return completions > 0; }, 900s)) << "the completion never came";
  consultation->join_whisper_worker();
  testing::pump_until([] { return false; }, 60ms);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const Memory recorded = memory_now();

  // The windows and the tail cover the recording from end to end, each one
  // overlapping the next by a second; each is cut once, in order, and transcribed
  // once, from the recording's own samples.
  const auto calls = model->calls();
  ASSERT_GE(calls.size(), 2u);
  std::vector<std::size_t> piece_starts;
  std::size_t next = 0, catch_up = 0;
  for (const auto& [start, c] : calls) {
    ASSERT_EQ(start, next) << "pieces leave a gap or overlap wrongly";
    EXPECT_EQ(c.count, 1) << "piece at " << start;
    piece_starts.push_back(start);
    if (piece_starts.size() < calls.size()) {
      ASSERT_GE(c.length, WINDOW_SAMPLES);
      ASSERT_LE(c.length, CATCH_UP_WINDOW_SAMPLES);
      catch_up += c.length > WINDOW_SAMPLES;
      next = start + c.length - OVERLAP_SAMPLES;
    } else {
      EXPECT_EQ(start + c.length, SAMPLES) << "the tail ends with the recording";
    }
  }
  const std::size_t windows = calls.size() - 1;
  ASSERT_EQ(cut.size(), windows);
  for (std::size_t k = 0; k < windows; ++k) ASSERT_EQ(cut[k], k) << "cut order";
  const auto strays = model->strays();
  EXPECT_TRUE(strays.empty()) << strays.front();
  // The texts in the transcript, in window order, the tail's last.
  ASSERT_EQ(texts.size(), windows + 1);
  std::size_t with_words = 0;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string tag = WatchedModel::tag(piece_starts[k]);
    ASSERT_GE(texts[k].size(), tag.size());
    ASSERT_EQ(texts[k].substr(texts[k].size() - tag.size()), tag) << "text " << k << ": " << texts[k];
    with_words += texts[k].size() > tag.size();
  }
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(journal.empty()) << journal.front();

  // The WAV holds every sample, and writing it costs its 16-bit copy, no more.
  const SaveReport report = consultation->_save_audio_and_transcript("Consultation d'une heure.",
                                                       [&](const std::string& l) { journal.push_back(l); });
  const Memory saved = memory_now();
  ASSERT_TRUE(report.audio_saved) << (report.failures.empty() ? "" : report.failures[0]);

  const double float_bytes = static_cast<double>(SAMPLES) * sizeof(float);
  const double pcm_bytes = static_cast<double>(SAMPLES) * sizeof(std::int16_t);
  std::printf(
      "[soak] %zu min recorded in %.1f s (%zu sentences, %zu windows with words); "
      "RSS +%.1f MB after recording, peak +%.1f MB after saving, for %.1f MB of float samples "
      "and %.1f MB of 16-bit output; most windows waiting in the pool: %zu; %zu windows, %zu of them "
      "catch-up windows; on %s, %u threads\n",
      MINUTES, seconds, spoken, with_words, (recorded.rss - before.rss) / 1e6, (saved.hwm - before.rss) / 1e6,
      float_bytes / 1e6, pcm_bytes / 1e6, most_waiting, windows, catch_up, processor_name().c_str(),
      std::thread::hardware_concurrency());
  EXPECT_LE(most_waiting, MAX_WINDOWS_IN_FLIGHT);
#ifndef ORVALIS_SOAK_SANITIZED
  // Windows waiting in the pool each hold their own copy: on a machine that decodes
  // slower than this pace they pile up (they are freed once transcribed).
  const double waiting_bytes = static_cast<double>(most_waiting) * CATCH_UP_WINDOW_SAMPLES * sizeof(float);
  EXPECT_LT(recorded.rss - before.rss, float_bytes + waiting_bytes + MARGIN_BYTES)
      << "the recording held more than its own samples";
  EXPECT_LT(saved.hwm - before.rss, float_bytes + pcm_bytes + waiting_bytes + MARGIN_BYTES)
      << "the recording or its saving held more than its own samples";
#endif

  const auto pcm = testing::read_wav_pcm16(consultation->folder() / AUDIO_FILE);
  ASSERT_EQ(pcm.size(), SAMPLES);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < SAMPLES; ++i) wrong += pcm[i] != float_to_pcm16(feed->samples[i]);
  EXPECT_EQ(wrong, 0u);

  set_speech_model_factory({});
  consultation.reset();
}

}  // namespace
}  // namespace orvalis
