#pragma once
// Transcription of a whole WAV file with the shared recogniser.
#include <filesystem>
#include <functional>
#include <string>

#include "core/speech/recogniser.h"

namespace orvalis {

// Reads any PCM or float WAV file (mixed down to mono, resampled to SAMPLE_RATE) and
// returns its transcript: accepted non-empty segment texts, trimmed, corrected and
// joined by single spaces, subtitle credits left out and counted, the prompt said
// back left out and kept aside with its text (recogniser.h), the lexicon in force (recogniser.h) as the prompt. Blocks for the whole transcription: call it on a background thread.
// The recogniser decodes it as a background call: a live window never waits for it.
// `progress_cb`, when given, is called on the calling thread after every segment the
// recogniser delivers, with the percent done (0..99; never 100) and the text so far;
// it is not called when the file holds no samples. Errors (unreadable file, not a
// WAV, recogniser failure) throw std::runtime_error with a French message.
SpeechText transcribe_full_wav(
    const std::filesystem::path& wav_path,
    std::function<void(int pct, const std::string& text_so_far)> progress_cb = {});

}  // namespace orvalis
