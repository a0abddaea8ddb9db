#pragma once
// The HTTP exchanges of the service client: one synchronous request per call
// (transfer.h), a time-out for the whole exchange, no retries, no redirects, TLS
// peer and host verification always on. Any thread.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "core/net/transfer_messages.h"  // TransportFailure and the French words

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
  // Ends the exchange within about a second once stop is requested (the program is
  // ending): TransportError with cancelled_message().
  std::stop_token stop;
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

// Sends the request and waits for the whole answer. Throws TransportError, also
// when the answer is larger than MAX_RESPONSE_BYTES, and within about a second
// once the request's stop token is stopped.
HttpResponse http_send(const HttpRequest& request);

// "a=1&b=2" with each name and value percent-encoded, in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// Whether the base URL may carry credentials: https:// anywhere, http:// only to a
// loopback address (localhost, 127.0.0.0/8, ::1). Returns an empty string when the
// URL is acceptable, otherwise the French reason.
std::string check_service_url(const std::string& url);

}  // namespace orvalis
