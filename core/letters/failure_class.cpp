// Which failures of a letter's service call pass (sent again later), which need a
// login, and which are final.
#include <algorithm>
#include <string>

#include "core/base/file_writer.h"
#include "core/letters/pending_letters.h"
#include "core/net/http.h"
#include "core/service/orvalis_client.h"

namespace orvalis {

FailureClass classify_generation_failure(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const TransportError& e) {
    switch (e.failure()) {
      case TransportFailure::timed_out:
        return {FailureKind::transient, "delai_depasse"};
      case TransportFailure::unreachable:
        return {FailureKind::transient, "hors_connexion"};
      case TransportFailure::name_not_resolved:
        return {FailureKind::transient, "nom_introuvable"};
      case TransportFailure::connection_cut:
        return {FailureKind::transient, "connexion_coupee"};
      case TransportFailure::secure_connection:
        return {FailureKind::transient, "connexion_securisee"};
      case TransportFailure::cancelled:
        return {FailureKind::transient, "fermeture"};
      default:
        return {FailureKind::permanent, {}};
    }
  } catch (const HttpStatusError& e) {
    const long s = e.status();
    if (s == 401) return {FailureKind::login, {}};
    // 408 and 429 say "not now", 5xx "not here yet": the same request may pass later.
    if (s == 408 || s == 429 || (s >= 500 && s <= 599)) {
      return {FailureKind::transient, "serveur_" + std::to_string(s), std::min(e.retry_after(), MAX_SERVICE_WAIT)};
    }
    return {FailureKind::permanent, {}};
  } catch (const OtherAccountError&) {
    return {FailureKind::other_account, {}};
  } catch (const AuthError&) {
    return {FailureKind::login, {}};
  } catch (const WaitTimeoutError&) {
    return {FailureKind::transient, "delai_90s"};
  } catch (const FileWriteError&) {
    // The letter came but could not be kept (full disk, failing device): asked again.
    return {FailureKind::transient, "ecriture"};
  } catch (...) {
    return {FailureKind::permanent, {}};
  }
}

}  // namespace orvalis
