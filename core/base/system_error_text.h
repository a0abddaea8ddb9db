#pragma once
// The system's reasons for a failure, in French for the doctor. The common causes
// (missing file, permission, full disk, busy or absent device, refused connection,
// time-out, ...) get French words alone; any other keeps the system's own text
// after a French lead-in ("erreur système : …"). Any thread; never throws.
#include <string>
#include <system_error>

namespace orvalis {

// The reason behind an error code of the standard library or of the system.
std::string system_error_fr(const std::error_code& ec);
// The same for a C errno value (0 gives "erreur inconnue").
std::string errno_fr(int err);

// The portable condition of an error code, which the French words are chosen by:
// the standard library's own, completed on Windows with the system's codes it leaves
// unmapped (a device not ready, the network's refusals and time-outs).
// system_error_text_posix.cpp, system_error_text_win.cpp.
std::error_condition system_condition(const std::error_code& ec);

}  // namespace orvalis
