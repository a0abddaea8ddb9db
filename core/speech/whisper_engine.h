#pragma once
// The real recogniser: whisper.cpp with a ggml "small" model quantised to 8 bits
// and the Silero voice-activity model.
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

#include "core/speech/recogniser.h"

namespace orvalis {

inline constexpr const char* ENGINE_NAME = "whisper.cpp";

// How long the decoder may run on a stretch of audio. The program always decodes
// `unbounded` (the model alone decides where a segment ends). `speech_like` is for
// the benchmarks only: a model with random weights rarely ends a segment by itself
// and falls back to higher temperatures, which real weights seldom do; this mode
// ends each segment (end-of-text forced) after as many text tokens as real French
// speech of that length gives, and turns the temperature fallback off.
enum class DecodingMode { unbounded, speech_like };

// Text tokens per second of speech kept by the voice filter, for `speech_like`.
// tools/speech_bench/token_rate.sh derives it from the benchmark's own French text
// (consultation_fr.txt, 315 words, read by espeak-ng): 694 tokens in Whisper's
// byte-level BPE vocabulary (the GPT-2 one of its English models; the multilingual
// one is not published as a package and encodes French in fewer tokens, so the
// figure errs on the slow side) over the 93.1 s of that reading the voice filter
// keeps.
inline constexpr double SPEECH_LIKE_TOKENS_PER_SECOND = 7.45;

// What one live decode was (diagnostics: benchmarks, tests).
struct LiveDecodeReport {
  int threads = 0;              // CPU threads it ran on
  bool found_prepared = false;  // its decoding state was made and used before it began
  double decode_seconds = 0;
  double audio_seconds = 0;
  int prompt_tokens = 0;          // tokens of the lexicon's prompt the decoder was given
  bool prompt_tokenised = false;  // this decode tokenised them (its lexicon was new)
};
// Called on the decoding thread after each live decode that reached the model
// (not after a window the voice filter found silent).
using LiveDecodeObserver = std::function<void(const LiveDecodeReport&)>;

// Loads the model files. n_threads <= 0: the thread count is chosen per live
// window from what the machine gives (thread_choice.h, between 1 and every core),
// and per whole file from the load when it starts; n_threads > 0: always that many.
// Once `stop` is requested (the program is closing), a decode in progress stops at
// its next check (whisper.cpp's abort callback) and throws "Transcription
// interrompue : le programme se ferme.", and every later call throws it at once,
// so that the threads that decode can be waited for.
// Throws std::runtime_error with a French message naming a missing or unreadable
// file and saying how to get it.
std::shared_ptr<SpeechModel> load_whisper_cpp_model(const std::filesystem::path& model_file,
                                                    const std::filesystem::path& vad_file,
                                                    int n_threads = 0,
                                                    DecodingMode mode = DecodingMode::unbounded,
                                                    LiveDecodeObserver observer = {},
                                                    std::stop_token stop = {});

// The recogniser of the program: both files from `models_dir`, threads chosen
// from what the machine gives, stopped for good by `stop` (a decode in progress
// stops at its next check, every later one fails at once).
std::shared_ptr<SpeechModel> create_whisper_cpp_model(const std::filesystem::path& models_dir,
                                                      std::stop_token stop = {});

// The factory get_whisper_model() uses in the program: create_whisper_cpp_model
// with these.
SpeechModelFactory whisper_cpp_factory(std::filesystem::path models_dir, std::stop_token stop);

// The platform's part (whisper_engine_posix.cpp, whisper_engine_win.cpp), run first
// by the thread that decodes a whole file: names it "whisper_file" where the system
// keeps thread names, and makes it and the threads it starts from then on (the
// decoder's) run only when nothing else wants the CPU. For a thread that ends with
// its decode: an unprivileged thread cannot take back a higher priority on Linux.
void set_up_file_decode_thread();

}  // namespace orvalis
