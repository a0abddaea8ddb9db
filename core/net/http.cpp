/*
 * Sends one HTTP request to the service with libcurl and returns the status, the body and the
 * Retry-After delay. http_send refuses any address that check_service_url rejects, sets up a
 * CurlTransfer, adds the headers, and installs append_body and read_header as callbacks. The body
 * is capped at MAX_RESPONSE_BYTES both by the sink and by curl's file-size limit. Failures become
 * TransportError with a kind: cancelled, too large, or the kind mapped from the curl code.
 * parse_url and is_loopback_host support the address check.
 */
#include "core/net/http.h"

#include <cctype>
#include <ctime>
#include <string_view>
#include <cstdlib>

#include <curl/curl.h>

#include "core/net/curl_global.h"
#include "core/net/transfer.h"

namespace orvalis {
namespace {

// A consultation letter is a few kilobytes: a larger answer is a fault of the
// service or of something in between, and is refused before it fills the memory.
struct BodySink {
  // Points at the response's body string; the sink does not own it.
  std::string* body;
  // Set by append_body so that http_send can tell an oversized answer from any other write error.
  bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  // The check comes before appending, so the body never exceeds MAX_RESPONSE_BYTES; returning a
  // count other than n makes curl abort.
  if (sink->body->size() + n > MAX_RESPONSE_BYTES) {
    sink->too_large = true;
    return 0;  // curl stops with a write error
  }
  sink->body->append(data, n);
  return n;
}

// Keeps the Retry-After of the last answer (after a "100 Continue" comes the real one).
size_t read_header(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  const size_t n = size * count;
  const std::string line(data, n);
  static constexpr std::string_view NAME = "retry-after:";
  // Each status line resets the delay, so a Retry-After sent with an interim answer does not carry
  // over to the final one.
  if (line.rfind("HTTP/", 0) == 0) response->retry_after = std::chrono::seconds(0);
  // Only the name part of the line is lowered. The line must be longer than the name, so a bare
  // "Retry-After:" line is ignored.
  if (line.size() > NAME.size()) {
    std::string head = line.substr(0, NAME.size());
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == NAME) response->retry_after = parse_retry_after(line.substr(NAME.size()));
  }
  return n;
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

// Parses with curl's own URL parser, so the host checked is the host curl connects to.
bool parse_url(const std::string& url, UrlParts& out) {
  CURLU* h = curl_url();
  if (!h) return false;
  // On any failure this stays false, and out may keep whatever it held before.
  bool ok = false;
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      out.scheme = scheme;
      out.host = host;
      for (auto& c : out.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (auto& c : out.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ok = true;
    }
    // curl_free accepts null, so both strings are freed even when only the scheme was read.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(h);
  return ok;
}

bool is_loopback_host(const std::string& host) {
  // Only these exact host strings are accepted in name form.
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 in dotted-quad form only.
  int parts = 0;
  size_t i = 0;
  int first = -1;
  while (i <= host.size()) {
    size_t j = i;
    while (j < host.size() && std::isdigit(static_cast<unsigned char>(host[j]))) ++j;
    if (j == i || j - i > 3) return false;
    const int v = std::atoi(host.substr(i, j - i).c_str());
    if (v > 255) return false;
    if (parts == 0) first = v;
    ++parts;
    if (j == host.size()) break;
    if (host[j] != '.') return false;
    i = j + 1;
  }
  return parts == 4 && first == 127;
}

}  // namespace

HttpStatusError::HttpStatusError(long status, std::chrono::seconds retry_after)
    : std::runtime_error(service_status_message(status)),
      status_(status),
      retry_after_(retry_after) {}

// Accepts either a number of seconds or an HTTP date. Example: " 120\r\n" trims to "120" and gives
// 120 s. More than nine digits are capped at 999999999 so stol cannot overflow; a date already
// past, or one curl_getdate cannot read, gives 0.
std::chrono::seconds parse_retry_after(const std::string& value) {
  const auto first = value.find_first_not_of(" \t");
  const auto last = value.find_last_not_of(" \t\r\n");
  if (first == std::string::npos || last < first) return std::chrono::seconds(0);
  const std::string v = value.substr(first, last - first + 1);
  if (v.find_first_not_of("0123456789") == std::string::npos) {
    if (v.size() > 9) return std::chrono::seconds(999999999);
    return std::chrono::seconds(std::stol(v));
  }
  const time_t when = curl_getdate(v.c_str(), nullptr);
  const time_t now = std::time(nullptr);
  if (when == -1 || when <= now) return std::chrono::seconds(0);
  return std::chrono::seconds(when - now);
}

// Returns an empty string when the address is allowed, else a French refusal: https to any host,
// http only to a loopback host, and no other scheme.
std::string check_service_url(const std::string& url) {
  UrlParts parts;
  if (url.empty() || !parse_url(url, parts) || parts.host.empty())
    return "Adresse du service invalide : « " + url + " »";
  if (parts.scheme == "https") return {};
  if (parts.scheme == "http") {
    if (is_loopback_host(parts.host)) return {};
    return "Adresse du service refusée : une connexion non chiffrée (http://) n'est permise "
           "que vers cet ordinateur. Utilisez une adresse https://.";
  }
  return "Adresse du service refusée : seules les adresses https:// sont permises.";
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  curl_global_once();
  std::string out;
  // Percent-encodes each name and value with curl and joins them as name=value pairs separated by
  // "&"; an escape that fails leaves that side empty instead of throwing.
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    char* n = curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size()));
    char* v = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    if (n) out += n;
    out += '=';
    if (v) out += v;
    curl_free(n);
    curl_free(v);
  }
  return out;
}

std::string too_large_message() {
  // Shifting right by 20 bits expresses the limit in mebibytes.
  return "Réponse du service trop volumineuse (plus de " + std::to_string(MAX_RESPONSE_BYTES >> 20) +
         " Mo) : elle a été abandonnée.";
}

HttpResponse http_send(const HttpRequest& request) {
  curl_global_once();
  // A stop already requested is reported before any address check or connection.
  if (request.stop.stop_requested()) throw TransportError(cancelled_message(), TransportFailure::cancelled);
  if (const std::string refused = check_service_url(request.url); !refused.empty())
    throw TransportError(refused);
  UrlParts parts;
  // The URL was just accepted, so parsing it again only recovers the host for the failure message.
  parse_url(request.url, parts);

  const long timeout_ms = static_cast<long>(request.timeout.count());
  TransferSetup setup;
  setup.url = request.url;
  setup.stop = request.stop;
  setup.connect_timeout = request.timeout;
  // The same duration limits both the connection and the whole transfer.
  setup.total_timeout = request.timeout;
  CurlTransfer transfer(setup);
  if (!transfer.ready()) throw TransportError("Erreur de communication avec le service (initialisation).");
  CURL* h = transfer.handle();
  const auto add_header = [&](const std::string& line) {
    if (!transfer.add_header(line)) throw TransportError("Erreur de communication avec le service (mémoire).");
  };
  for (const auto& line : request.headers) add_header(line);
  // curl would add "Expect: 100-continue" to large bodies; the program sends no
  // header of its own beyond the authorisation and the body's type.
  add_header("Expect:");

  HttpResponse response;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  // curl keeps pointers to sink and response, which live in this stack frame, and uses them only
  // until perform returns.
  BodySink sink{&response.body};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);
  // curl's own limit also refuses an answer whose announced length is too large, before any of its
  // body arrives.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_RESPONSE_BYTES));
  if (request.method == HttpRequest::Method::post) {
    if (!request.content_type.empty()) add_header("Content-Type: " + request.content_type);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy the body, so request.body must stay unchanged until perform
    // returns; the explicit size lets the body contain NUL bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = transfer.perform();
  if (rc != CURLE_OK) {
    // The size checks come first, because a write aborted by append_body also surfaces as a curl
    // error; a stop is checked next, then every other code.
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      throw TransportError(too_large_message(), TransportFailure::too_large);
    if (transfer.stopped()) throw TransportError(cancelled_message(), TransportFailure::cancelled);
    throw TransportError(service_failure_message(rc, transfer.detail(rc), parts.host, timeout_ms),
                         transport_failure_of(rc));
  }
  // Any HTTP status is returned unchanged; this function throws only for transport failures, not
  // for HTTP error codes.
  response.status = transfer.response_code();
  return response;
}

}  // namespace orvalis
