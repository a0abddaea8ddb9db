#pragma once
// What a failed transfer means, in French: the one table from libcurl's codes and
// the HTTP statuses to the words the doctor reads, for the service calls and for
// the model download. Also how a failure counts for a caller deciding whether to
// try again. Pure functions; any thread; throw nothing but std::bad_alloc.
#include <string>

namespace orvalis {

// Why an exchange did not complete, for callers that decide whether to try again.
enum class TransportFailure {
  other,               // refused address, memory, an unlisted library error
  timed_out,           // the call's own time-out
  unreachable,         // no connection to the host
  name_not_resolved,   // the host's name is unknown
  connection_cut,      // sent or received nothing, the answer stopped short, an
                       // HTTP/2 stream or a proxy's exchange broke off
  secure_connection,   // the TLS handshake failed or was cut short (not the certificate)
  certificate,         // the certificate was refused
  cancelled,           // the program is ending
  too_large,           // the answer was larger than allowed
};

// What a libcurl failure means for a caller deciding whether to try again.
TransportFailure transport_failure_of(int curl_code);

// The reason of a libcurl failure in French: the common causes (name not
// resolved, connection refused, time-out, secure connection, cut connection) in
// French words alone; any other keeps the library's text (`library_text`, else
// curl's own) after "erreur réseau : ".
std::string curl_error_fr(int curl_code, const std::string& library_text = {});

// The French name of an HTTP error status ("non autorisé" for 401), empty for
// one without a name here.
std::string http_reason_fr(long status);

// ---- The service calls ----

// "Erreur HTTP 404 (ressource introuvable)": the service's error status.
std::string service_status_message(long status);

// "Connexion sécurisée au service impossible : le certificat de sécurité du serveur
// (HOST) n'a pas pu être vérifié, la connexion a été refusée." — the certificate is not
// signed by a trusted authority, or names another server.
std::string certificate_refused_message(const std::string& host);

// "Échange avec le service interrompu : le programme se ferme."
std::string cancelled_message();

// A service call's transfer failed with `curl_code` (not a stop, not a too large
// answer): the message, naming the service's `host` and the call's time-out.
// `library_text` is libcurl's own account of it.
std::string service_failure_message(int curl_code, const std::string& library_text, const std::string& host,
                                    long timeout_ms);

// ---- The model download ----

// French messages of a failed download. `curl_code` is libcurl's result,
// `proxy_connect_code` the proxy's answer to the tunnel request (0 when none),
// `via_proxy` whether a proxy was in use.
std::string transfer_failure_message(int curl_code, long proxy_connect_code, bool via_proxy,
                                     const std::string& host);
std::string http_status_message(long status, const std::string& host);

// A transfer cut short that a download goes on with: the connection broke, or
// stayed silent too long.
bool is_cut_connection(int curl_code);

}  // namespace orvalis
