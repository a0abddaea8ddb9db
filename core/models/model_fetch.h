#pragma once
// Resumable HTTPS download of one file into a partial file, with progress and
// cancellation, for the speech models. Each request is one transfer of core/net
// (download_attempt.h); this loop resumes it until the file is complete.
// Widget-free; runs on a worker thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "core/models/model_format.h"
#include "core/models/part_validator.h"  // validator_file
#include "core/net/transfer_messages.h"  // the French words of a failed transfer

namespace orvalis {

struct TransferProgress {
  std::uint64_t done = 0;        // bytes of the file on disk (resumed part included)
  std::uint64_t total = 0;       // full size of the file, 0 while unknown
  double bytes_per_second = 0;   // recent transfer speed
};

// The most any download may bring when the caller knows no better size.
inline constexpr std::uint64_t DOWNLOAD_MAX_BYTES = std::uint64_t{1} << 30;

struct DownloadRequest {
  std::string url;
  // Where the bytes go. An existing file is resumed with an HTTP range request; it
  // is kept on failure or cancellation so the next attempt goes on from there. A
  // resume is sent with "If-Range" and the validator of the answer the part began
  // with (its strong ETag, else its Last-Modified), kept next to the part in
  // validator_file(part_file); a part without one is downloaded again from zero, so
  // the bytes of two versions of the file are never joined.
  std::filesystem::path part_file;
  // What the part is written through.
  FileIo* io = &system_file_io();
  // The largest file accepted (its known size plus a margin): an answer announcing
  // more, or sending more, stops the download and its part is deleted, so that an
  // endless answer cannot fill the disk that holds the recordings.
  std::uint64_t max_bytes = DOWNLOAD_MAX_BYTES;
  // Disk space needed beyond the file itself once it is complete (the conversion's
  // output); checked against the free space as soon as the size is known.
  std::uint64_t reserve_after = 0;
  // Called on the worker thread, at most every `progress_interval`, and once at the end.
  std::function<void(const TransferProgress&)> on_progress;
  std::chrono::milliseconds progress_interval{100};
  // The doctor's cancel or the program's end: the transfer stops within about a
  // second, and so does the wait before a resume.
  std::stop_token stop;
  // A connection cut mid-transfer is resumed automatically; this many attempts in a
  // row that bring no new byte end the download with the error.
  int max_fruitless_attempts = 3;
  std::chrono::milliseconds retry_delay{2000};
  long connect_timeout_seconds = 30;
  long stall_timeout_seconds = 60;  // no byte for this long counts as a cut connection
};

// Downloads `url` into `part_file` until the file is complete and returns its size.
// Throws DownloadCancelled when cancelled, std::runtime_error with a French message
// for every other failure (no network, proxy, certificate, HTTP status, full disk,
// connection cut too often). HTTPS certificates are always verified; the proxy
// comes from the system (the *_proxy environment variables everywhere, and the
// Internet settings of the session on Windows).
std::uint64_t download_to_part(const DownloadRequest& request);

}  // namespace orvalis

namespace orvalis {

// The message of an answer larger than `max_bytes`; the other failures are worded
// in core/net/transfer_messages.h.
std::string too_large_download_message(const std::string& host, std::uint64_t max_bytes);

}  // namespace orvalis
