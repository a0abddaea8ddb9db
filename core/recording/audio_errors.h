#pragma once
// PortAudio's failures in French for the doctor: the common causes (microphone
// absent, unavailable or busy, format refused, time-out) in French words alone;
// any other keeps PortAudio's text after "erreur du système audio : ". Any thread;
// never throws.
#include <string>

namespace orvalis {

// `pa_error` is PortAudio's error code; for paUnanticipatedHostError,
// `host_error_code` and `host_text` are the host API's own (ALSA gives a negative
// errno), as Pa_GetLastHostErrorInfo() reports them.
std::string portaudio_error_fr(int pa_error, long host_error_code = 0, const std::string& host_text = {});

// The same for the error PortAudio just returned, with the host's details read here.
std::string last_portaudio_error_fr(int pa_error);

}  // namespace orvalis
