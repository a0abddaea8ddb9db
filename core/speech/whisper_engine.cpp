#include "core/speech/whisper_engine.h"

#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/file_writer.h"  // path_utf8
#include "core/lexicon/prompt.h"
#include "core/speech/core_load.h"
#include "core/speech/thread_choice.h"

namespace orvalis {
namespace {

// When the encoder context is trimmed to a short chunk, this many encoder frames
// (20 ms each) are kept beyond the audio so the decoder still sees the speech end.
constexpr int AUDIO_CTX_MARGIN_FRAMES = 64;
constexpr int SAMPLES_PER_ENCODER_FRAME = 320;  // mel hop 160 x conv stride 2
// The voice model is tiny: on one thread it runs a 5 s window in about 35 ms, while
// thread hand-offs on a busy machine can cost seconds.
constexpr int VAD_THREADS = 1;
// Silence put between two stretches of speech kept by the voice-activity filter.
constexpr int VAD_GAP_SAMPLES = SAMPLE_RATE / 10;

std::string quoted(const std::filesystem::path& p) { return "« " + path_utf8(p) + " »"; }

std::string how_to_get(const std::filesystem::path& file) {
  return "Pour l'obtenir : « ⚙  Profil » propose de télécharger les modèles ; sinon, voir le README "
         "(section « Modèles de reconnaissance vocale ») et placer " +
         path_utf8(file.filename()) + " dans le dossier " + quoted(file.parent_path()) + ".";
}

// A missing or unreadable file is reported before whisper.cpp sees it, with a
// message that says what to do.
void check_model_file(const std::filesystem::path& file, const std::string& what) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    throw std::runtime_error(what + " introuvable : " + quoted(file) + ". " + how_to_get(file));
  }
  std::ifstream in(file, std::ios::binary);
  char magic[4];
  if (!std::filesystem::is_regular_file(file, ec) || !in || !in.read(magic, sizeof magic)) {
    throw std::runtime_error(what + " illisible : " + quoted(file) + ". " + how_to_get(file));
  }
}

void log_errors_only(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

// The warm-up decode at prepare_live: a window's length of faint noise, decoded
// like a window but for a few tokens, touches what the first window would.
constexpr int WARM_UP_TOKENS = 4;
constexpr float WARM_UP_LEVEL = 0.01f;
// A whole file reads the load over this long before it chooses its threads.
constexpr std::chrono::milliseconds FILE_LOAD_READING{250};

std::vector<float> warm_up_audio() {
  std::vector<float> out(static_cast<std::size_t>(SAMPLE_RATE) * 5);
  std::uint32_t x = 12345;
  for (float& s : out) {
    x = x * 1664525u + 1013904223u;
    s = WARM_UP_LEVEL * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
  }
  return out;
}

// The tokens of `text` in the model's vocabulary.
std::vector<whisper_token> tokens_of(whisper_context* ctx, const std::string& text) {
  std::vector<whisper_token> tokens(text.size() + 8);
  int n = whisper_tokenize(ctx, text.c_str(), tokens.data(), static_cast<int>(tokens.size()));
  if (n < 0) {
    tokens.resize(static_cast<std::size_t>(-n));
    n = whisper_tokenize(ctx, text.c_str(), tokens.data(), static_cast<int>(tokens.size()));
  }
  tokens.resize(static_cast<std::size_t>(std::max(n, 0)));
  return tokens;
}

// The tokens of `text` where it follows other words, after a space, as prompt terms
// do. (Built by appending: GCC 12 at -O3 takes a string literal plus a string for
// overlapping copies.)
std::vector<whisper_token> tokens_after_space(whisper_context* ctx, const std::string& text) {
  std::string spaced;
  spaced.reserve(text.size() + 1);
  spaced.push_back(' ');
  spaced.append(text);
  return tokens_of(ctx, spaced);
}

// Every live window decodes its prompt again (whisper.cpp keeps none across
// calls), and so does every 30 s window of a whole file (the prompt is carried to
// each): its cost grows with its length, so both take the most recently edited
// terms up to PROMPT_TOKENS (a 100-term prompt made a whole file 75 % longer).
constexpr std::size_t PROMPT_TOKENS = 32;

// The decoder's prompt for a lexicon: its terms, most recently edited first, as
// many as the decoder takes (half its text context), after one space as the
// decoder saw text begin in training; with the terms it spells, in their order
// (what a segment said back would repeat). Nothing for no term.
struct DecoderPrompt {
  std::shared_ptr<const std::vector<whisper_token>> tokens;
  PromptTerms terms;
};
DecoderPrompt prompt_of(whisper_context* ctx, const LexiconPtr& lexicon, std::size_t max_tokens) {
  if (!lexicon || lexicon->terms.empty()) return {};
  const auto budget = std::min(max_tokens, static_cast<std::size_t>(whisper_n_text_ctx(ctx) / 2));
  std::vector<std::string> terms = terms_within_budget(
      lexicon->terms, budget, [ctx](const std::string& text) { return tokens_after_space(ctx, text).size(); });
  if (terms.empty()) return {};
  auto tokens = std::make_shared<const std::vector<whisper_token>>(tokens_after_space(ctx, prompt_text(terms)));
  return {std::move(tokens), std::make_shared<const std::vector<std::string>>(std::move(terms))};
}

// The stretches of speech the voice filter found, in seconds of the audio given.
using SpeechStretches = std::vector<std::pair<double, double>>;

// Seconds of speech between `from` and `to`.
double speech_between(const SpeechStretches& stretches, double from, double to) {
  double total = 0;
  for (const auto& [start, end] : stretches) total += std::max(0.0, std::min(end, to) - std::max(start, from));
  return total;
}

// Centiseconds, as whisper.cpp counts time.
int cs_to_samples(int64_t cs) { return static_cast<int>(cs / 100.0 * SAMPLE_RATE + 0.5); }
int64_t samples_to_cs(std::size_t n) { return static_cast<int64_t>(n / double(SAMPLE_RATE) * 100.0 + 0.5); }

// Piecewise-linear map from times in the speech-only audio back to the audio given.
class TimeMap {
 public:
  void add(int64_t processed, int64_t original) { points_.emplace_back(processed, original); }
  void finish() {
    std::stable_sort(points_.begin(), points_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    points_.erase(std::unique(points_.begin(), points_.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  points_.end());
  }
  int64_t to_original(int64_t t) const {
    if (points_.empty()) return t;
    if (t <= points_.front().first) return points_.front().second;
    if (t >= points_.back().first) return points_.back().second;
    auto hi = std::lower_bound(points_.begin(), points_.end(), t,
                               [](const auto& p, int64_t v) { return p.first < v; });
    if (hi->first == t) return hi->second;
    auto lo = hi - 1;
    return lo->second + (t - lo->first) * (hi->second - lo->second) / (hi->first - lo->first);
  }

 private:
  std::vector<std::pair<int64_t, int64_t>> points_;
};

constexpr const char* CANCELLED = "Transcription interrompue : le programme se ferme.";

// Hands the segments of a decode running on another thread to the caller's thread,
// in order. The caller can stop it: the decoder's next segment then throws, which
// aborts the decoding.
class SegmentRelay {
 public:
  struct Stopped {};
  void push(const Segment& segment) {
    std::lock_guard lock(m_);
    if (stopped_) throw Stopped{};
    queue_.push_back(segment);
    cv_.notify_all();
  }
  // The decoder is done (error: how it failed).
  void close(std::exception_ptr error) {
    std::lock_guard lock(m_);
    closed_ = true;
    error_ = std::move(error);
    cv_.notify_all();
  }
  void stop() {
    std::lock_guard lock(m_);
    stopped_ = true;
  }
  // The next segment; false once the decoder is done and every segment was taken.
  bool pop(Segment& out) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }
  std::exception_ptr error() {
    std::lock_guard lock(m_);
    return error_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Segment> queue_;
  bool closed_ = false;
  bool stopped_ = false;
  std::exception_ptr error_;
};

class WhisperCppModel final : public SpeechModel {
 public:
  // `background_vad`: a second voice model for background calls (the voice
  // model's context serves one call at a time).
  // `fixed_threads` > 0: every decode on that many threads; otherwise chosen
  // between 1 and every core (thread_choice.h). `now` is the clock that times the
  // live decodes. `stop` ends every decode for good (the program's end).
  WhisperCppModel(whisper_context* ctx, whisper_vad_context* vad, whisper_vad_context* background_vad,
                  int fixed_threads, DecodingMode mode, LiveDecodeObserver observer,
                  std::function<std::chrono::steady_clock::time_point()> now, std::stop_token stop)
      : ctx_(ctx),
        vad_(vad),
        background_vad_(background_vad),
        fixed_threads_(fixed_threads),
        chooser_(machine_cores(), machine_cores()),
        mode_(mode),
        observer_(std::move(observer)),
        now_(std::move(now)),
        stop_(std::move(stop)) {}
  ~WhisperCppModel() override {
    live_state_.reset();  // before the context it was made from
    whisper_vad_free(background_vad_);
    whisper_vad_free(vad_);
    whisper_free(ctx_);
  }
  WhisperCppModel(const WhisperCppModel&) = delete;
  WhisperCppModel& operator=(const WhisperCppModel&) = delete;

  std::string engine_name() const override { return ENGINE_NAME; }

  void transcribe(const std::vector<float>& samples, const TranscribeOptions& options,
                  const SegmentCallback& on_segment) override {
    if (options.background) return transcribe_in_background(samples, options, on_segment);
    // One worker on the live state: a state is not safe for concurrent decoding.
    // Made at Start (prepare_live) or on the first live call, so that a process
    // that only transcribes files holds one state, not two.
    std::lock_guard lock(decode_mutex_);
    const bool found_prepared = live_prepared_;
    make_live_state();
    const int threads = fixed_threads_ > 0 ? fixed_threads_ : chooser_.threads();
    bool tokenised = false;
    const DecoderPrompt prompt = prompt_for(options.lexicon, tokenised);
    live_load_.others_busy_cores();  // the reading starts with the decode
    const auto start = now_();
    const std::size_t decoded = decode(samples, options, on_segment, vad_, live_state_.get(), threads, prompt);
    if (decoded == 0) return;  // silence: untouched
    live_prepared_ = true;
    LiveDecodeReport report{threads, found_prepared,
                            std::chrono::duration<double>(now_() - start).count(),
                            static_cast<double>(samples.size()) / SAMPLE_RATE,
                            prompt.tokens ? static_cast<int>(prompt.tokens->size()) : 0, tokenised};
    // Throughput is measured on the speech the decoder was given: windows differ
    // in how much of it they hold.
    chooser_.after_window({report.decode_seconds, static_cast<double>(decoded) / SAMPLE_RATE},
                          live_load_.others_busy_cores());
    if (observer_) observer_(report);
  }

  void prepare_live() override {
    std::lock_guard lock(decode_mutex_);
    if (live_prepared_) return;
    make_live_state();
    // The first count from the load alone, read over the warm-up.
    live_load_.others_busy_cores();
    TranscribeOptions options;
    options.trim_audio_ctx = true;
    options.vad = false;
    const std::vector<float> audio = warm_up_audio();
    std::vector<float> speech;
    TimeMap unused;
    SpeechStretches unused_stretches;
    keep_speech_only(vad_, audio, speech, unused, unused_stretches);  // the voice model's first run too
    decode(audio, options, {}, vad_, live_state_.get(), fixed_threads_ > 0 ? fixed_threads_ : chooser_.threads(),
           {}, WARM_UP_TOKENS);
    chooser_.restart(live_load_.others_busy_cores());
    live_prepared_ = true;
  }

 private:
  // The prompt of `lexicon`: tokenised when it is not the lexicon of the last call
  // (`tokenised` then true), otherwise the tokens kept from then. Any thread.
  DecoderPrompt prompt_for(const LexiconPtr& lexicon, bool& tokenised) {
    std::lock_guard lock(prompt_mutex_);
    tokenised = lexicon != kept_prompt_.lexicon;
    if (tokenised) {
      kept_prompt_.prompt = prompt_of(ctx_, lexicon, PROMPT_TOKENS);
      kept_prompt_.lexicon = lexicon;
    }
    return kept_prompt_.prompt;
  }

  // Under decode_mutex_.
  void make_live_state() {
    if (live_state_) return;
    live_state_.reset(whisper_init_state(ctx_));
    if (!live_state_) throw std::runtime_error("Mémoire insuffisante pour la transcription en direct.");
  }

  // A whole file: as many threads as the load leaves cores free when it starts.
  int file_threads() const {
    if (fixed_threads_ > 0) return fixed_threads_;
    CoreLoad load;
    load.others_busy_cores();
    std::this_thread::sleep_for(FILE_LOAD_READING);
    return threads_for_load(machine_cores(), machine_cores(), load.others_busy_cores());
  }

  // A whole file: on a decoding state of its own (the weights are shared; whisper.cpp
  // lets each state decode beside the others) and its own voice model, on a thread
  // of the lowest priority that ends with the decode; the caller's thread hands the
  // segments to `on_segment` as they come.
  void transcribe_in_background(const std::vector<float>& samples, const TranscribeOptions& options,
                                const SegmentCallback& on_segment) {
    std::lock_guard lock(background_mutex_);
    if (stop_.stop_requested()) throw std::runtime_error(CANCELLED);
    if (samples.empty()) return;
    std::unique_ptr<whisper_state, decltype(&whisper_free_state)> state(whisper_init_state(ctx_),
                                                                        &whisper_free_state);
    if (!state) throw std::runtime_error("Mémoire insuffisante pour transcrire le fichier.");

    bool tokenised = false;
    const DecoderPrompt prompt = prompt_for(options.lexicon, tokenised);
    SegmentRelay relay;
    std::thread decoder([&] {
      set_up_file_decode_thread();
      std::exception_ptr error;
      try {
        decode(samples, options, [&relay](const Segment& seg) { relay.push(seg); }, background_vad_,
               state.get(), file_threads(), prompt);
      } catch (...) {
        error = std::current_exception();
      }
      relay.close(error);
    });
    std::exception_ptr callback_error;
    for (Segment seg; relay.pop(seg);) {
      if (callback_error || !on_segment) continue;
      try {
        on_segment(seg);
      } catch (...) {
        callback_error = std::current_exception();
        relay.stop();
      }
    }
    decoder.join();
    if (callback_error) std::rethrow_exception(callback_error);
    if (auto error = relay.error()) std::rethrow_exception(error);
  }

  // One decode on `state`, with the voice model `vad`, on `threads` CPU threads,
  // `prompt` before every window of it, each segment ending after `max_tokens`
  // tokens (0: no limit). The caller keeps the state and the voice model to itself.
  // Returns the samples given to the decoder: 0 when there was nothing to decode
  // (no audio, or no speech in it).
  std::size_t decode(const std::vector<float>& samples, const TranscribeOptions& options,
              const SegmentCallback& on_segment, whisper_vad_context* vad, whisper_state* state, int threads,
              const DecoderPrompt& prompt, int max_tokens = 0) {
    if (stop_.stop_requested()) throw std::runtime_error(CANCELLED);
    if (samples.empty()) return 0;

    const float* data = samples.data();
    std::size_t n = samples.size();
    std::vector<float> speech;
    TimeMap time_map;
    SpeechStretches stretches;
    if (options.vad) {
      keep_speech_only(vad, samples, speech, time_map, stretches);
      if (speech.empty()) return 0;  // nothing but silence: no segment
      data = speech.data();
      n = speech.size();
    }

    whisper_full_params p = whisper_full_default_params(
        options.beam_size > 1 ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY);
    p.n_threads = threads;
    p.max_tokens = max_tokens;
    if (max_tokens > 0) {
      // A bounded decode (the warm-up): one pass, no fallback to other temperatures.
      p.single_segment = true;
      p.temperature_inc = 0.0f;
    }
    p.language = options.language.c_str();
    p.detect_language = false;
    p.beam_search.beam_size = options.beam_size;
    p.greedy.best_of = 1;
    p.no_speech_thold = options.no_speech_threshold;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.print_special = false;
    p.vad = false;  // done above, with our thread count
    // whisper.cpp keeps the decoded text in its state between calls unless told not
    // to; every call starts clean here (windows and files share the recogniser).
    // Conditioning within the call is governed by the text-context budget.
    p.no_context = true;
    if (!options.condition_on_previous_text) p.n_max_text_ctx = 0;
    if (prompt.tokens && !prompt.tokens->empty()) {
      // The decoder takes the prompt within its text-context budget.
      p.prompt_tokens = prompt.tokens->data();
      p.prompt_n_tokens = static_cast<int>(prompt.tokens->size());
      p.carry_initial_prompt = true;
      p.n_max_text_ctx = std::max(p.n_max_text_ctx, p.prompt_n_tokens);
    }
    if (options.trim_audio_ctx) {
      const int frames = static_cast<int>((n + SAMPLES_PER_ENCODER_FRAME - 1) / SAMPLES_PER_ENCODER_FRAME);
      p.audio_ctx = std::min(whisper_model_n_audio_ctx(ctx_), frames + AUDIO_CTX_MARGIN_FRAMES);
    }

    CallState call{&time_map, &on_segment, static_cast<double>(samples.size()) / SAMPLE_RATE,
                   static_cast<double>(n) / SAMPLE_RATE, 0.0, nullptr, &stop_, prompt.terms,
                   options.vad ? &stretches : nullptr};
    if (mode_ == DecodingMode::speech_like) {
      p.temperature_inc = 0.0f;
      p.logits_filter_callback = &WhisperCppModel::end_like_speech;
      p.logits_filter_callback_user_data = &call;
    }
    p.new_segment_callback = &WhisperCppModel::on_new_segments;
    p.new_segment_callback_user_data = &call;
    p.abort_callback = [](void* user) {
      const auto* c = static_cast<CallState*>(user);
      return c->error != nullptr || c->stop->stop_requested();
    };
    p.abort_callback_user_data = &call;

    const int rc = whisper_full_with_state(ctx_, state, p, data, static_cast<int>(n));
    if (call.error) std::rethrow_exception(call.error);
    if (stop_.stop_requested()) throw std::runtime_error(CANCELLED);
    if (rc != 0) {
      throw std::runtime_error("La transcription a échoué (whisper.cpp, code " + std::to_string(rc) + ").");
    }
    return n;
  }

  struct CallState {
    const TimeMap* time_map;
    const SegmentCallback* on_segment;
    double duration;  // seconds of audio given
    double decoded_duration;  // seconds of audio the decoder sees (speech only)
    double decoded_until;     // end of the last segment, in the decoder's seconds
    std::exception_ptr error;
    const std::stop_token* stop;  // the model's
    PromptTerms prompt_terms;                // the terms of the prompt given, none without one
    const SpeechStretches* speech;           // what the voice filter kept; none without it
  };

  // Logits filter of the speech-like mode: once a decoder has written as many text
  // tokens as speech of its window's length gives, only end-of-text remains. The
  // window runs from the end of the last segment to 30 s later or to the end.
  static void end_like_speech(whisper_context* ctx, whisper_state*, const whisper_token_data* tokens,
                              int n_tokens, float* logits, void* user) {
    const auto* call = static_cast<const CallState*>(user);
    const whisper_token eot = whisper_token_eot(ctx);
    int text_tokens = 0;
    for (int i = 0; i < n_tokens; ++i) text_tokens += tokens[i].id < eot;
    const double window = std::clamp(call->decoded_duration - call->decoded_until, 0.0, 30.0);
    const int budget = std::max(1, static_cast<int>(std::lround(SPEECH_LIKE_TOKENS_PER_SECOND * window)));
    if (text_tokens < budget) return;
    const int n_vocab = whisper_n_vocab(ctx);
    for (int i = 0; i < n_vocab; ++i) {
      if (i != eot) logits[i] = -INFINITY;
    }
  }

  static void on_new_segments(whisper_context*, whisper_state* state, int n_new, void* user) {
    auto* call = static_cast<CallState*>(user);
    if (call->error) return;
    const int total = whisper_full_n_segments_from_state(state);
    if (total > 0) {
      call->decoded_until = std::max(call->decoded_until,
                                     whisper_full_get_segment_t1_from_state(state, total - 1) / 100.0);
    }
    try {
      for (int i = std::max(0, total - n_new); i < total; ++i) {
        const char* text = whisper_full_get_segment_text_from_state(state, i);
        // whisper.cpp may end a segment at the end of its 30 s window, past the audio.
        auto seconds = [&](int64_t cs) { return std::clamp(call->time_map->to_original(cs) / 100.0, 0.0, call->duration); };
        const double start = seconds(whisper_full_get_segment_t0_from_state(state, i));
        const double end = seconds(whisper_full_get_segment_t1_from_state(state, i));
        Segment seg{text ? text : "", start, end, whisper_full_get_segment_no_speech_prob_from_state(state, i),
                    call->prompt_terms, call->speech ? speech_between(*call->speech, start, end) : -1.0};
        if (*call->on_segment) (*call->on_segment)(seg);
      }
    } catch (...) {
      call->error = std::current_exception();  // stops the decoding; rethrown to the caller
    }
  }

  // The voice-activity filter: the stretches of speech, each followed by a little
  // overlap, separated by 0.1 s of silence, with a map of their times and where
  // they lie in `in` (`stretches`, seconds).
  static void keep_speech_only(whisper_vad_context* vad, const std::vector<float>& in, std::vector<float>& out,
                               TimeMap& time_map, SpeechStretches& stretches) {
    const whisper_vad_params vp = whisper_vad_default_params();
    std::unique_ptr<whisper_vad_segments, decltype(&whisper_vad_free_segments)> owned(
        whisper_vad_segments_from_samples(vad, vp, in.data(), static_cast<int>(in.size())),
        &whisper_vad_free_segments);
    whisper_vad_segments* segs = owned.get();
    if (!segs) throw std::runtime_error("La détection de la parole a échoué.");
    const int n_in = static_cast<int>(in.size());
    const int overlap = static_cast<int>(vp.samples_overlap * SAMPLE_RATE);
    const int n_seg = whisper_vad_segments_n_segments(segs);
    for (int i = 0; i < n_seg; ++i) {
      const auto t0 = static_cast<int64_t>(std::llround(whisper_vad_segments_get_segment_t0(segs, i)));
      const auto t1 = static_cast<int64_t>(std::llround(whisper_vad_segments_get_segment_t1(segs, i)));
      const int start = std::min(cs_to_samples(t0), n_in - 1);
      int end = std::min(cs_to_samples(t1), n_in - 1);
      const int speech_len = end - start;
      const bool last = i == n_seg - 1;
      if (!last) end = std::min(end + overlap, n_in - 1);
      if (end - start <= 0) continue;
      if (speech_len > 0) {
        stretches.emplace_back(static_cast<double>(start) / SAMPLE_RATE,
                               static_cast<double>(start + speech_len) / SAMPLE_RATE);
      }
      time_map.add(samples_to_cs(out.size()), t0);
      time_map.add(samples_to_cs(out.size() + speech_len), t1);
      out.insert(out.end(), in.begin() + start, in.begin() + end);
      if (!last) {
        const auto next_t0 = static_cast<int64_t>(std::llround(whisper_vad_segments_get_segment_t0(segs, i + 1)));
        time_map.add(samples_to_cs(out.size()), t1);
        time_map.add(samples_to_cs(out.size() + VAD_GAP_SAMPLES), next_t0);
        out.insert(out.end(), VAD_GAP_SAMPLES, 0.0f);
      }
    }
    time_map.finish();
  }

  std::mutex decode_mutex_;
  std::unique_ptr<whisper_state, decltype(&whisper_free_state)> live_state_{nullptr, &whisper_free_state};
  bool live_prepared_ = false;  // a live decode (or the warm-up) has run on live_state_
  std::mutex background_mutex_;
  std::mutex prompt_mutex_;
  // The lexicon of the last call and its prompt, under prompt_mutex_.
  struct KeptPrompt {
    LexiconPtr lexicon;
    DecoderPrompt prompt;
  };
  KeptPrompt kept_prompt_;
  whisper_context* ctx_;
  whisper_vad_context* vad_;
  whisper_vad_context* background_vad_;
  const int fixed_threads_;
  ThreadChooser chooser_;  // live decodes, under decode_mutex_
  CoreLoad live_load_;     // the same
  const DecodingMode mode_;
  const LiveDecodeObserver observer_;
  const std::function<std::chrono::steady_clock::time_point()> now_;
  const std::stop_token stop_;
};

}  // namespace

std::shared_ptr<SpeechModel> load_whisper_cpp_model(const std::filesystem::path& model_file,
                                                    const std::filesystem::path& vad_file,
                                                    int n_threads, DecodingMode mode,
                                                    LiveDecodeObserver observer, std::stop_token stop) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { whisper_log_set(&log_errors_only, nullptr); });

  check_model_file(model_file, "Modèle de reconnaissance vocale");
  check_model_file(vad_file, "Modèle de détection de la parole");

  // whisper.cpp takes its paths in UTF-8 (and widens them itself on Windows).
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(path_utf8(model_file).c_str(), cp);
  if (!ctx) {
    throw std::runtime_error("Modèle de reconnaissance vocale illisible ou endommagé : " + quoted(model_file) +
                             ". " + how_to_get(model_file));
  }
  whisper_vad_context_params vcp = whisper_vad_default_context_params();
  vcp.n_threads = VAD_THREADS;
  vcp.use_gpu = false;
  whisper_vad_context* vad = whisper_vad_init_from_file_with_params(path_utf8(vad_file).c_str(), vcp);
  whisper_vad_context* background_vad =
      vad ? whisper_vad_init_from_file_with_params(path_utf8(vad_file).c_str(), vcp) : nullptr;
  if (!vad || !background_vad) {
    whisper_vad_free(vad);
    whisper_free(ctx);
    throw std::runtime_error("Modèle de détection de la parole illisible ou endommagé : " + quoted(vad_file) +
                             ". " + how_to_get(vad_file));
  }
  return std::make_shared<WhisperCppModel>(ctx, vad, background_vad, std::max(0, n_threads), mode,
                                           std::move(observer), [] { return std::chrono::steady_clock::now(); },
                                           std::move(stop));
}

std::shared_ptr<SpeechModel> create_whisper_cpp_model(const std::filesystem::path& models_dir,
                                                      std::stop_token stop) {
  return load_whisper_cpp_model(models_dir / WHISPER_MODEL_FILE, models_dir / VAD_MODEL_FILE, 0,
                                DecodingMode::unbounded, {}, std::move(stop));
}

SpeechModelFactory whisper_cpp_factory(std::filesystem::path models_dir, std::stop_token stop) {
  return [dir = std::move(models_dir), stop = std::move(stop)] { return create_whisper_cpp_model(dir, stop); };
}

}  // namespace orvalis
