/*
 * Turns libcurl result codes and HTTP statuses into French messages. Every message built from a
 * libcurl code first asks transport_failure_of for its kind, then singles out a few raw codes on
 * top (CURLE_OUT_OF_MEMORY, CURLE_SSL_CIPHER, CURLE_PROXY, the redirect errors). The service-call
 * messages name the host and the time-out. The download messages add advice on the proxy, the
 * network and resuming, and use http_status_message for statuses.
 */
#include "core/net/transfer_messages.h"

#include <curl/curl.h>

namespace orvalis {

// Codes that are not listed, such as CURLE_OUT_OF_MEMORY or CURLE_SSL_CIPHER, fall to other.
TransportFailure transport_failure_of(int curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFailure::timed_out;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportFailure::name_not_resolved;
    case CURLE_COULDNT_CONNECT:
      return TransportFailure::unreachable;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return TransportFailure::certificate;
    case CURLE_SSL_CONNECT_ERROR:  // also a handshake cut short
      return TransportFailure::secure_connection;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    // A proxy's own failure counts as a cut connection here; is_cut_connection and
    // transfer_failure_message treat it separately.
    case CURLE_PROXY:
      return TransportFailure::connection_cut;
    case CURLE_ABORTED_BY_CALLBACK:
      return TransportFailure::cancelled;
    case CURLE_FILESIZE_EXCEEDED:
      return TransportFailure::too_large;
    default:
      return TransportFailure::other;
  }
}

std::string curl_error_fr(int curl_code, const std::string& library_text) {
  // Cancelled, too large and other all reach the default, which keeps the library's words unless
  // memory ran out.
  switch (transport_failure_of(curl_code)) {
    case TransportFailure::name_not_resolved:
      return "nom du serveur introuvable";
    case TransportFailure::unreachable:
      return "connexion refusée";
    case TransportFailure::timed_out:
      return "délai dépassé";
    case TransportFailure::secure_connection:
      return "connexion sécurisée impossible";
    case TransportFailure::certificate:
      return "certificat du serveur non vérifiable";
    case TransportFailure::connection_cut:
      return "connexion coupée";
    default:
      if (curl_code == CURLE_OUT_OF_MEMORY) return "mémoire insuffisante";
      // The caller's text wins; without it, CURLE_ABORTED_BY_CALLBACK reads as "erreur réseau : "
      // followed by curl_easy_strerror's text.
      return "erreur réseau : " +
             (library_text.empty() ? std::string(curl_easy_strerror(static_cast<CURLcode>(curl_code)))
                                   : library_text);
  }
}

std::string http_reason_fr(long status) {
  // Only the statuses listed have a name; 407 and 418, for instance, give an empty string.
  switch (status) {
    case 400: return "requête invalide";
    case 401: return "non autorisé";
    case 403: return "accès refusé";
    case 404: return "ressource introuvable";
    case 405: return "méthode non permise";
    case 408: return "délai de requête dépassé";
    case 409: return "conflit";
    case 413: return "requête trop volumineuse";
    case 422: return "requête non traitable";
    case 429: return "trop de requêtes";
    case 500: return "erreur interne du serveur";
    case 502: return "passerelle incorrecte";
    case 503: return "service indisponible";
    case 504: return "délai de la passerelle dépassé";
    default: return {};
  }
}

// ---- The service calls ----

std::string service_status_message(long status) {
  // 404 gives "Erreur HTTP 404 (ressource introuvable)", while 418 gives just "Erreur HTTP 418",
  // since it has no French name.
  std::string text = "Erreur HTTP " + std::to_string(status);
  const std::string reason = http_reason_fr(status);
  if (!reason.empty()) text += " (" + reason + ")";
  return text;
}

std::string certificate_refused_message(const std::string& host) {
  return "Connexion sécurisée au service impossible : le certificat de sécurité du serveur (" + host +
         ") n'a pas pu être vérifié, la connexion a été refusée.";
}

std::string cancelled_message() { return "Échange avec le service interrompu : le programme se ferme."; }

std::string service_failure_message(int curl_code, const std::string& library_text, const std::string& host,
                                    long timeout_ms) {
  const std::string reason = curl_error_fr(curl_code, library_text);
  switch (transport_failure_of(curl_code)) {
    case TransportFailure::timed_out:
      // Rounded up to whole seconds: 15000 ms gives 15 s, and 1500 ms gives 2 s.
      return "Délai dépassé : le service n'a pas répondu en " + std::to_string((timeout_ms + 999) / 1000) + " s.";
    case TransportFailure::name_not_resolved:
      return "Adresse du service introuvable (" + host + ").";
    case TransportFailure::unreachable:
      // reason adds the French cause, "connexion refusée", after the host.
      return "Impossible de joindre le service (" + host + ") : " + reason + ".";
    case TransportFailure::certificate:
      return certificate_refused_message(host);
    case TransportFailure::secure_connection:
      return "Connexion sécurisée au service impossible : " + reason + ".";
    default:
      // CURLE_SSL_CIPHER is classed as other, yet it reads to the user as a secure-connection
      // failure.
      if (curl_code == CURLE_SSL_CIPHER) return "Connexion sécurisée au service impossible : " + reason + ".";
      return "Erreur de communication avec le service : " + reason + ".";
  }
}

// ---- The model download ----

bool is_cut_connection(int curl_code) {
  // Decides whether a download goes on by trying again: time-outs and broken connections do, every
  // other failure does not.
  switch (transport_failure_of(curl_code)) {
    case TransportFailure::timed_out:
      return true;
    case TransportFailure::connection_cut:
      return curl_code != CURLE_PROXY;  // the proxy refused: trying again changes nothing
    default:
      return false;
  }
}

std::string http_status_message(long status, const std::string& host) {
  // 403, 404 and 407 get their own advice. Any other status of 500 or more reads as temporary, and
  // the rest as a plain error: 502 gives "momentanément indisponible (erreur HTTP 502)".
  switch (status) {
    case 403:
      return "Le serveur de téléchargement (" + host +
             ") refuse l'accès au fichier du modèle (erreur HTTP 403). Réessayez plus tard ; si le problème "
             "persiste, le réseau de l'établissement bloque peut-être ce site.";
    case 404:
      return "Le fichier du modèle est introuvable sur le serveur de téléchargement (" + host +
             ", erreur HTTP 404). Son adresse a peut-être changé : contactez le support.";
    case 407:
      return "Le proxy réseau demande une identification (erreur HTTP 407) : le téléchargement ne peut pas "
             "passer. Vérifiez les réglages du proxy avec le service informatique.";
    default:
      if (status >= 500) {
        return "Le serveur de téléchargement (" + host + ") est momentanément indisponible (erreur HTTP " +
               std::to_string(status) + "). Réessayez plus tard.";
      }
      return "Le serveur de téléchargement (" + host + ") a répondu par une erreur (HTTP " +
             std::to_string(status) + ").";
  }
}

std::string transfer_failure_message(int curl_code, long proxy_connect_code, bool via_proxy, const std::string& host) {
  // Checked first because 407 is also 300 or more, and would otherwise get the general proxy
  // message.
  if (proxy_connect_code == 407) return http_status_message(407, host);
  const std::string proxy_msg =
      "Le proxy réseau ne permet pas d'atteindre le serveur de téléchargement (" + host +
      "). Vérifiez les réglages du proxy de cet ordinateur (ou demandez-les au service informatique) puis réessayez.";
  const auto code = static_cast<CURLcode>(curl_code);
  // A refusal from the proxy tunnel, an unknown proxy name or a proxy failure all point the user
  // to the proxy settings.
  if (proxy_connect_code >= 300 || code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_PROXY) return proxy_msg;
  // A redirect loop, or a redirect to a scheme the transfer does not allow (an https download led
  // to http), ends here.
  if (code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL) {
    return "Le serveur de téléchargement (" + host + ") a renvoyé vers une adresse non sûre ; le téléchargement "
           "a été arrêté.";
  }
  switch (transport_failure_of(curl_code)) {
    case TransportFailure::name_not_resolved:
    case TransportFailure::unreachable:
    case TransportFailure::timed_out:
      // Behind a proxy the connection goes through it, so these failures send the user to the
      // proxy settings rather than to the Internet connection.
      if (via_proxy) return proxy_msg;
      return "Pas de connexion réseau : le serveur de téléchargement (" + host +
             ") est injoignable. Vérifiez la connexion Internet de cet ordinateur puis réessayez.";
    case TransportFailure::certificate:
      return "Le certificat de sécurité du serveur de téléchargement (" + host +
             ") n'a pas pu être vérifié : le téléchargement a été refusé par sécurité. Un proxy ou un antivirus "
             "qui inspecte les connexions HTTPS peut en être la cause ; contactez le service informatique.";
    case TransportFailure::secure_connection:
      return "La connexion sécurisée avec le serveur de téléchargement (" + host +
             ") n'a pas pu être établie. Un proxy ou un pare-feu filtre peut-être les connexions HTTPS ; "
             "réessayez plus tard ou contactez le service informatique.";
    default:
      // Among the codes that may resume, only cut-connection codes reach this point: time-outs
      // returned above, and CURLE_PROXY returned earlier still.
      if (is_cut_connection(curl_code)) {
        return "La connexion a été coupée pendant le téléchargement. La partie déjà reçue est conservée : "
               "relancez le téléchargement pour reprendre là où il s'est arrêté.";
      }
      // No library text is passed here, so the default branch of curl_error_fr quotes
      // curl_easy_strerror's text.
      return "Le téléchargement a échoué (" + curl_error_fr(curl_code) + ").";
  }
}

}  // namespace orvalis
