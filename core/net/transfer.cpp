/*
 * Wraps one libcurl easy handle per transfer. The constructor sets every option, add_header and
 * on_tick come before perform, and on_progress watches the stop token while perform runs.
 * Afterwards detail, response_code and proxy_connect_code read the outcome. libcurl keeps this
 * object's address for the error buffer and the progress callback.
 */
#include "core/net/transfer.h"

#include <cctype>

#include "core/net/curl_global.h"
#include "core/net/system_proxy.h"
#include "core/net/tls_trust.h"

namespace orvalis {

std::string host_of(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool is_https(const std::string& url) {
  static constexpr char SCHEME[] = "https:";
  if (url.size() < sizeof SCHEME - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof SCHEME; ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != SCHEME[i]) return false;
  }
  return true;
}

CurlTransfer::CurlTransfer(const TransferSetup& setup)
    : curl_((curl_global_once(), curl_easy_init()), &curl_easy_cleanup),
      headers_(nullptr, &curl_slist_free_all),
      stop_(setup.stop) {
  CURL* c = curl_.get();
  if (!c) return;
  const bool https = is_https(setup.url);
  curl_easy_setopt(c, CURLOPT_URL, setup.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // libcurl writes to this member's address, hence no copying.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf_);
  apply_tls_verification(c);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(setup.connect_timeout.count()));
  if (setup.total_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(setup.total_timeout.count()));
  if (setup.stall_seconds > 0) {
    // Less than 1 byte a second for stall_seconds ends the transfer as a time-out.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, setup.stall_seconds);
  }
  if (setup.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // A transfer that starts on https follows only https redirects; a redirect to http fails the
    // transfer.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  } else {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (setup.system_network) {
    apply_system_session(c);
    proxy_ = system_proxy_for(setup.url);
    if (!proxy_.empty()) curl_easy_setopt(c, CURLOPT_PROXY, proxy_.c_str());
    via_proxy_ = !proxy_.empty() || !env_proxy_for(setup.url).empty();
  } else if (!https) {
    // An empty proxy turns off every proxy for clear text, including those from the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  } else {
    // libcurl applies the environment's proxy itself; this only records whether one is in use.
    via_proxy_ = !env_proxy_for(setup.url).empty();
  }
  if (!setup.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, setup.user_agent.c_str());
  // Called at least once a second, also while the other side is silent: a stop
  // ends the transfer instead of waiting for the time-out.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
}

bool CurlTransfer::add_header(const std::string& line) {
  curl_slist* next = curl_slist_append(headers_.get(), line.c_str());
  if (!next) return false;
  // curl_slist_append returns the same head for a non-empty list, so release comes first;
  // otherwise reset would free the list that was just extended.
  headers_.release();
  headers_.reset(next);
  curl_easy_setopt(curl_.get(), CURLOPT_HTTPHEADER, headers_.get());
  return true;
}

int CurlTransfer::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<CurlTransfer*>(self);
  if (t->stop_.stop_requested()) {
    t->stopped_ = true;
    // A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK; stopped_ tells this
    // abort apart from others.
    return 1;
  }
  if (t->tick_) t->tick_();
  return 0;
}

CURLcode CurlTransfer::perform() {
  if (stop_.stop_requested()) {
    stopped_ = true;
    return CURLE_ABORTED_BY_CALLBACK;
  }
  return curl_easy_perform(curl_.get());
}

std::string CurlTransfer::detail(CURLcode rc) const {
  // The buffer starts zeroed, so an empty first byte means libcurl wrote nothing into it.
  return errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(rc));
}

long CurlTransfer::response_code() const {
  long status = 0;
  curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

long CurlTransfer::proxy_connect_code() const {
  long code = 0;
  curl_easy_getinfo(curl_.get(), CURLINFO_HTTP_CONNECTCODE, &code);
  return code;
}

}  // namespace orvalis
