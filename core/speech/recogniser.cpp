#include "core/speech/recogniser.h"

#include <mutex>
#include <utility>

#include "core/speech/subtitle_credits.h"
#include "core/speech/text_join.h"
#include "core/speech/whisper_engine.h"

namespace orvalis {
namespace {

// Guards the creation of the recogniser, and nothing else.
std::mutex _whisper_lock;
std::shared_ptr<SpeechModel> _whisper_model;
SpeechModelFactory _model_factory;
std::stop_token _decoding_stop;

}  // namespace

namespace speech_detail {

std::string trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(ws);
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
  if (segment.no_speech_prob >= NO_SPEECH_THRESHOLD) return;
  std::string text = trim(segment.text);
  if (text.empty() && !keep_empty_) return;
  if (is_subtitle_credit(text)) {
    ++dropped_credits_;
    return;
  }
  kept_.push_back(std::move(text));
}

}  // namespace speech_detail

std::shared_ptr<SpeechModel> get_whisper_model() {
  std::lock_guard lock(_whisper_lock);
  if (!_whisper_model) {
    // Creation takes seconds; the lock stays held so every other caller waits for
    // this instance. A throw leaves the slot empty for the next attempt.
    _whisper_model = _model_factory ? _model_factory() : create_whisper_cpp_model(_decoding_stop);
  }
  return _whisper_model;
}

void set_decoding_stop(std::stop_token stop) {
  std::lock_guard lock(_whisper_lock);
  _decoding_stop = std::move(stop);
}

SpeechText transcribe_chunk(const std::vector<float>& audio) {
  if (audio.size() < MIN_CHUNK_SAMPLES) return {};
  const auto model = get_whisper_model();

  TranscribeOptions options;
  options.condition_on_previous_text = false;
  options.trim_audio_ctx = true;

  speech_detail::SegmentTexts texts(/*keep_empty=*/true);
  model->transcribe(audio, options, [&](const Segment& seg) { texts.add(seg); });
  return texts.result();
}

void prepare_live_decoding() { get_whisper_model()->prepare_live(); }

void set_speech_model_factory(SpeechModelFactory factory) {
  std::lock_guard lock(_whisper_lock);
  _model_factory = std::move(factory);
  _whisper_model.reset();
}

}  // namespace orvalis
