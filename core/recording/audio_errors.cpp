/*
 * Maps a PortAudio error code to a French message. Known device and format failures get fixed
 * wording, host errors are sorted by their errno, and any other code carries PortAudio's own text.
 * last_portaudio_error_fr reads the host's details just after a failed call and passes them on.
 */
#include "core/recording/audio_errors.h"

#include <portaudio.h>

#include <cerrno>
#include <cstdlib>

#include "core/base/system_error_text.h"

namespace orvalis {

std::string portaudio_error_fr(int pa_error, long host_error_code, const std::string& host_text) {
  switch (pa_error) {
    case paNoError:
      return "aucune erreur";
    case paDeviceUnavailable:
      return "micro indisponible (débranché ou occupé par un autre programme)";
    case paInvalidDevice:
      return "micro introuvable";
    case paInvalidSampleRate:
    // These four format-related codes share one message.
    case paInvalidChannelCount:
    case paSampleFormatNotSupported:
    case paBadIODeviceCombination:
      return "format audio refusé par le micro";
    case paTimedOut:
      return "délai dépassé";
    case paInsufficientMemory:
      return "mémoire insuffisante";
    case paUnanticipatedHostError: {
      // ALSA reports the system's errno, negated.
      const long err = std::labs(host_error_code);
      // std::labs turns the negated errno back into the positive value the errno constants hold; a
      // positive code passes unchanged.
      if (err == EBUSY) return "micro occupé par un autre programme";
      if (err == ENODEV || err == ENOENT || err == ENXIO) return "micro indisponible (débranché ?)";
      if (err == EACCES || err == EPERM) return "accès au micro refusé";
      return "erreur du système audio : " +
             (host_text.empty() ? std::string(Pa_GetErrorText(pa_error)) : host_text);
    }
    default:
      return std::string("erreur du système audio : ") + Pa_GetErrorText(pa_error);
  }
}

std::string last_portaudio_error_fr(int pa_error) {
  long code = 0;
  std::string text;
  // Host details are read only for host errors; other codes keep code 0 and an empty text, which
  // the mapping ignores.
  if (pa_error == paUnanticipatedHostError) {
    // A null record or a null text leaves the defaults, so nothing null is dereferenced.
    if (const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo()) {
      code = info->errorCode;
      if (info->errorText) text = info->errorText;
    }
  }
  return portaudio_error_fr(pa_error, code, text);
}

}  // namespace orvalis
