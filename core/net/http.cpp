#include "core/net/http.h"

#include <cctype>
#include <ctime>
#include <string_view>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "core/net/curl_global.h"
#include "core/net/tls_trust.h"
#include "core/async/background_tasks.h"

namespace orvalis {
namespace {

std::string reason_fr(long status) {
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

// A consultation letter is a few kilobytes: a larger answer is a fault of the
// service or of something in between, and is refused before it fills the memory.
struct BodySink {
  std::string* body;
  bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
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
  if (line.rfind("HTTP/", 0) == 0) response->retry_after = std::chrono::seconds(0);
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
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(h);
  return ok;
}

bool is_loopback_host(const std::string& host) {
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

// Ends the transfer once the background task running it has been cancelled.
int stop_when_cancelled(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return background_task_cancelled() ? 1 : 0;
}

}  // namespace

HttpStatusError::HttpStatusError(long status, std::chrono::seconds retry_after)
    : std::runtime_error([status] {
        std::string text = "Erreur HTTP " + std::to_string(status);
        const std::string reason = reason_fr(status);
        if (!reason.empty()) text += " (" + reason + ")";
        return text;
      }()),
      status_(status),
      retry_after_(retry_after) {}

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

std::string curl_error_fr(int curl_code, const std::string& library_text) {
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
      return "erreur réseau : " +
             (library_text.empty() ? std::string(curl_easy_strerror(static_cast<CURLcode>(curl_code)))
                                   : library_text);
  }
}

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
      return TransportFailure::certificate;
    case CURLE_SSL_CONNECT_ERROR:  // also a handshake cut short
      return TransportFailure::secure_connection;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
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

std::string certificate_refused_message(const std::string& host) {
  return "Connexion sécurisée au service impossible : le certificat de sécurité du serveur (" + host +
         ") n'a pas pu être vérifié, la connexion a été refusée.";
}

std::string too_large_message() {
  return "Réponse du service trop volumineuse (plus de " + std::to_string(MAX_RESPONSE_BYTES >> 20) +
         " Mo) : elle a été abandonnée.";
}

std::string cancelled_message() { return "Échange avec le service interrompu : le programme se ferme."; }

HttpResponse http_send(const HttpRequest& request) {
  curl_global_once();
  if (background_task_cancelled()) throw TransportError(cancelled_message(), TransportFailure::cancelled);
  if (const std::string refused = check_service_url(request.url); !refused.empty())
    throw TransportError(refused);
  UrlParts parts;
  parse_url(request.url, parts);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw TransportError("Erreur de communication avec le service (initialisation).");
  CURL* h = curl.get();

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                      &curl_slist_free_all);
  const auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) throw TransportError("Erreur de communication avec le service (mémoire).");
    headers.release();
    headers.reset(next);
  };
  for (const auto& line : request.headers) add_header(line);
  // curl would add "Expect: 100-continue" to large bodies; the program sends no
  // header of its own beyond the authorisation and the body's type.
  add_header("Expect:");

  HttpResponse response;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const long timeout_ms = static_cast<long>(request.timeout.count());

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  apply_tls_verification(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  BodySink sink{&response.body};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &read_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_RESPONSE_BYTES));
  // Called at least once a second, also while the service is silent: the program's
  // end stops the exchange instead of waiting for the time-out.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &stop_when_cancelled);
  // Clear text is only ever allowed to this computer: never through a proxy.
  if (parts.scheme == "http") curl_easy_setopt(h, CURLOPT_PROXY, "");

  if (request.method == HttpRequest::Method::post) {
    if (!request.content_type.empty()) add_header("Content-Type: " + request.content_type);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    const std::string detail = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      throw TransportError(too_large_message(), TransportFailure::too_large);
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw TransportError(cancelled_message(), TransportFailure::cancelled);
    const TransportFailure failure = transport_failure_of(rc);
    switch (failure) {
      case TransportFailure::timed_out:
        throw TransportError("Délai dépassé : le service n'a pas répondu en " +
                                 std::to_string((timeout_ms + 999) / 1000) + " s.",
                             failure);
      case TransportFailure::name_not_resolved:
        throw TransportError("Adresse du service introuvable (" + parts.host + ").", failure);
      case TransportFailure::unreachable:
        throw TransportError("Impossible de joindre le service (" + parts.host + ") : " +
                                 curl_error_fr(rc, detail) + ".",
                             failure);
      case TransportFailure::certificate:
        throw TransportError(certificate_refused_message(parts.host), failure);
      case TransportFailure::secure_connection:
        throw TransportError("Connexion sécurisée au service impossible : " + curl_error_fr(rc, detail) + ".",
                             failure);
      default:
        if (rc == CURLE_SSL_CIPHER)
          throw TransportError("Connexion sécurisée au service impossible : " + curl_error_fr(rc, detail) + ".");
        throw TransportError("Erreur de communication avec le service : " + curl_error_fr(rc, detail) + ".", failure);
    }
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace orvalis
