#include "core/models/model_fetch.h"

#include <thread>

#include "core/models/download_attempt.h"
#include "core/models/model_errors.h"
#include "core/models/part_validator.h"
#include "core/net/transfer.h"

namespace orvalis {
namespace fs = std::filesystem;
using fetch_detail::Attempt;
using fetch_detail::Clock;

namespace {

void drop_part(const fs::path& part) {
  std::error_code ec;
  fs::remove(part, ec);
  forget_validator(part);
}

// The bytes of the part file a request may go on from; a part that nothing proves
// to be of the file's current version (no validator), or too long, is dropped.
std::uint64_t usable_part(const DownloadRequest& req, std::string& validator) {
  std::error_code ec;
  std::uint64_t have = fs::exists(req.part_file, ec) ? fs::file_size(req.part_file, ec) : 0;
  validator = have > 0 ? read_validator(req.part_file) : std::string();
  if (have > 0 && (validator.empty() || have > req.max_bytes)) {
    fs::remove(req.part_file, ec);
    have = 0;
  }
  return have;
}

void sleep_unless_cancelled(const DownloadRequest& req) {
  const auto until = Clock::now() + req.retry_delay;
  while (Clock::now() < until) {
    if (req.stop.stop_requested()) throw DownloadCancelled();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The download across its requests: what the last one brought, and the attempts
// that brought nothing.
struct Resume {
  Resume(const DownloadRequest& request, std::string server) : req(request), host(std::move(server)) {}
  const DownloadRequest& req;
  std::string host;
  fetch_detail::SpeedSamples speed_samples;
  int fruitless = 0;
  std::uint64_t furthest = 0;  // the longest the part has been
  bool restarted = false;      // the part was dropped once as unusable

  enum class Next { done, again, wait_and_again };

  // After a request that was neither stopped nor failed in its own checks: whether
  // the file is complete, or what comes next. Throws the download's failure.
  Next after(Attempt& a, CURLcode res, std::uint64_t have) {
    if (a.restart) {
      if (restarted) throw std::runtime_error("Le serveur de téléchargement a renvoyé une partie inattendue du fichier.");
      return start_again();
    }
    if (res == CURLE_OK && a.status == 416 && !restarted) {
      // The part is already as long as the file (or longer): complete, or stale.
      if (a.range_total > 0 && have == a.range_total) {
        a.total = have;
        return complete(a);
      }
      return start_again();
    }
    if (res == CURLE_OK && a.status != 200 && a.status != 206) throw std::runtime_error(http_status_message(a.status, host));
    if (res == CURLE_OK && (a.total == 0 || a.done() == a.total)) {
      a.total = a.done();
      return complete(a);
    }
    return cut(a, res);
  }

  Next start_again() {
    drop_part(req.part_file);
    restarted = true;
    return Next::again;
  }

  Next complete(Attempt& a) {
    a.report(true);
    forget_validator(req.part_file);
    return Next::done;
  }

  // Cut mid-transfer (or a body shorter than announced): go on from what is on disk.
  Next cut(const Attempt& a, CURLcode res) {
    const bool resumable = res == CURLE_OK || (is_cut_connection(res) && (a.body_started || res != CURLE_OPERATION_TIMEDOUT));
    if (!resumable) throw std::runtime_error(transfer_failure_message(res, a.connect_code, a.via_proxy, host));
    // Progress is a part longer than ever before: a server that cuts every answer
    // without a validator (each attempt then starts from zero) gives up in time too.
    if (a.done() > furthest) {
      furthest = a.done();
      fruitless = 0;
    } else {
      ++fruitless;
    }
    if (fruitless >= req.max_fruitless_attempts)
      throw std::runtime_error(transfer_failure_message(CURLE_PARTIAL_FILE, 0, false, host));
    return Next::wait_and_again;
  }
};

}  // namespace

std::string too_large_download_message(const std::string& host, std::uint64_t max_bytes) {
  return "Le serveur de téléchargement (" + host + ") envoie plus que la taille attendue du fichier (" +
         format_megabytes(max_bytes) + " au plus) : le téléchargement a été arrêté et la partie reçue supprimée.";
}

std::uint64_t download_to_part(const DownloadRequest& req) {
  Resume resume(req, host_of(req.url));
  bool first_attempt = true;
  while (true) {
    if (req.stop.stop_requested()) throw DownloadCancelled();
    std::string validator;
    const std::uint64_t have = usable_part(req, validator);
    if (first_attempt) resume.furthest = have;
    first_attempt = false;

    Attempt a{req, have, resume.speed_samples};
    const CURLcode res = fetch_detail::run_attempt(a, validator);
    if (a.cancelled) throw DownloadCancelled();
    if (a.too_large) drop_part(req.part_file);
    if (a.failure) throw *a.failure;
    switch (resume.after(a, res, have)) {
      case Resume::Next::done:
        return a.done();
      case Resume::Next::again:
        continue;
      case Resume::Next::wait_and_again:
        sleep_unless_cancelled(req);
        break;
    }
  }
}

}  // namespace orvalis
