/*
 * Turns a system or library error into a French reason. The code is first reduced to its portable
 * condition by system_condition, then matched against a table of common conditions. Where the
 * platform defines EDQUOT, a quota overrun is checked next. Anything else keeps the system's own
 * message after a French lead-in. errno_fr wraps a C errno value as a generic-category code and
 * takes the same path.
 */
#include "core/base/system_error_text.h"

#include <cerrno>

namespace orvalis {

std::string system_error_fr(const std::error_code& ec) {
  // An empty code has no condition to name, so it gets the fixed text instead of an empty system
  // message.
  if (!ec) return "erreur inconnue";
  using std::errc;
  const std::error_condition c = system_condition(ec);
  struct Reason {
    errc code;
    const char* text;
  };
  // Several conditions share one text: both permission errors, both open-file limits and both
  // device errors. Entries are tried in order and the first match wins.
  static const Reason reasons[] = {
      {errc::no_such_file_or_directory, "fichier ou dossier introuvable"},
      {errc::permission_denied, "accès refusé (droits insuffisants)"},
      {errc::operation_not_permitted, "accès refusé (droits insuffisants)"},
      {errc::no_space_on_device, "disque plein"},
      {errc::read_only_file_system, "disque en lecture seule"},
      {errc::not_a_directory, "un élément du chemin n'est pas un dossier"},
      {errc::is_a_directory, "c'est un dossier, pas un fichier"},
      {errc::file_exists, "le fichier existe déjà"},
      {errc::directory_not_empty, "le dossier n'est pas vide"},
      {errc::filename_too_long, "nom de fichier trop long"},
      {errc::too_many_files_open, "trop de fichiers ouverts"},
      {errc::too_many_files_open_in_system, "trop de fichiers ouverts"},
      {errc::io_error, "erreur de lecture ou d'écriture du disque"},
      {errc::device_or_resource_busy, "périphérique ou fichier occupé par un autre programme"},
      {errc::no_such_device, "périphérique indisponible"},
      {errc::no_such_device_or_address, "périphérique indisponible"},
      {errc::connection_refused, "connexion refusée"},
      {errc::connection_reset, "connexion interrompue"},
      {errc::timed_out, "délai dépassé"},
      {errc::host_unreachable, "serveur injoignable"},
      {errc::network_unreachable, "réseau injoignable"},
      {errc::not_enough_memory, "mémoire insuffisante"},
  };
  for (const auto& r : reasons)
    if (c == r.code) return r.text;
#ifdef EDQUOT
  // EDQUOT has no std::errc name, so it is compared by category and value. This test is compiled
  // only where the headers define EDQUOT.
  if (c.category() == std::generic_category() && c.value() == EDQUOT) return "disque plein (quota atteint)";
#endif
  return "erreur système : " + ec.message();
}

std::string errno_fr(int err) {
  if (err == 0) return "erreur inconnue";
  return system_error_fr(std::error_code(err, std::generic_category()));
}

}  // namespace orvalis
