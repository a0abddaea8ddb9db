// The whisper.cpp recogniser on a tiny random model: loading, failures, the voice
// filter, segment times, concurrent callers. Random weights decode garbage text, so
// these tests check structure and determinism, never words.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "core/base/paths.h"
#include "core/speech/recogniser.h"
#include "core/speech/wav_input.h"
#include "core/speech/whisper_engine.h"
#include "core/speech/whole_file.h"
#include "core/speech/core_load.h"
#include "wav_fixtures.h"

namespace fs = std::filesystem;

namespace orvalis {
namespace {

fs::path vad_source() { return fs::path(SHARED_MODELS_DIR) / VAD_MODEL_FILE; }
bool have_vad() { return !std::string(SHARED_MODELS_DIR).empty() && fs::exists(vad_source()); }
bool have_speech() { return !std::string(SPEECH_WAV_PATH).empty() && fs::exists(SPEECH_WAV_PATH); }

#define REQUIRE_VAD()                                                                                 \
  if (!have_vad())                                                                                    \
  GTEST_SKIP() << "voice model " << VAD_MODEL_FILE << " not found in \"" << SHARED_MODELS_DIR         \
               << "\" (set ORVALIS_SHARED_MODELS): whisper.cpp engine test skipped"
#define REQUIRE_SPEECH()                                                                         \
  if (!have_speech()) GTEST_SKIP() << "no synthesised speech (espeak-ng and sox are needed)"

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(models_dir());
    set_speech_model_factory(whisper_cpp_factory(models_dir(), {}));  // the real engine
  }
  void TearDown() override {
    set_speech_model_factory({});
  }
  fs::path models_dir() const { return base.path() / "models"; }
  void install_model() { fs::copy_file(TINY_MODEL_PATH, models_dir() / WHISPER_MODEL_FILE); }
  void install_vad() { fs::copy_file(vad_source(), models_dir() / VAD_MODEL_FILE); }
  static std::vector<float> speech() { return read_wav_for_recogniser(SPEECH_WAV_PATH); }

  static std::string creation_error() {
    try {
      get_whisper_model();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return {};
  }

  test::TempDir base;
};

TEST_F(Engine, MissingFilesAreNamedWithHowToGetThemAndTheNextCallRetries) {
  std::string msg = creation_error();
  EXPECT_NE(msg.find("Modèle de reconnaissance vocale introuvable"), std::string::npos) << msg;
  EXPECT_NE(msg.find((models_dir() / WHISPER_MODEL_FILE).string()), std::string::npos) << msg;
  EXPECT_NE(msg.find("README"), std::string::npos) << msg;
  EXPECT_NE(msg.find("Profil"), std::string::npos) << msg;

  install_model();
  msg = creation_error();
  EXPECT_NE(msg.find("introuvable"), std::string::npos) << msg;
  EXPECT_NE(msg.find(VAD_MODEL_FILE), std::string::npos) << msg;

  REQUIRE_VAD();
  install_vad();
  const auto model = get_whisper_model();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->engine_name(), "whisper.cpp");
}

TEST_F(Engine, ChunkUnderTheMinimumNeverLoadsTheModel) {
  // No model files at all: a load attempt would throw.
  EXPECT_EQ(transcribe_chunk(std::vector<float>(MIN_CHUNK_SAMPLES - 1, 0.3f)).text, "");
  EXPECT_THROW(transcribe_chunk(std::vector<float>(MIN_CHUNK_SAMPLES, 0.3f)), std::runtime_error);
}

TEST_F(Engine, DamagedModelFileFailsThenARepairedOneLoads) {
  REQUIRE_VAD();
  install_vad();
  test::write_file_bytes(models_dir() / WHISPER_MODEL_FILE, "lmgg et puis plus rien");
  const std::string msg = creation_error();
  EXPECT_NE(msg.find("illisible ou endommagé"), std::string::npos) << msg;
  EXPECT_NE(msg.find(WHISPER_MODEL_FILE), std::string::npos) << msg;

  fs::remove(models_dir() / WHISPER_MODEL_FILE);
  install_model();
  EXPECT_NE(get_whisper_model(), nullptr);
}

TEST_F(Engine, ConcurrentFirstCallsLoadTheModelOnce) {
  REQUIRE_VAD();
  install_model();
  install_vad();
  std::atomic<int> loads{0};
  set_speech_model_factory([&] {
    ++loads;
    return create_whisper_cpp_model(models_dir());
  });
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<std::shared_ptr<SpeechModel>>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(std::async(std::launch::async, [start] {
      start.wait();
      return get_whisper_model();
    }));
  }
  go.set_value();
  const auto first = callers[0].get();
  for (std::size_t i = 1; i < callers.size(); ++i) EXPECT_EQ(callers[i].get(), first);
  EXPECT_EQ(loads, 1);
}

TEST_F(Engine, SilenceLeavesNothingToDecode) {
  REQUIRE_VAD();
  install_model();
  install_vad();
  const std::vector<float> silence(5 * SAMPLE_RATE, 0.0f);
  EXPECT_EQ(transcribe_chunk(silence).text, "");

  int segments = 0;
  TranscribeOptions options;
  options.trim_audio_ctx = true;
  get_whisper_model()->transcribe(silence, options, [&](const Segment&) { ++segments; });
  EXPECT_EQ(segments, 0) << "the voice filter removes everything: no segment comes back";
}

TEST_F(Engine, SegmentTimesAreOnTheTimelineOfTheAudioGiven) {
  REQUIRE_VAD();
  REQUIRE_SPEECH();
  install_model();
  install_vad();
  // 2 s of silence, the speech, 1 s of silence: the voice filter cuts the silences
  // out before decoding, and the times must come back on the original timeline.
  const auto words = speech();
  std::vector<float> audio(2 * SAMPLE_RATE, 0.0f);
  audio.insert(audio.end(), words.begin(), words.end());
  audio.insert(audio.end(), SAMPLE_RATE, 0.0f);
  const double total = double(audio.size()) / SAMPLE_RATE;

  for (const bool trim : {true, false}) {
    TranscribeOptions options;
    options.trim_audio_ctx = trim;
    std::vector<Segment> segs;
    get_whisper_model()->transcribe(audio, options, [&](const Segment& s) { segs.push_back(s); });
    ASSERT_FALSE(segs.empty()) << "trim=" << trim;
    double previous_end = 0;
    for (const auto& s : segs) {
      EXPECT_GE(s.start, 1.9) << "trim=" << trim << " text=" << s.text;
      EXPECT_LE(s.start, s.end);
      EXPECT_LE(s.end, total + 0.01);
      EXPECT_GE(s.end, previous_end) << "segments in time order";
      EXPECT_GE(s.no_speech_prob, 0.0f);
      EXPECT_LE(s.no_speech_prob, 1.0f);
      previous_end = s.end;
    }
  }
}

// The program's end: the stop token the recogniser was made with ends a live
// decode in progress at its next check (the segment callback runs inside it), and
// from then on every call, live window or whole file, fails at once without decoding.
TEST_F(Engine, StopTokenEndsADecodeInProgressAndEveryLaterCall) {
  REQUIRE_VAD();
  REQUIRE_SPEECH();
  install_model();
  install_vad();
  const std::string cancelled = "Transcription interrompue : le programme se ferme.";
  const auto words = speech();
  std::stop_source stop;
  const auto model = load_whisper_cpp_model(models_dir() / WHISPER_MODEL_FILE, models_dir() / VAD_MODEL_FILE, 1,
                                            DecodingMode::unbounded, {}, stop.get_token());
  int segments = 0;
  try {
    model->transcribe(words, TranscribeOptions{}, [&](const Segment&) {
      ++segments;
      stop.request_stop();
    });
    ADD_FAILURE() << "the decode ended normally";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), cancelled);
  }
  EXPECT_GE(segments, 1) << "the stop came from inside the decode";

  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "whole file" : "live window");
    TranscribeOptions options;
    options.background = background;
    int later_segments = 0;
    try {
      model->transcribe(words, options, [&](const Segment&) { ++later_segments; });
      ADD_FAILURE() << "a call after the stop decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), cancelled);
    }
    EXPECT_EQ(later_segments, 0);
  }
}

TEST_F(Engine, MinimumChunkIsDecodedWithATrimmedContext) {
  REQUIRE_VAD();
  REQUIRE_SPEECH();
  install_model();
  install_vad();
  auto words = speech();
  words.resize(MIN_CHUNK_SAMPLES);
  TranscribeOptions options;
  options.trim_audio_ctx = true;
  std::vector<Segment> segs;
  get_whisper_model()->transcribe(words, options, [&](const Segment& s) { segs.push_back(s); });
  for (const auto& s : segs) EXPECT_LE(s.end, 0.41);
  EXPECT_NO_THROW(transcribe_chunk(words));
}

TEST_F(Engine, ConcurrentChunksAreServedOneAtATimeWithoutSharedContext) {
  REQUIRE_VAD();
  REQUIRE_SPEECH();
  install_model();
  install_vad();
  const auto words = speech();
  // Greedy decoding: whisper.cpp's beam search draws its candidates at random, so
  // only greedy texts compare. Options as for a live window otherwise.
  TranscribeOptions options;
  options.beam_size = 1;
  options.trim_audio_ctx = true;
  auto text_of = [&] {
    std::string text;
    get_whisper_model()->transcribe(words, options, [&](const Segment& s) { text += s.text; });
    return text;
  };
  const std::string alone = text_of();
  ASSERT_FALSE(alone.empty()) << "speech decodes to some text, even with random weights";

  std::promise<void> go;
  const std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::async(std::launch::async, [&, start] {
      start.wait();
      return text_of();
    }));
  }
  // The live windows' own call (beam search) at the same moment: it completes too.
  auto chunk = std::async(std::launch::async, [&, start] {
    start.wait();
    return transcribe_chunk(words);
  });
  go.set_value();
  for (auto& c : calls) EXPECT_EQ(c.get(), alone) << "each call starts from a clean decoder context";
  EXPECT_NO_THROW(chunk.get());
}

// Prepared at Start, the recogniser's first window finds its decoding state made
// and already used (what a first decode touches is paid by the warm-up), and its
// text is the one it would have had without.
TEST_F(Engine, FirstWindowAfterPreparingFindsItsStateReady) {
  REQUIRE_VAD();
  REQUIRE_SPEECH();
  install_model();
  install_vad();
  const auto words = speech();
  std::mutex m;
  std::vector<LiveDecodeReport> reports;
  auto load = [&] {
    return load_whisper_cpp_model(models_dir() / WHISPER_MODEL_FILE, models_dir() / VAD_MODEL_FILE, 0,
                                  DecodingMode::unbounded, [&](const LiveDecodeReport& r) {
                                    std::lock_guard lock(m);
                                    reports.push_back(r);
                                  });
  };
  TranscribeOptions greedy;  // beam search draws at random: only greedy texts compare
  greedy.beam_size = 1;
  greedy.trim_audio_ctx = true;
  auto text_of = [&] {
    std::string text;
    get_whisper_model()->transcribe(words, greedy, [&](const Segment& s) { text += s.text; });
    return text;
  };

  set_speech_model_factory(load);  // a recogniser nobody prepared
  const std::string unprepared = text_of();
  text_of();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FALSE(reports[0].found_prepared) << "the first window paid for its state";
  EXPECT_TRUE(reports[1].found_prepared);

  reports.clear();
  set_speech_model_factory(load);  // a new one, prepared as at Start
  prepare_live_decoding();
  EXPECT_TRUE(reports.empty()) << "the warm-up is no window";
  EXPECT_EQ(text_of(), unprepared);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].found_prepared);
  EXPECT_GE(reports[0].threads, 1);
  EXPECT_LE(reports[0].threads, machine_cores());
  EXPECT_NEAR(reports[0].audio_seconds, static_cast<double>(words.size()) / SAMPLE_RATE, 1e-6);
  EXPECT_GT(reports[0].decode_seconds, 0.0);
}

// A thread count given at load is the one every window uses.
TEST_F(Engine, GivenThreadCountIsKeptForEveryWindow) {
  REQUIRE_VAD();
  REQUIRE_SPEECH();
  install_model();
  install_vad();
  std::vector<int> threads;
  set_speech_model_factory([&] {
    return load_whisper_cpp_model(models_dir() / WHISPER_MODEL_FILE, models_dir() / VAD_MODEL_FILE, 1,
                                  DecodingMode::unbounded,
                                  [&](const LiveDecodeReport& r) { threads.push_back(r.threads); });
  });
  const auto words = speech();
  for (int i = 0; i < 3; ++i) transcribe_chunk(words);
  EXPECT_EQ(threads, (std::vector<int>{1, 1, 1}));
}

TEST_F(Engine, WholeFileIsReadResampledAndReportsProgress) {
  REQUIRE_VAD();
  REQUIRE_SPEECH();
  install_model();
  install_vad();
  // The file at 48 kHz stereo: read, mixed and resampled before decoding.
  const auto words = speech();
  std::vector<float> frames;
  const auto up = test::sine(48000, 0.5, 440, 0.0);  // 0.5 s of silence first
  for (float v : up) {
    frames.push_back(v);
    frames.push_back(v);
  }
  for (std::size_t i = 0; i < words.size() * 3; ++i) {
    const float v = words[i / 3];
    frames.push_back(v);
    frames.push_back(v);
  }
  const fs::path wav = base.path() / "consultation.wav";
  test::write_wav_float(wav, 48000, 2, 0x0002 /* SF_FORMAT_PCM_16 */, frames);

  std::vector<std::pair<int, std::string>> reports;
  const std::string first = transcribe_full_wav(wav, [&](int pct, const std::string& so_far) {
    reports.emplace_back(pct, so_far);
  }).text;
  ASSERT_FALSE(reports.empty());
  int previous = 0;
  for (const auto& [pct, text] : reports) {
    EXPECT_GE(pct, previous);
    EXPECT_LE(pct, 99);
    previous = pct;
  }
  EXPECT_EQ(reports.back().second, first);
}

TEST_F(Engine, TextFromEarlierCallsNeverConditionsANewOne) {
  REQUIRE_VAD();
  REQUIRE_SPEECH();
  install_model();
  install_vad();
  // Greedy decoding (whisper.cpp's beam search draws its candidates at random, so
  // only greedy texts compare), with conditioning on as for whole files.
  const auto words = speech();
  TranscribeOptions options;
  options.beam_size = 1;
  options.condition_on_previous_text = true;
  options.trim_audio_ctx = true;
  auto text_of = [&](const std::vector<float>& audio) {
    std::string text;
    get_whisper_model()->transcribe(audio, options, [&](const Segment& s) { text += s.text; });
    return text;
  };
  const std::string first = text_of(words);
  ASSERT_FALSE(first.empty());
  std::vector<float> other(words.begin() + words.size() / 3, words.end());
  text_of(other);
  EXPECT_EQ(text_of(words), first);
}

// The benchmarks' speech-like decoding, on a model that seldom ends a window by
// itself (without the budget it writes hundreds of tokens a window): every
// segment stops after the text tokens speech of its length gives. Token texts of
// the random vocabulary are at most 9 bytes (a space and two syllables), which
// bounds the text of a budget.
TEST_F(Engine, SpeechLikeDecodingEndsEachWindowAfterTheTokensSpeechGives) {
  REQUIRE_VAD();
  REQUIRE_SPEECH();
  const auto model = load_whisper_cpp_model(RAMBLING_MODEL_PATH, vad_source(), 2, DecodingMode::speech_like);
  TranscribeOptions options;
  options.trim_audio_ctx = true;
  options.no_speech_threshold = 1.0f;  // random weights: keep every segment
  const auto words = speech();
  for (const std::size_t n : {words.size(), words.size() / 2}) {
    const std::vector<float> audio(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(n));
    std::string text;
    model->transcribe(audio, options, [&](const Segment& s) { text += s.text; });
    const double seconds = double(n) / SAMPLE_RATE;
    const auto budget = static_cast<std::size_t>(std::lround(SPEECH_LIKE_TOKENS_PER_SECOND * seconds));
    EXPECT_FALSE(text.empty()) << seconds << " s";
    EXPECT_LE(text.size(), budget * 9) << seconds << " s: " << text;
  }
}

// Greedy options (whisper.cpp's beam search draws its candidates at random, so only
// greedy texts compare), as for a whole file or for a live window.
TranscribeOptions greedy(bool background) {
  TranscribeOptions options;
  options.beam_size = 1;
  options.background = background;
  options.condition_on_previous_text = background;
  options.trim_audio_ctx = !background;
  return options;
}

std::string text_of(const std::vector<float>& audio, const TranscribeOptions& options) {
  std::string text;
  get_whisper_model()->transcribe(audio, options, [&](const Segment& s) { text += s.text; });
  return text;
}

// Speech, silence, speech again: a "file" of several segments.
std::vector<float> longer_recording(const std::vector<float>& words) {
  std::vector<float> audio(words);
  audio.insert(audio.end(), SAMPLE_RATE, 0.0f);
  audio.insert(audio.end(), words.begin(), words.end());
  return audio;
}

// A live window (the speech) and a whole file (the speech twice), with the texts
// each gets when decoded alone.
class WindowBesideFile : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    REQUIRE_VAD();
    REQUIRE_SPEECH();
    install_model();
    install_vad();
    words = speech();
    file = longer_recording(words);
    window_alone = text_of(words, greedy(false));
    file_alone = text_of(file, greedy(true));
    ASSERT_FALSE(window_alone.empty());
    ASSERT_FALSE(file_alone.empty());
  }
  std::vector<float> words, file;
  std::string window_alone, file_alone;
};

// A whole file held inside its transcription (its caller's segment callback waits)
// does not hold up a live window: the window is decoded meanwhile, to the text it
// gets alone, and the file's text is the one it gets alone, the same as when it
// was decoded in turn with the windows.
TEST_F(WindowBesideFile, LiveWindowIsDecodedWhileAWholeFileIsHeldInsideItsDecode) {
  TranscribeOptions in_turn = greedy(true);
  in_turn.background = false;  // as whole files were decoded, in turn with the windows
  EXPECT_EQ(file_alone, text_of(file, in_turn)) << "a state of its own decodes the same text";

  // Safety nets only, as long as a decode under the thread checker on a loaded
  // machine may take (a first 30 s window there took over two minutes).
  constexpr auto SAFETY = std::chrono::seconds(600);
  std::promise<void> inside;
  std::promise<void> window_done;
  auto window_done_future = window_done.get_future();
  std::atomic<bool> waited_in_vain{false};
  auto whole = std::async(std::launch::async, [&] {
    std::string text;
    bool first = true;
    get_whisper_model()->transcribe(file, greedy(true), [&](const Segment& s) {
      text += s.text;
      if (!first) return;
      first = false;
      inside.set_value();
      if (window_done_future.wait_for(SAFETY) != std::future_status::ready)
        waited_in_vain.store(true);
    });
    return text;
  });
  ASSERT_EQ(inside.get_future().wait_for(SAFETY), std::future_status::ready);
  const std::string window = text_of(words, greedy(false));
  window_done.set_value();
  EXPECT_FALSE(waited_in_vain.load()) << "the window waited for the whole file";
  EXPECT_EQ(window, window_alone);
  EXPECT_EQ(whole.get(), file_alone);
}

// A whole file and a stream of windows decoded at the same time on two threads give
// each the text it gets alone.
TEST_F(WindowBesideFile, WholeFileAndWindowsTogetherGiveTheirTextsAlone) {
  std::promise<void> go;
  const std::shared_future<void> start = go.get_future().share();
  auto whole = std::async(std::launch::async, [&, start] {
    start.wait();
    return text_of(file, greedy(true));
  });
  auto windows = std::async(std::launch::async, [&, start] {
    start.wait();
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) texts.push_back(text_of(words, greedy(false)));
    return texts;
  });
  go.set_value();
  EXPECT_EQ(whole.get(), file_alone);
  for (const auto& t : windows.get()) EXPECT_EQ(t, window_alone);
}

// The caller's callback failing in a whole file stops it and reaches the caller;
// a second whole file then runs normally.
TEST_F(WindowBesideFile, WholeFileCallbackFailureStopsItAndReachesTheCaller) {
  int segments = 0;
  try {
    get_whisper_model()->transcribe(file, greedy(true), [&](const Segment&) {
      ++segments;
      throw std::runtime_error("arrêt demandé");
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "arrêt demandé");
  }
  EXPECT_EQ(segments, 1) << "no segment is handed on after the failure";
  EXPECT_EQ(text_of(file, greedy(true)), file_alone);
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace {

// Terms spelled in the random model's syllables, so that each one is tokens of
// its vocabulary.
std::shared_ptr<const Lexicon> syllable_lexicon(std::size_t n_terms) {
  static const char* syllables[] = {"la", "ma", "nou", "bé", "do", "fi", "jo", "lu", "pé", "ru", "sa", "to", "vi", "chè"};
  Lexicon lexicon;
  for (std::size_t i = 0; i < n_terms; ++i) {
    lexicon.terms.push_back(std::string(syllables[i % 14]) + syllables[(i / 14 + 3) % 14] + syllables[(i + 5) % 14]);
  }
  return std::make_shared<const Lexicon>(std::move(lexicon));
}

// A rambling model bounded as in the benchmarks, greedy, whose live decodes are
// reported.
class Prompted : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    REQUIRE_VAD();
    REQUIRE_SPEECH();
    model = load_whisper_cpp_model(RAMBLING_MODEL_PATH, vad_source(), 2, DecodingMode::speech_like,
                                   [this](const LiveDecodeReport& r) { reports.push_back(r); });
    words = speech();
  }
  std::string text_with(const LexiconPtr& lexicon, bool background = false) {
    TranscribeOptions options = greedy(background);
    options.no_speech_threshold = 1.0f;  // random weights: keep every segment
    options.lexicon = lexicon;
    std::string text;
    model->transcribe(background ? longer_recording(words) : words, options,
                      [&](const Segment& s) { text += s.text; });
    return text;
  }
  std::shared_ptr<SpeechModel> model;
  std::vector<LiveDecodeReport> reports;
  std::vector<float> words;
};

// The prompt's tokens reach the decoder: the same audio gives another text with
// them, the same text each time with the same lexicon, and the first text again
// once the lexicon is gone. Tokenised once per lexicon, not per window.
TEST_F(Prompted, ThePromptChangesTheDecodedTextAndIsTokenisedOncePerLexicon) {
  const auto lexicon = syllable_lexicon(12);
  const std::string plain = text_with(nullptr);
  const std::string prompted = text_with(lexicon);
  ASSERT_FALSE(plain.empty());
  EXPECT_NE(prompted, plain);
  EXPECT_EQ(text_with(lexicon), prompted);
  EXPECT_EQ(text_with(std::make_shared<const Lexicon>(*lexicon)), prompted);  // an edit that changed nothing
  EXPECT_EQ(text_with(nullptr), plain);

  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0].prompt_tokens, 0);
  EXPECT_GE(reports[1].prompt_tokens, 12);  // at least one token per term
  EXPECT_TRUE(reports[1].prompt_tokenised);
  EXPECT_FALSE(reports[2].prompt_tokenised) << "the same lexicon: its tokens are kept";
  EXPECT_EQ(reports[2].prompt_tokens, reports[1].prompt_tokens);
  EXPECT_TRUE(reports[3].prompt_tokenised) << "a lexicon saved again is a change";
  EXPECT_EQ(reports[4].prompt_tokens, 0);
}

TEST_F(Prompted, AWholeFileIsSteeredByThePromptToo) {
  const auto lexicon = syllable_lexicon(12);
  const std::string plain = text_with(nullptr, true);
  const std::string prompted = text_with(lexicon, true);
  ASSERT_FALSE(plain.empty());
  EXPECT_NE(prompted, plain);
  EXPECT_EQ(text_with(lexicon, true), prompted);
}

// What tells the prompt said back from speech comes with every segment: the terms
// of the prompt its own decode was given (the same budget for a live window and a
// whole file, from the most recently edited term on, in their order) and the seconds
// of speech the voice filter heard under it; nothing of either without a lexicon
// or without the voice filter.
TEST_F(Prompted, EachSegmentCarriesItsDecodesPromptAndTheSpeechUnderIt) {
  const auto huge = syllable_lexicon(400);
  auto segments_of = [&](const std::vector<float>& audio, TranscribeOptions options) {
    options.no_speech_threshold = 1.0f;
    std::vector<Segment> out;
    model->transcribe(audio, options, [&](const Segment& s) { out.push_back(s); });
    return out;
  };
  auto is_leading_run = [&](const PromptTerms& terms) {
    return terms && !terms->empty() && terms->size() < huge->terms.size() &&
           std::equal(terms->begin(), terms->end(), huge->terms.begin());
  };
  // 1 s of silence, then the speech: the speech under a segment is never more than
  // the segment's length, and some of it is heard.
  std::vector<float> audio(SAMPLE_RATE, 0.0f);
  audio.insert(audio.end(), words.begin(), words.end());

  TranscribeOptions live = greedy(false);
  live.lexicon = huge;
  const std::vector<Segment> window = segments_of(audio, live);
  ASSERT_FALSE(window.empty());
  double heard = 0;
  for (const Segment& s : window) {
    EXPECT_TRUE(is_leading_run(s.prompt_terms));
    EXPECT_EQ(s.prompt_terms, window.front().prompt_terms) << "one prompt per decode";
    EXPECT_GE(s.speech_seconds, 0.0);
    EXPECT_LE(s.speech_seconds, s.end - s.start + 1e-6) << s.text;
    heard += s.speech_seconds;
  }
  EXPECT_GT(heard, 0.5);

  TranscribeOptions file = greedy(true);
  file.lexicon = huge;
  const std::vector<Segment> whole = segments_of(longer_recording(words), file);
  ASSERT_FALSE(whole.empty());
  EXPECT_TRUE(is_leading_run(whole.front().prompt_terms));
  EXPECT_EQ(*whole.front().prompt_terms, *window.front().prompt_terms)
      << "a whole file takes the live windows' budget: its prompt is decoded again before each of its "
         "30 s windows";

  for (const Segment& s : segments_of(audio, greedy(false))) EXPECT_EQ(s.prompt_terms, nullptr);
  TranscribeOptions unfiltered = live;
  unfiltered.vad = false;
  for (const Segment& s : segments_of(audio, unfiltered)) EXPECT_LT(s.speech_seconds, 0.0);
}

// A lexicon longer than a live window takes: cut to the live budget (32 tokens,
// below half the text context of these models), from the most recently edited
// term on.
TEST_F(Prompted, ALongLexiconIsCutToTheLiveBudget) {
  const auto huge = syllable_lexicon(400);
  const std::string text = text_with(huge);
  EXPECT_FALSE(text.empty());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_LE(reports[0].prompt_tokens, 32);
  EXPECT_GE(reports[0].prompt_tokens, 32 - 12) << "no more cut than one term's tokens";
  // The same budget whatever follows the terms that fit.
  auto more = std::make_shared<Lexicon>(*huge);
  more->terms.resize(more->terms.size() + 200, "lamanou");
  text_with(more);
  EXPECT_EQ(reports[1].prompt_tokens, reports[0].prompt_tokens);
}

}  // namespace
}  // namespace orvalis
