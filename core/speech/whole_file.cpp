#include "core/speech/whole_file.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/speech/recogniser.h"
#include "core/speech/text_join.h"
#include "core/speech/wav_input.h"

namespace orvalis {

SpeechText transcribe_full_wav(const std::filesystem::path& wav_path,
                                std::function<void(int pct, const std::string& text_so_far)> progress_cb) {
  const std::vector<float> samples = read_wav_for_recogniser(wav_path);
  const double total_seconds = static_cast<double>(samples.size()) / SAMPLE_RATE;
  const auto model = get_whisper_model();

  TranscribeOptions options;
  options.condition_on_previous_text = true;
  // Minutes of decoding: beside the live windows, never in their way.
  options.background = true;
  options.lexicon = lexicon_in_force();

  speech_detail::SegmentTexts texts(/*keep_empty=*/false, options.lexicon);
  model->transcribe(samples, options, [&](const Segment& seg) {
    texts.add(seg);
    if (progress_cb && total_seconds > 0) {
      // The caller shows completion itself: the percent stops at 99.
      const double pct = std::floor(seg.end / total_seconds * 100.0);
      progress_cb(static_cast<int>(std::clamp(pct, 0.0, 99.0)), texts.joined());
    }
  });
  return texts.result();
}

}  // namespace orvalis
