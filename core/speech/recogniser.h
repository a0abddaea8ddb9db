#pragma once
// The one speech recogniser of the process (a Whisper "small" model, 8-bit weights,
// on the CPU) and the transcription of short audio (live windows, the tail).
//
// Threads: every function here may be called from any thread at any time. The
// recogniser decodes one call at a time; concurrent callers wait inside it. No lock
// is held by the caller's side while decoding.
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/lexicon/lexicon.h"
#include "core/lexicon/prompt.h"

namespace orvalis {

// Audio handed to the recogniser: mono 32-bit float samples, full scale -1..+1.
inline constexpr int SAMPLE_RATE = 16000;
inline constexpr const char* WHISPER_MODEL = "small";
inline constexpr const char* LANGUAGE = "fr";   // imposed, never detected
inline constexpr int BEAM_SIZE = 3;
// Segments at or above this no-speech probability are dropped (by the engine and by us).
inline constexpr float NO_SPEECH_THRESHOLD = 0.55f;
// 0.4 s: shorter chunks are not decoded at all.
inline constexpr std::size_t MIN_CHUNK_SAMPLES = SAMPLE_RATE * 4 / 10;

// Model files, looked up in the models folder.
inline constexpr const char* WHISPER_MODEL_FILE = "ggml-small-q8_0.bin";
inline constexpr const char* VAD_MODEL_FILE = "ggml-silero-v6.2.0.bin";

// One stretch of decoded text. Times are seconds from the start of the audio given.
struct Segment {
  std::string text;   // may carry white space around the words
  double start;
  double end;
  float no_speech_prob;  // 0..1
  // What tells a segment that is the prompt said back (prompt.h): the terms of the
  // prompt given to the decode that wrote it (none: no prompt), and the seconds of
  // speech the voice filter heard between start and end (negative: no voice filter
  // ran, nothing known).
  PromptTerms prompt_terms = nullptr;
  double speech_seconds = -1.0;
};

struct TranscribeOptions {
  std::string language = LANGUAGE;
  int beam_size = BEAM_SIZE;
  bool vad = true;                          // drop stretches without speech first
  bool condition_on_previous_text = false;  // feed decoded text back as context
  float no_speech_threshold = NO_SPEECH_THRESHOLD;
  // Short audio only (live windows, tail): let the engine shrink its encoder
  // context to the audio's length; whole files keep the full context.
  bool trim_audio_ctx = false;
  // Whole files (minutes of decoding): the call runs beside the live windows, on a
  // decoding state of its own and at the lowest CPU priority, so that a window never
  // waits for it. Background calls are served one at a time among themselves.
  bool background = false;
  // The doctor's lexicon: its terms are the decoder's initial prompt, within the
  // decoder's budget (prompt.h). None: no prompt.
  LexiconPtr lexicon;
};

// The recogniser. Implementations accept concurrent calls and serve them one at a
// time, except that a background call (TranscribeOptions::background) never holds
// up the others: it may run at the same time as one of them. `on_segment` is called on the calling thread, once per segment, in time
// order, while decoding goes on; an exception thrown by it stops the decoding and
// reaches the caller of transcribe(). Failures throw std::runtime_error with a
// French message.
class SpeechModel {
 public:
  using SegmentCallback = std::function<void(const Segment&)>;
  virtual ~SpeechModel() = default;
  virtual void transcribe(const std::vector<float>& samples, const TranscribeOptions& options,
                          const SegmentCallback& on_segment) = 0;
  // Makes ready whatever the first live call would otherwise pay for (its decoding
  // state, the memory a decode touches first), so that the first window of a
  // recording decodes as fast as the others. Called at Start; a later live call
  // finds it done. May take a second; failures throw like transcribe().
  virtual void prepare_live() {}
  // Short name of the engine, shown to the doctor ("whisper.cpp").
  virtual std::string engine_name() const = 0;
};

// What a transcription gives: its text, how many segments were left out of it as
// subtitle credits (subtitle_credits.h), and the text of each one left out as the
// prompt said back (prompt.h). A bare text converts to one where nothing was left
// out.
struct SpeechText {
  std::string text;
  std::size_t dropped_credits = 0;
  std::vector<std::string> dropped_recited;  // trimmed, in the order decoded

  SpeechText() = default;
  SpeechText(std::string t, std::size_t dropped = 0) : text(std::move(t)), dropped_credits(dropped) {}
  SpeechText(const char* t) : text(t) {}

  // Adds to this one what `other` left out.
  void count_dropped(const SpeechText& other) {
    dropped_credits += other.dropped_credits;
    dropped_recited.insert(dropped_recited.end(), other.dropped_recited.begin(), other.dropped_recited.end());
  }
};

// The journal lines of what was left out (of one transcription, or over a
// recording with count_dropped): one line for the subtitle credits if any, then
// one line per segment left out as the prompt said back, naming its text.
std::vector<std::string> dropped_lines(const SpeechText& counts);

// Returns the recogniser, creating it on the first call (under `_whisper_lock`;
// concurrent first callers wait and get the same instance). A failed creation throws
// and leaves the slot empty, so the next call tries again.
std::shared_ptr<SpeechModel> get_whisper_model();

// The doctor's lexicon that steers the transcriptions started from now on
// (transcribe_chunk, transcribe_full_wav): its terms as the prompt, its corrections
// on every segment. Empty: none (after a logout). Any
// thread; a transcription in progress keeps the lexicon it started with.
void set_lexicon(LexiconPtr lexicon);
LexiconPtr lexicon_in_force();

// Text of a short array of samples, possibly empty. Fewer than MIN_CHUNK_SAMPLES
// samples give "" without creating the recogniser. Accepted segments (no-speech
// probability strictly below the threshold) are trimmed, corrected (the lexicon in
// force, corrections.h) and joined with one space; an accepted empty segment still
// takes its place (doubled, leading or trailing space); a segment that is wholly a
// subtitle credit is left out and counted, one that is the prompt said back
// (is_prompt_said_back) left out and kept aside with its text.
SpeechText transcribe_chunk(const std::vector<float>& audio);
// The same with `lexicon` (none: no prompt, no corrections) instead of the one in
// force: a recording keeps the lexicon of the doctor who started it.
SpeechText transcribe_chunk(const std::vector<float>& audio, LexiconPtr lexicon);

// The recogniser (created if need be) made ready for live windows
// (SpeechModel::prepare_live). Throws what get_whisper_model() throws.
void prepare_live_decoding();

// How get_whisper_model() creates the recogniser: whoever builds the program hands
// it its factory at start (the program: whisper.cpp's from the models folder,
// stopped with the background work, whisper_cpp_factory; the tests and the tools:
// their own). Without one, get_whisper_model() throws. It also empties the slot;
// call it while no decode runs.
using SpeechModelFactory = std::function<std::shared_ptr<SpeechModel>()>;
void set_speech_model_factory(SpeechModelFactory factory);

}  // namespace orvalis
