#pragma once
// The HTTP exchanges of the service client: one synchronous libcurl request per
// call, a time-out for the whole exchange, no retries, no redirects, TLS peer and
// host verification always on.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalis {

// The service answered with a status from 400 to 599. The text names the code.
class HttpStatusError : public std::runtime_error {
 public:
  explicit HttpStatusError(long status, std::chrono::seconds retry_after = std::chrono::seconds(0));
  long status() const { return status_; }
  // The wait the service asked for (its Retry-After), zero when none.
  std::chrono::seconds retry_after() const { return retry_after_; }

 private:
  long status_;
  std::chrono::seconds retry_after_;
};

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
  too_large,           // the answer was larger than MAX_RESPONSE_BYTES
};

// The exchange did not complete: no connection, unknown host, TLS failure, time-out,
// or an address the program refuses to use.
class TransportError : public std::runtime_error {
 public:
  TransportError(const std::string& message, bool timed_out = false)
      : std::runtime_error(message),
        failure_(timed_out ? TransportFailure::timed_out : TransportFailure::other) {}
  TransportError(const std::string& message, TransportFailure failure)
      : std::runtime_error(message), failure_(failure) {}
  bool timed_out() const { return failure_ == TransportFailure::timed_out; }
  TransportFailure failure() const { return failure_; }

 private:
  TransportFailure failure_;
};

// The answer is not the JSON the call expects.
class InvalidResponseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpRequest {
  enum class Method { get, post };
  Method method = Method::get;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent for POST
  std::string content_type;          // sent for POST
  std::chrono::milliseconds timeout{15000};
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // The answer's Retry-After (seconds, or an HTTP date turned into seconds from
  // now), zero when absent or unreadable.
  std::chrono::seconds retry_after{0};
};

// The wait a Retry-After value asks for: "120" or an HTTP date; zero when it is
// neither, or in the past.
std::chrono::seconds parse_retry_after(const std::string& value);

// The largest answer body accepted (a letter is a few kilobytes).
inline constexpr std::size_t MAX_RESPONSE_BYTES = std::size_t{16} << 20;
// "Réponse du service trop volumineuse (plus de 16 Mo) : elle a été abandonnée."
std::string too_large_message();

// "Connexion sécurisée au service impossible : le certificat de sécurité du serveur
// (HOST) n'a pas pu être vérifié, la connexion a été refusée." — the certificate is not
// signed by a trusted authority, or names another server.
std::string certificate_refused_message(const std::string& host);

// "Échange avec le service interrompu : le programme se ferme."
std::string cancelled_message();

// Sends the request and waits for the whole answer. Throws TransportError, also
// when the answer is larger than MAX_RESPONSE_BYTES, and within about a second
// when the background task that sends it is cancelled (the program is ending).
HttpResponse http_send(const HttpRequest& request);

// The reason of a libcurl failure in French: the common causes (name not
// resolved, connection refused, time-out, secure connection, cut connection) in
// French words alone; any other keeps the library's text (`library_text`, else
// curl's own) after "erreur réseau : ".
std::string curl_error_fr(int curl_code, const std::string& library_text = {});

// What a libcurl failure means for a caller deciding whether to try again.
TransportFailure transport_failure_of(int curl_code);

// "a=1&b=2" with each name and value percent-encoded, in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// Whether the base URL may carry credentials: https:// anywhere, http:// only to a
// loopback address (localhost, 127.0.0.0/8, ::1). Returns an empty string when the
// URL is acceptable, otherwise the French reason.
std::string check_service_url(const std::string& url);

}  // namespace orvalis
