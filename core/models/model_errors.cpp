/*
 * Builds the French error values of the model download and installation: a size in decimal
 * megabytes with a comma, a write failure that tells a full disk or quota apart from other errno
 * values, and the free-space shortage. Each one returns the exception for the caller to throw.
 */
#include "core/models/model_errors.h"

#include "core/base/system_error_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvalis {

DownloadCancelled::DownloadCancelled() : std::runtime_error("Téléchargement annulé.") {}

std::string format_megabytes(std::uint64_t bytes) {
  char buf[64];
  // For 123456789 bytes, 123.456789 is printed as "123.5 Mo", and the loop below then turns the
  // point into a comma: "123,5 Mo".
  std::snprintf(buf, sizeof buf, "%.1f Mo", static_cast<double>(bytes) / 1e6);
  std::string out = buf;
  for (char& c : out) {
    if (c == '.') c = ',';
  }
  return out;
}

std::runtime_error write_failure(const std::filesystem::path& file, int err) {
  // EDQUOT, the quota error, is tested only where the platform defines it, so either a full disk
  // or an exhausted quota gets the free-space advice.
  if (err == ENOSPC
#ifdef EDQUOT
      || err == EDQUOT
#endif
  ) {
    return std::runtime_error("Espace disque insuffisant : impossible d'écrire " + path_utf8(file) +
                              ". Libérez de la place sur le disque puis relancez le téléchargement.");
  }
  return std::runtime_error("Impossible d'écrire le fichier " + path_utf8(file) + " : " +
                            errno_fr(err) + ".");
}

std::runtime_error not_enough_space(const std::filesystem::path& dir, std::uintmax_t needed,
                                    std::uintmax_t available) {
  return std::runtime_error("Espace disque insuffisant dans " + path_utf8(dir) + " : il faut " +
                            format_megabytes(needed) + " libres, il reste " + format_megabytes(available) +
                            ". Libérez de la place puis relancez le téléchargement.");
}

}  // namespace orvalis
