#pragma once
// One HTTP request of a resumable download (model_fetch.h): it reads the answer's
// headers, decides from its first bytes whether the answer continues the part file
// or replaces it, checks the size and the free space, writes the bytes into the
// part file and reports the progress. download_to_part runs one after another until
// the file is complete. Worker thread; the callbacks throw nothing, failures are
// kept in `failure`.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/models/model_fetch.h"

namespace orvalis::fetch_detail {

using Clock = std::chrono::steady_clock;
// Recent (time, bytes on disk) pairs, for the transfer speed.
using SpeedSamples = std::deque<std::pair<Clock::time_point, std::uint64_t>>;

struct Attempt {
  Attempt(const DownloadRequest& request, std::uint64_t have, SpeedSamples& samples)
      : req(request), offset(have), speed_samples(&samples) {}
  const DownloadRequest& req;
  CURL* curl = nullptr;
  std::uint64_t offset = 0;   // bytes of the part file before this request
  std::uint64_t written = 0;  // bytes added by this request
  std::uint64_t total = 0;
  long status = 0;
  long connect_code = 0;  // the proxy's answer to the tunnel request
  bool via_proxy = false;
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
  SpeedSamples* speed_samples = nullptr;
  Clock::time_point last_report{};

  std::uint64_t done() const { return offset + written; }
  // Progress to the caller, at most every progress_interval unless `force`.
  void report(bool force);

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self);

  // The parts of the callbacks and of run_attempt.
  TransferProgress progress();
  bool start_body();
  bool check_size_and_space();
  bool write(const char* data, std::size_t len);
  void close_file();
};

// Sends the request for the bytes after `a.offset` (a range sent with If-Range
// `validator` when the part is not empty) and runs it to its end. The part file is
// closed on return, its failures kept in `a.failure`. Throws std::runtime_error
// when libcurl cannot start.
CURLcode run_attempt(Attempt& a, const std::string& validator);

}  // namespace orvalis::fetch_detail
