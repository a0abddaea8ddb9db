/*
 * Keeps the process's one speech model and its lexicon in file-scope slots, each behind its own
 * mutex, and turns short audio into text. transcribe_chunk takes the model from get_whisper_model,
 * which builds it once through the installed factory, and passes each decoded segment to
 * SegmentTexts, which drops silence, subtitle credits and a recited prompt before correcting and
 * keeping the rest.
 */
#include "core/speech/recogniser.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "core/lexicon/corrections.h"
#include "core/lexicon/prompt.h"
#include "core/speech/subtitle_credits.h"
#include "core/speech/text_join.h"

namespace orvalis {
namespace {

// Guards the creation of the recogniser, and nothing else.
std::mutex _whisper_lock;
std::shared_ptr<SpeechModel> _whisper_model;
SpeechModelFactory _model_factory;
// Guards the lexicon in force, and nothing else.
std::mutex _lexicon_lock;
LexiconPtr _lexicon;

}  // namespace

namespace speech_detail {

std::string trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(ws);
  // For "  ab ", first is 2 and last is 3, so the length last - first + 1 keeps the two characters
  // "ab".
  return std::string(s.substr(first, last - first + 1));
}

std::string join_with_spaces(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ' ';
    out += texts[i];
  }
  return out;
}

void SegmentTexts::add(const Segment& segment) {
  // The threshold check comes before trimming, so a segment dropped here is neither counted as a
  // credit nor kept aside as recited.
  if (segment.no_speech_prob >= NO_SPEECH_THRESHOLD) return;
  std::string text = trim(segment.text);
  // With keep_empty_ set, an empty text still gets its own slot in kept_.
  if (text.empty() && !keep_empty_) return;
  if (is_subtitle_credit(text)) {
    ++dropped_credits_;
    return;
  }
  if (is_prompt_said_back(text, segment.prompt_terms, segment.speech_seconds)) {
    dropped_recited_.push_back(std::move(text));
    return;
  }
  // Corrections apply only to text that passed every filter, so text left out as recited is kept
  // as decoded.
  if (lexicon_) text = apply_corrections(text, lexicon_->corrections).text;
  kept_.push_back(std::move(text));
}

}  // namespace speech_detail

std::shared_ptr<SpeechModel> get_whisper_model() {
  std::lock_guard lock(_whisper_lock);
  if (!_whisper_model) {
    // Creation takes seconds; the lock stays held so every other caller waits for
    // this instance. A throw leaves the slot empty for the next attempt.
    if (!_model_factory) throw std::runtime_error("Aucun moteur de reconnaissance vocale n'est installé.");
    _whisper_model = _model_factory();
  }
  return _whisper_model;
}

std::vector<std::string> dropped_lines(const SpeechText& counts) {
  std::vector<std::string> lines;
  if (counts.dropped_credits > 0) lines.push_back(dropped_credits_line(counts.dropped_credits));
  for (const std::string& text : counts.dropped_recited) lines.push_back(dropped_recited_line(text));
  return lines;
}

void set_lexicon(LexiconPtr lexicon) {
  std::lock_guard lock(_lexicon_lock);
  _lexicon = std::move(lexicon);
}

LexiconPtr lexicon_in_force() {
  std::lock_guard lock(_lexicon_lock);
  return _lexicon;
}

SpeechText transcribe_chunk(const std::vector<float>& audio) { return transcribe_chunk(audio, lexicon_in_force()); }

SpeechText transcribe_chunk(const std::vector<float>& audio, LexiconPtr lexicon) {
  // Checked before get_whisper_model, so audio under 0.4 s never creates the model and yields an
  // empty text.
  if (audio.size() < MIN_CHUNK_SAMPLES) return {};
  const auto model = get_whisper_model();

  TranscribeOptions options;
  options.condition_on_previous_text = false;
  options.trim_audio_ctx = true;
  options.lexicon = std::move(lexicon);

  speech_detail::SegmentTexts texts(/*keep_empty=*/true, options.lexicon);
  model->transcribe(audio, options, [&](const Segment& seg) { texts.add(seg); });
  return texts.result();
}

void prepare_live_decoding() { get_whisper_model()->prepare_live(); }

void set_speech_model_factory(SpeechModelFactory factory) {
  std::lock_guard lock(_whisper_lock);
  _model_factory = std::move(factory);
  // Dropping the cached model makes the next get_whisper_model call build one from the new
  // factory.
  _whisper_model.reset();
}

}  // namespace orvalis
