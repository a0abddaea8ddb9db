/*
 * Turns a libsndfile error code into a French message: errno_fr's text for system errors, fixed
 * French phrases for three format failures, and the library's own text otherwise.
 */
#include "core/speech/sound_file_errors.h"

#include <sndfile.h>

#include "core/base/system_error_text.h"

namespace orvalis {

std::string sndfile_error_fr(int sf_code, const std::string& library_text, int saved_errno) {
  switch (sf_code) {
    case SF_ERR_SYSTEM:
      // A system error with no saved errno (0) falls through to the library's text below.
      if (saved_errno != 0) return errno_fr(saved_errno);
      break;
    case SF_ERR_UNRECOGNISED_FORMAT:
      return "format de fichier audio non reconnu";
    case SF_ERR_MALFORMED_FILE:
      return "fichier audio endommagé";
    case SF_ERR_UNSUPPORTED_ENCODING:
      return "codage audio non pris en charge";
    default:
      break;
  }
  return "erreur du fichier audio : " + library_text;
}

}  // namespace orvalis
