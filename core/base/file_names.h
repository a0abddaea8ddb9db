#pragma once
// The fixed names of the files of a consultation folder and of a test folder, and
// the provider label written into them. Header only; any thread.

namespace orvalis {

inline constexpr const char* AUDIO_FILE = "audio.wav";                       // the recording
inline constexpr const char* RAW_TRANSCRIPT_FILE = "transcription_brute.txt";  // the raw transcript
inline constexpr const char* OBSERVATION_FILE = "observation_medicale.txt";   // the letter
inline constexpr const char* CONSULT_TYPE_FILE = "type_consultation.txt";     // "premiere" or "suivi"
inline constexpr const char* PROVIDER_FILE = "provider_utilise.txt";          // PROVIDER_LABEL
inline constexpr const char* PROVIDER_LABEL = "Serveur Orvalis (Haiku+Sonnet)";

}  // namespace orvalis
