#include "core/models/model_fetch.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "core/net/curl_global.h"
#include "core/net/http.h"
#include "core/net/tls_trust.h"
#include "core/async/background_tasks.h"
#include "core/models/model_errors.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winhttp.h>
#endif

namespace orvalis {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The doctor's cancel, or the program's end (the download runs as a background task).
bool download_cancelled(const DownloadRequest& req) {
  return (req.cancel && req.cancel->load()) || background_task_cancelled();
}

std::string host_of(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool starts_with_nocase(const char* s, std::size_t n, const char* prefix) {
  const std::size_t k = std::strlen(prefix);
  if (n < k) return false;
  for (std::size_t i = 0; i < k; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
  }
  return true;
}

// The proxy the environment gives libcurl for this URL (libcurl reads the same
// variables); used only to word an error.
std::string env_proxy_for(const std::string& url) {
  const bool https = url.rfind("https:", 0) == 0;
  static const char* const for_https[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  static const char* const for_http[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
  if (https) {
    for (const char* name : for_https) {
      if (const char* v = std::getenv(name); v && *v) return v;
    }
  } else {
    for (const char* name : for_http) {
      if (const char* v = std::getenv(name); v && *v) return v;
    }
  }
  return {};
}

std::string trim_header_value(std::string v) {
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
  std::size_t b = 0;
  while (b < v.size() && (v[b] == ' ' || v[b] == '\t')) ++b;
  return v.substr(b);
}

// The validator saved with a part, or "" when there is none.
std::string read_validator(const fs::path& part) {
  std::ifstream in(validator_file(part), std::ios::binary);
  std::string v;
  if (in) std::getline(in, v);
  return trim_header_value(v);
}

void forget_validator(const fs::path& part) {
  std::error_code ec;
  fs::remove(validator_file(part), ec);
}

// State of one HTTP request; the callbacks fill it.
struct Attempt {
  explicit Attempt(const DownloadRequest& request) : req(request) {}
  const DownloadRequest& req;
  CURL* curl = nullptr;
  std::uint64_t offset = 0;   // bytes of the part file before this request
  std::uint64_t written = 0;  // bytes added by this request
  std::uint64_t total = 0;
  long status = 0;
  bool body_started = false;
  bool cancelled = false;
  bool restart = false;
  std::int64_t range_start = -1;  // from Content-Range
  std::uint64_t range_total = 0;
  std::string etag;           // of this answer
  std::string last_modified;  // of this answer
  bool too_large = false;
  std::FILE* file = nullptr;
  std::optional<std::runtime_error> failure;
  std::deque<std::pair<Clock::time_point, std::uint64_t>>* speed_samples = nullptr;
  Clock::time_point last_report{};

  std::uint64_t done() const { return offset + written; }

  TransferProgress progress() {
    const auto now = Clock::now();
    auto& s = *speed_samples;
    s.emplace_back(now, done());
    while (s.size() > 2 && now - s.front().first > std::chrono::seconds(3)) s.pop_front();
    TransferProgress p{done(), total, 0.0};
    const double dt = std::chrono::duration<double>(now - s.front().first).count();
    if (dt > 0.2 && done() >= s.front().second) p.bytes_per_second = static_cast<double>(done() - s.front().second) / dt;
    return p;
  }

  void report(bool force) {
    if (!req.on_progress) return;
    const auto now = Clock::now();
    if (!force && now - last_report < req.progress_interval) return;
    last_report = now;
    req.on_progress(progress());
  }

  // First body bytes: decide whether the answer continues the part file or
  // replaces it, check the free space, open the file.
  bool start_body() {
    body_started = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 && status != 206) return true;  // error page: discarded
    if (status == 206 && (range_start < 0 || static_cast<std::uint64_t>(range_start) != offset)) {
      restart = true;  // a piece that does not continue the part: start again from zero
      return false;
    }
    if (status == 200) {
      offset = 0;  // whole file again: the server ignored the range
      curl_off_t len = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
      total = len > 0 ? static_cast<std::uint64_t>(len) : 0;
    } else {
      total = range_total;
    }
    if (total > req.max_bytes) {
      too_large = true;
      failure.emplace(too_large_download_message(host_of(req.url), req.max_bytes));
      return false;
    }
    if (total > 0) {
      std::error_code ec;
      const auto dir = req.part_file.parent_path().empty() ? fs::path(".") : req.part_file.parent_path();
      const auto space = fs::space(dir, ec);
      const std::uint64_t needed = total - std::min(total, offset) + req.reserve_after;
      if (!ec && space.available < needed) {
        failure.emplace(not_enough_space(dir, needed, space.available));
        return false;
      }
    }
    if (status == 200) {
      // A new part begins: its validator is the one every resume must send. A weak
      // ETag cannot vouch for single bytes; without a validator no resume is tried.
      const bool strong_etag = !etag.empty() && etag.rfind("W/", 0) != 0;
      const std::string validator = strong_etag ? etag : last_modified;
      forget_validator(req.part_file);
      if (!validator.empty()) {
        std::ofstream out(validator_file(req.part_file), std::ios::binary | std::ios::trunc);
        out << validator << '\n';
      }
    }
    errno = 0;
    file = file_io().open(req.part_file, status == 206 ? "ab" : "wb");
    if (!file) {
      failure.emplace(write_failure(req.part_file, errno));
      return false;
    }
    return true;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self) {
    auto* a = static_cast<Attempt*>(self);
    const std::size_t len = size * n;
    if (starts_with_nocase(data, len, "HTTP/")) {
      a->range_start = -1;
      a->range_total = 0;
      a->etag.clear();
      a->last_modified.clear();
    } else if (starts_with_nocase(data, len, "etag:")) {
      a->etag = trim_header_value(std::string(data + 5, len - 5));
    } else if (starts_with_nocase(data, len, "last-modified:")) {
      a->last_modified = trim_header_value(std::string(data + 14, len - 14));
    } else if (starts_with_nocase(data, len, "content-range:")) {
      const std::string v(data + 14, len - 14);
      unsigned long long first = 0, last = 0, full = 0;
      if (std::sscanf(v.c_str(), " bytes %llu-%llu/%llu", &first, &last, &full) == 3) {
        a->range_start = static_cast<std::int64_t>(first);
        a->range_total = full;
      } else if (std::sscanf(v.c_str(), " bytes */%llu", &full) == 1) {
        a->range_total = full;
      }
    }
    return len;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self) {
    auto* a = static_cast<Attempt*>(self);
    const std::size_t len = size * n;
    if (!a->body_started && !a->start_body()) return 0;
    if (!a->file) return len;  // body of an error answer
    if (a->done() + len > a->req.max_bytes) {
      a->too_large = true;
      a->failure.emplace(too_large_download_message(host_of(a->req.url), a->req.max_bytes));
      return 0;
    }
    errno = 0;
    if (file_io().write(a->file, data, len) != len) {
      a->failure.emplace(write_failure(a->req.part_file, errno ? errno : EIO));
      return 0;
    }
    a->written += len;
    return len;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* a = static_cast<Attempt*>(self);
    if (download_cancelled(a->req)) {
      a->cancelled = true;
      return 1;
    }
    if (a->file) a->report(false);
    return 0;
  }

  // Closes the part file, forced to disk first (it may be renamed into place next);
  // a failed flush or close (full disk, device error) becomes the failure.
  void close_file() {
    if (!file) return;
    errno = 0;
    const bool flushed = file_io().flush(file);
    int err = errno;
    errno = 0;
    const bool closed = file_io().close(file);
    if (flushed) err = errno;
    file = nullptr;
    if ((!flushed || !closed) && !failure) failure.emplace(write_failure(req.part_file, err ? err : EIO));
  }
};

bool is_cut_connection(CURLcode c) {
  switch (c) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_OPERATION_TIMEDOUT:
      return true;
    default:
      return false;
  }
}

void sleep_unless_cancelled(const DownloadRequest& req) {
  const auto until = Clock::now() + req.retry_delay;
  while (Clock::now() < until) {
    if (download_cancelled(req)) throw DownloadCancelled();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string http_status_message(long status, const std::string& host) {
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

std::string too_large_download_message(const std::string& host, std::uint64_t max_bytes) {
  return "Le serveur de téléchargement (" + host + ") envoie plus que la taille attendue du fichier (" +
         format_megabytes(max_bytes) + " au plus) : le téléchargement a été arrêté et la partie reçue supprimée.";
}

fs::path validator_file(const fs::path& part_file) {
  fs::path v = part_file;
  v += ".validateur";
  return v;
}

std::string transfer_failure_message(int curl_code, long proxy_connect_code, bool via_proxy, const std::string& host) {
  const auto code = static_cast<CURLcode>(curl_code);
  if (proxy_connect_code == 407) return http_status_message(407, host);
  const std::string proxy_msg =
      "Le proxy réseau ne permet pas d'atteindre le serveur de téléchargement (" + host +
      "). Vérifiez les réglages du proxy de cet ordinateur (ou demandez-les au service informatique) puis réessayez.";
  if (proxy_connect_code >= 300 || code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_PROXY) return proxy_msg;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
      if (via_proxy) return proxy_msg;
      return "Pas de connexion réseau : le serveur de téléchargement (" + host +
             ") est injoignable. Vérifiez la connexion Internet de cet ordinateur puis réessayez.";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "Le certificat de sécurité du serveur de téléchargement (" + host +
             ") n'a pas pu être vérifié : le téléchargement a été refusé par sécurité. Un proxy ou un antivirus "
             "qui inspecte les connexions HTTPS peut en être la cause ; contactez le service informatique.";
    case CURLE_SSL_CONNECT_ERROR:
      return "La connexion sécurisée avec le serveur de téléchargement (" + host +
             ") n'a pas pu être établie. Un proxy ou un pare-feu filtre peut-être les connexions HTTPS ; "
             "réessayez plus tard ou contactez le service informatique.";
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "Le serveur de téléchargement (" + host + ") a renvoyé vers une adresse non sûre ; le téléchargement "
             "a été arrêté.";
    default:
      if (is_cut_connection(code)) {
        return "La connexion a été coupée pendant le téléchargement. La partie déjà reçue est conservée : "
               "relancez le téléchargement pour reprendre là où il s'est arrêté.";
      }
      return "Le téléchargement a échoué (" + curl_error_fr(curl_code) + ").";
  }
}

std::uint64_t download_to_part(const DownloadRequest& req) {
  curl_global_once();
  const std::string host = host_of(req.url);
  const std::string proxy = system_proxy_for(req.url);
  const bool via_proxy = !proxy.empty() || !env_proxy_for(req.url).empty();
  std::deque<std::pair<Clock::time_point, std::uint64_t>> speed_samples;
  int fruitless = 0;
  std::uint64_t furthest = 0;  // the longest the part has been
  bool first_attempt = true;
  bool restarted = false;  // the part was dropped once as unusable

  while (true) {
    if (download_cancelled(req)) throw DownloadCancelled();
    std::error_code ec;
    std::uint64_t have = fs::exists(req.part_file, ec) ? fs::file_size(req.part_file, ec) : 0;
    const std::string validator = have > 0 ? read_validator(req.part_file) : std::string();
    if (have > 0 && (validator.empty() || have > req.max_bytes)) {
      // Nothing proves which version of the file the part holds: start again.
      fs::remove(req.part_file, ec);
      have = 0;
    }
    if (first_attempt) furthest = have;
    first_attempt = false;

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw std::runtime_error("Le téléchargement n'a pas pu démarrer (mémoire insuffisante).");
    Attempt a{req};
    a.curl = curl.get();
    a.offset = have;
    a.speed_samples = &speed_samples;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may never downgrade an HTTPS download.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, req.url.rfind("https:", 0) == 0 ? "https" : "http,https");
    apply_tls_verification(c);
#ifdef _WIN32
    // Trust the Windows certificate store too, so a company's own root (TLS
    // inspection) that IT installed there is accepted like in the browser.
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    // Corporate proxies often want the Windows session's identity (NTLM/Kerberos).
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(c, CURLOPT_PROXYUSERPWD, ":");
#endif
    if (!proxy.empty()) curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Orvalis-dictee/1.0");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, req.connect_timeout_seconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, req.stall_timeout_seconds);
    const std::string range = std::to_string(have) + "-";
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    if (have > 0) {
      curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
      // The server sends the rest only if the file is still the one the part began
      // with; otherwise the whole new file (200), which replaces the part.
      headers.reset(curl_slist_append(nullptr, ("If-Range: " + validator).c_str()));
      if (!headers) throw std::runtime_error("Le téléchargement n'a pas pu démarrer (mémoire insuffisante).");
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Attempt::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Attempt::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Attempt::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &a);

    const CURLcode res = curl_easy_perform(c);
    a.close_file();
    if (!a.body_started) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    long connect_code = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connect_code);

    if (a.cancelled) throw DownloadCancelled();
    if (a.too_large) {
      fs::remove(req.part_file, ec);
      forget_validator(req.part_file);
    }
    if (a.failure) throw *a.failure;

    if (a.restart) {
      if (restarted) throw std::runtime_error("Le serveur de téléchargement a renvoyé une partie inattendue du fichier.");
      fs::remove(req.part_file, ec);
      forget_validator(req.part_file);
      restarted = true;
      continue;
    }
    if (res == CURLE_OK && a.status == 416 && !restarted) {
      // The part is already as long as the file (or longer): complete, or stale.
      if (a.range_total > 0 && have == a.range_total) {
        a.total = have;
        a.report(true);
        forget_validator(req.part_file);
        return have;
      }
      fs::remove(req.part_file, ec);
      forget_validator(req.part_file);
      restarted = true;
      continue;
    }
    if (res == CURLE_OK && a.status != 200 && a.status != 206) {
      throw std::runtime_error(http_status_message(a.status, host));
    }
    const bool complete = res == CURLE_OK && (a.total == 0 || a.done() == a.total);
    if (complete) {
      a.total = a.done();
      a.report(true);
      forget_validator(req.part_file);
      return a.done();
    }
    // Cut mid-transfer (or a body shorter than announced): go on from what is on disk.
    const bool cut = res == CURLE_OK || (is_cut_connection(res) && (a.body_started || res != CURLE_OPERATION_TIMEDOUT));
    if (!cut) throw std::runtime_error(transfer_failure_message(res, connect_code, via_proxy, host));
    // Progress is a part longer than ever before: a server that cuts every answer
    // without a validator (each attempt then starts from zero) gives up in time too.
    if (a.done() > furthest) {
      furthest = a.done();
      fruitless = 0;
    } else {
      ++fruitless;
    }
    if (fruitless >= req.max_fruitless_attempts) {
      throw std::runtime_error(transfer_failure_message(CURLE_PARTIAL_FILE, 0, false, host));
    }
    sleep_unless_cancelled(req);
  }
}

#ifdef _WIN32
namespace {
std::string narrow(const wchar_t* w) {
  if (!w) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// Picks the entry for the URL's scheme from a WinINet proxy list such as
// "http=proxy:3128;https=proxy:3129" or a plain "proxy:3128".
std::string pick_proxy(const std::string& list, bool https) {
  std::string plain;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    const auto end = list.find_first_of("; ", pos);
    const std::string item = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? list.size() + 1 : end + 1;
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string::npos) {
      if (plain.empty()) plain = item;
    } else if (item.substr(0, eq) == (https ? "https" : "http")) {
      return item.substr(eq + 1);
    }
  }
  return plain;
}
}  // namespace

std::string system_proxy_for(const std::string& url) {
  // Explicit environment settings win, as libcurl applies them itself.
  if (!env_proxy_for(url).empty()) return {};
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return {};
  std::string list;
  if (ie.fAutoDetect || ie.lpszAutoConfigUrl) {
    // Proxy auto-configuration (WPAD or a PAC script), as the browser would use it.
    HINTERNET session = WinHttpOpen(L"Orvalis", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (session) {
      WINHTTP_AUTOPROXY_OPTIONS opts{};
      if (ie.lpszAutoConfigUrl) {
        opts.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        opts.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
      } else {
        opts.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        opts.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      opts.fAutoLogonIfChallenged = TRUE;
      const int wn = MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, nullptr, 0);
      std::wstring wurl(wn > 0 ? wn - 1 : 0, L'\0');
      if (wn > 1) MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, wurl.data(), wn);
      WINHTTP_PROXY_INFO info{};
      if (WinHttpGetProxyForUrl(session, wurl.c_str(), &opts, &info)) {
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) list = narrow(info.lpszProxy);
        if (info.lpszProxy) GlobalFree(info.lpszProxy);
        if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
      }
      WinHttpCloseHandle(session);
    }
  }
  if (list.empty() && ie.lpszProxy) list = narrow(ie.lpszProxy);
  if (ie.lpszAutoConfigUrl) GlobalFree(ie.lpszAutoConfigUrl);
  if (ie.lpszProxy) GlobalFree(ie.lpszProxy);
  if (ie.lpszProxyBypass) GlobalFree(ie.lpszProxyBypass);
  std::string proxy = pick_proxy(list, url.rfind("https:", 0) == 0);
  if (!proxy.empty() && proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}
#else
std::string system_proxy_for(const std::string&) {
  // libcurl reads http_proxy, https_proxy, all_proxy and no_proxy itself.
  return {};
}
#endif

}  // namespace orvalis
