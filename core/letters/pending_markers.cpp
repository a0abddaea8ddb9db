// The files that keep a letter waiting across restarts: the marker of a pending
// folder and the letter kept when it came but could not be written.
#include <QDateTime>
#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/file_names.h"
#include "core/base/file_writer.h"
#include "core/base/folders.h"
#include "core/letters/pending_letters.h"

namespace fs = std::filesystem;

namespace orvalis {

// The keys are written in the order raison, heure, compte, and the whole text goes through
// write_file_atomically, so a failure there leaves the function by that call's error.
void write_pending_marker(FileIo& io, const fs::path& folder, const std::string& reason, const std::string& account,
                          std::time_t when) {
  nlohmann::ordered_json marker;
  marker["raison"] = reason;
  marker["heure"] = QDateTime::fromSecsSinceEpoch(when).toString(Qt::ISODate).toStdString();
  marker["compte"] = account;
  write_file_atomically(io, folder / PENDING_MARKER_FILE, marker.dump());
}

std::optional<PendingMarker> read_pending_marker(const fs::path& folder) {
  std::error_code ec;
  // A missing marker gives nothing without any read; the error_code form keeps filesystem errors
  // from throwing.
  if (!fs::is_regular_file(folder / PENDING_MARKER_FILE, ec)) return std::nullopt;
  try {
    const auto j = nlohmann::json::parse(read_text_file(folder / PENDING_MARKER_FILE));
    PendingMarker m;
    // Missing keys read as empty strings rather than failing, but a value of the wrong type throws
    // and ends here as nothing.
    m.reason = j.value("raison", "");
    m.time = j.value("heure", "");
    m.account = j.value("compte", "");
    return m;
  } catch (...) {
    return std::nullopt;
  }
}

void remove_pending_marker(const fs::path& folder) {
  // Both removals are tried even when the first fails; their errors are ignored.
  std::error_code ec;
  fs::remove(folder / PENDING_MARKER_FILE, ec);
  fs::remove(folder / KEPT_LETTER_FILE, ec);
}

bool is_pending_letter(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / RAW_TRANSCRIPT_FILE, ec) &&
         !fs::exists(folder / OBSERVATION_FILE, ec) && fs::is_regular_file(folder / PENDING_MARKER_FILE, ec);
}

void write_kept_letter(FileIo& io, const fs::path& folder, const Observation& letter) {
  nlohmann::ordered_json j;
  j["observation"] = letter.observation;
  j["consult_type"] = letter.consult_type;
  j["tokens_used"] = letter.tokens_used;
  write_file_atomically(io, folder / KEPT_LETTER_FILE, j.dump());
}

std::optional<Observation> read_kept_letter(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_regular_file(folder / KEPT_LETTER_FILE, ec)) return std::nullopt;
  try {
    return read_generation_result(nlohmann::ordered_json::parse(read_text_file(folder / KEPT_LETTER_FILE)));
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<fs::path> scan_pending_letters(const fs::path& consultations_dir, const std::string& account) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A directory that cannot be opened, or any error while iterating, ends the scan with what was
  // found so far.
  for (fs::directory_iterator it(consultations_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path folder = it->path();
    std::error_code e2;
    if (!it->is_directory(e2) || !fs::exists(folder / PENDING_MARKER_FILE, e2)) continue;
    // An observation beside a marker means the letter arrived, so the marker is cleared for every
    // account, not only `account`.
    if (fs::exists(folder / OBSERVATION_FILE, e2)) {
      remove_pending_marker(folder);  // the letter has arrived meanwhile
      fs::remove(folder / KEPT_LETTER_FILE, e2);
      continue;
    }
    if (!is_pending_letter(folder)) continue;
    const auto marker = read_pending_marker(folder);
    // Folders of other accounts, or with unreadable markers, are skipped and keep their files.
    if (marker && marker->account == account) out.push_back(folder);
  }
  // The order is by folder name alone, so a caller sees the folders in name order.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return out;
}

}  // namespace orvalis
