#pragma once
// Values shared by the window, the speech engine and the recording flow.
#include <cstddef>

namespace orvalis {

inline constexpr char ENGINE_NAME[] = "whisper.cpp";  // the recogniser's engine
inline constexpr char WHISPER_MODEL[] = "small";      // model size
inline constexpr char LANGUAGE[] = "fr";              // spoken language
inline constexpr int WINDOW_SEC = 5;                  // length of a live transcription window, s
// Shortest transcript, in characters after trimming, that is sent to the service.
inline constexpr std::size_t MIN_TRANSCRIPT_CHARS = 30;

}  // namespace orvalis
