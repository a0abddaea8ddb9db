#pragma once
// Values shared by the window, the speech engine, the recording flow and the test
// bench. The engine's name, model and language come from the speech recogniser.
#include <cstddef>

#include "core/speech/whisper_engine.h"  // ENGINE_NAME, WHISPER_MODEL, LANGUAGE

namespace orvalis {

inline constexpr int WINDOW_SEC = 5;  // length of a live transcription window, s
// Shortest transcript, in characters after trimming, that is sent to the service.
inline constexpr std::size_t MIN_TRANSCRIPT_CHARS = 30;

}  // namespace orvalis
