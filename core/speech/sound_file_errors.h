#pragma once
// libsndfile's failures in French for the doctor: a system error gets the system's
// reason in French (missing file, permission, full disk, ...), the common format
// failures French words alone; any other keeps the library's text after "erreur du
// fichier audio : ". Any thread; never throws.
#include <string>

namespace orvalis {

// `sf_code` is sf_error()'s value, `library_text` sf_strerror()'s, `saved_errno`
// the errno read right after the failed call (used for system errors).
std::string sndfile_error_fr(int sf_code, const std::string& library_text, int saved_errno);

}  // namespace orvalis
