/*
 * Reads a WAV file into recogniser samples and runs the whisper model over all of it at once,
 * conditioning each segment on the text before it. Segment texts judged to be speech are trimmed
 * and kept in order. After each segment the caller gets a percent and the text so far, and the
 * kept texts are finally joined with spaces.
 */
#include "transcript_claude_vps/speech/whole_file.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "transcript_claude_vps/speech/recogniser.h"
#include "transcript_claude_vps/speech/text_join.h"
#include "transcript_claude_vps/speech/wav_input.h"

namespace orvalis {

std::string transcribe_full_wav(const std::filesystem::path& wav_path,
                                std::function<void(int pct, const std::string& text_so_far)> progress_cb) {
  const std::vector<float> samples = read_wav_for_recogniser(wav_path);
  const double total_seconds = static_cast<double>(samples.size()) / SAMPLE_RATE;
  const auto model = get_whisper_model();

  TranscribeOptions options;
  options.condition_on_previous_text = true;

  std::vector<std::string> accepted;
  model->transcribe(samples, options, [&](const Segment& seg) {
    // Segments dropped here still report progress below, so the percent keeps moving through
    // silence.
    if (seg.no_speech_prob < NO_SPEECH_THRESHOLD) {
      std::string text = speech_detail::trim(seg.text);
      if (!text.empty()) accepted.push_back(std::move(text));
    }
    // An empty file gives zero seconds, and the check skips progress rather than divide by zero.
    if (progress_cb && total_seconds > 0) {
      // The caller shows completion itself: the percent stops at 99.
      const double pct = std::floor(seg.end / total_seconds * 100.0);
      progress_cb(static_cast<int>(std::clamp(pct, 0.0, 99.0)), speech_detail::join_with_spaces(accepted));
    }
  });
  return speech_detail::join_with_spaces(accepted);
}

}  // namespace orvalis
