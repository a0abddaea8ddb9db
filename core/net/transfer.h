#pragma once
// One libcurl transfer, set up the way every request of the program is: http and
// https only, TLS peer and host verification with the program's trust
// (tls_trust.h), no signals, a connection time-out, the proxy, and a stop token
// looked at least once a second while the transfer runs, also while the other side
// is silent. The service calls (http.h) and the model download both go through it.
// A transfer belongs to the thread that made it; throws nothing (a handle libcurl
// could not give is reported by ready()).
#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace orvalis {

struct TransferSetup {
  std::string url;
  // Ends the transfer (CURLE_ABORTED_BY_CALLBACK, stopped() true) once stop is requested.
  std::stop_token stop;
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds total_timeout{0};  // the whole exchange; zero: no bound
  long stall_seconds = 0;                      // no byte for this long: time-out; zero: none
  // Up to 10 redirects; an https transfer is never led to plain http.
  bool follow_redirects = false;
  // The network as the browser of the session sees it: the system's proxy
  // (system_proxy_for), and on Windows its certificate store and the session's
  // identity for the proxy. Otherwise libcurl's own: the *_proxy variables, and
  // never any proxy for clear text, which only ever goes to this computer.
  bool system_network = false;
  std::string user_agent;
};

class CurlTransfer {
 public:
  explicit CurlTransfer(const TransferSetup& setup);
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // False when libcurl could give no handle (no memory): nothing else may be called.
  bool ready() const { return curl_ != nullptr; }
  CURL* handle() const { return curl_.get(); }
  // Adds a request header; false when there is no memory for it.
  bool add_header(const std::string& line);
  // Called at each progress tick of libcurl (at least once a second) while the
  // transfer runs and its token is not stopped.
  void on_tick(std::function<void()> tick) { tick_ = std::move(tick); }

  // Runs the transfer to its end.
  CURLcode perform();
  // The stop token ended the transfer.
  bool stopped() const { return stopped_; }
  // libcurl's own words on a failure: its error buffer, else its code's text.
  std::string detail(CURLcode rc) const;
  long response_code() const;
  // The proxy's answer to the tunnel request, 0 when none.
  long proxy_connect_code() const;
  // Whether a proxy stood between (the system's, or one from the environment).
  bool via_proxy() const { return via_proxy_; }

 private:
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_;
  std::stop_token stop_;
  std::function<void()> tick_;
  std::string proxy_;
  bool via_proxy_ = false;
  bool stopped_ = false;
  char errbuf_[CURL_ERROR_SIZE] = {};
};

// Whether the URL's scheme is https, in any case.
bool is_https(const std::string& url);

// The host part of a URL ("example.org" of "https://example.org:443/x").
std::string host_of(const std::string& url);

}  // namespace orvalis
