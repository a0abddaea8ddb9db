#pragma once
// The real recogniser: whisper.cpp with a ggml "small" model quantised to 8 bits
// and the Silero voice-activity model.
#include <filesystem>
#include <memory>

#include "transcript_claude_vps/speech/recogniser.h"

namespace orvalis {

inline constexpr const char* ENGINE_NAME = "whisper.cpp";

// Loads the model files. n_threads <= 0 means every core of the machine. Throws
// std::runtime_error with a French message naming a missing or unreadable file and
// saying how to get it.
std::shared_ptr<SpeechModel> load_whisper_cpp_model(const std::filesystem::path& model_file,
                                                    const std::filesystem::path& vad_file,
                                                    int n_threads = 0);

// The recogniser of the program: both files from MODELS_DIR(), every core.
std::shared_ptr<SpeechModel> create_whisper_cpp_model();

// Closing the program: a decode in progress stops at its next check (whisper.cpp's
// abort callback) and throws, and every later call throws at once, so that the
// threads that decode can be waited for. Any thread; there is no way back.
void cancel_all_decoding();
bool decoding_cancelled();

}  // namespace orvalis
