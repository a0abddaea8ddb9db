#include "core/models/download_attempt.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/models/model_errors.h"
#include "core/models/part_validator.h"
#include "core/net/transfer.h"

namespace orvalis::fetch_detail {
namespace fs = std::filesystem;

namespace {

bool starts_with_nocase(const char* s, std::size_t n, const char* prefix) {
  const std::size_t k = std::strlen(prefix);
  if (n < k) return false;
  for (std::size_t i = 0; i < k; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
  }
  return true;
}

}  // namespace

TransferProgress Attempt::progress() {
  const auto now = Clock::now();
  auto& s = *speed_samples;
  s.emplace_back(now, done());
  while (s.size() > 2 && now - s.front().first > std::chrono::seconds(3)) s.pop_front();
  TransferProgress p{done(), total, 0.0};
  const double dt = std::chrono::duration<double>(now - s.front().first).count();
  if (dt > 0.2 && done() >= s.front().second) p.bytes_per_second = static_cast<double>(done() - s.front().second) / dt;
  return p;
}

void Attempt::report(bool force) {
  if (!req.on_progress) return;
  const auto now = Clock::now();
  if (!force && now - last_report < req.progress_interval) return;
  last_report = now;
  req.on_progress(progress());
}

// The announced size against the largest accepted, and the free space it needs.
bool Attempt::check_size_and_space() {
  if (total > req.max_bytes) {
    too_large = true;
    failure.emplace(too_large_download_message(host_of(req.url), req.max_bytes));
    return false;
  }
  if (total == 0) return true;
  std::error_code ec;
  const auto dir = req.part_file.parent_path().empty() ? fs::path(".") : req.part_file.parent_path();
  const auto space = fs::space(dir, ec);
  const std::uint64_t needed = total - std::min(total, offset) + req.reserve_after;
  if (!ec && space.available < needed) {
    failure.emplace(not_enough_space(dir, needed, space.available));
    return false;
  }
  return true;
}

// First body bytes: decide whether the answer continues the part file or
// replaces it, check the size and the free space, open the file.
bool Attempt::start_body() {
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
  if (!check_size_and_space()) return false;
  // A new part begins: its validator is the one every resume must send.
  if (status == 200) save_validator(req.part_file, etag, last_modified);
  errno = 0;
  file = req.io->open(req.part_file, status == 206 ? "ab" : "wb");
  if (!file) {
    failure.emplace(write_failure(req.part_file, errno));
    return false;
  }
  return true;
}

std::size_t Attempt::on_header(char* data, std::size_t size, std::size_t n, void* self) {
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

bool Attempt::write(const char* data, std::size_t len) {
  if (done() + len > req.max_bytes) {
    too_large = true;
    failure.emplace(too_large_download_message(host_of(req.url), req.max_bytes));
    return false;
  }
  errno = 0;
  if (req.io->write(file, data, len) != len) {
    failure.emplace(write_failure(req.part_file, errno ? errno : EIO));
    return false;
  }
  written += len;
  return true;
}

std::size_t Attempt::on_body(char* data, std::size_t size, std::size_t n, void* self) {
  auto* a = static_cast<Attempt*>(self);
  const std::size_t len = size * n;
  if (!a->body_started && !a->start_body()) return 0;
  if (!a->file) return len;  // body of an error answer
  return a->write(data, len) ? len : 0;
}

// Closes the part file, forced to disk first (it may be renamed into place next);
// a failed flush or close (full disk, device error) becomes the failure.
void Attempt::close_file() {
  if (!file) return;
  errno = 0;
  const bool flushed = req.io->flush(file);
  int err = errno;
  errno = 0;
  const bool closed = req.io->close(file);
  if (flushed) err = errno;
  file = nullptr;
  if ((!flushed || !closed) && !failure) failure.emplace(write_failure(req.part_file, err ? err : EIO));
}

CURLcode run_attempt(Attempt& a, const std::string& validator) {
  const DownloadRequest& req = a.req;
  TransferSetup setup;
  setup.url = req.url;
  setup.stop = req.stop;
  setup.connect_timeout = std::chrono::seconds(req.connect_timeout_seconds);
  setup.stall_seconds = req.stall_timeout_seconds;
  setup.follow_redirects = true;
  setup.system_network = true;
  setup.user_agent = "Orvalis-dictee/1.0";
  CurlTransfer transfer(setup);
  if (!transfer.ready()) throw std::runtime_error("Le téléchargement n'a pas pu démarrer (mémoire insuffisante).");
  CURL* c = transfer.handle();
  a.curl = c;
  a.via_proxy = transfer.via_proxy();
  const std::string range = std::to_string(a.offset) + "-";
  if (a.offset > 0) {
    curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    // The server sends the rest only if the file is still the one the part began
    // with; otherwise the whole new file (200), which replaces the part.
    if (!transfer.add_header("If-Range: " + validator))
      throw std::runtime_error("Le téléchargement n'a pas pu démarrer (mémoire insuffisante).");
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Attempt::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Attempt::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);
  transfer.on_tick([&a] {
    if (a.file) a.report(false);
  });

  const CURLcode res = transfer.perform();
  a.close_file();
  a.cancelled = transfer.stopped();
  if (!a.body_started) a.status = transfer.response_code();
  a.connect_code = transfer.proxy_connect_code();
  a.curl = nullptr;
  return res;
}

}  // namespace orvalis::fetch_detail
