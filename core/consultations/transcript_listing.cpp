/*
 * Builds the test bench's list of raw transcripts. Each group folder under the data directory is
 * searched, and its hits are dated and sorted newest first. Each hit is labelled with the group's
 * tag, its folder's name and a badge read from the folder's type file. Per-group counts are kept
 * through pointers into the listing. transcript_group_of classifies a path by comparing it,
 * component by component, with the consultations folder.
 */
#include "core/consultations/transcript_listing.h"

#include <algorithm>
#include <system_error>

#include "core/consultations/file_search.h"
#include "core/base/folders.h"
#include "core/base/text_util.h"
#include "core/base/paths.h"

namespace fs = std::filesystem;

namespace orvalis {
namespace {

struct Found {
  fs::path path;
  fs::file_time_type mtime;
};

// Every transcript below `root`, newest first by the transcript's own time; equal
// times keep the order of the search. A file that vanished before its time could
// be read is left out.
std::vector<Found> transcripts_below(const fs::path& root) {
  std::vector<Found> found;
  for (const fs::path& p : find_files_named(root, RAW_TRANSCRIPT_FILE)) {
    std::error_code ec;
    // A file whose time cannot be read is dropped, so the sort never meets a missing time.
    const auto t = fs::last_write_time(p, ec);
    if (ec) continue;
    found.push_back({p, t});
  }
  // stable_sort with > puts newer times first and keeps the search order among equal times.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.mtime > b.mtime; });
  return found;
}

std::string folder_name(const fs::path& transcript) {
  return path_utf8(transcript.parent_path().filename());
}

}  // namespace

std::string transcript_badge(const fs::path& folder) {
  const fs::path type_path = folder / CONSULT_TYPE_FILE;
  std::error_code ec;
  // A missing type file, or a folder standing under its name, gives no badge at all.
  if (!fs::exists(type_path, ec) || fs::is_directory(type_path, ec)) return "";
  try {
    if (strip_ws(read_text_file(type_path)) == "suivi") return " 🔁";
  } catch (const std::exception&) {
    // An unreadable or undecodable type file still tells that a type was saved.
  }
  return " 🆕";
}

TranscriptListing _list_all_transcripts(const Storage& storage) {
  TranscriptListing listing;
  const fs::path data = storage.data();
  struct Group {
    const char* folder;
    const char* tag;
    TranscriptGroup group;
    // Each group points at the counter in the listing that it increments, so the loop needs no
    // switch on the group.
    std::size_t* count;
  };
  const Group groups[] = {
      {"consultations", "📋", TranscriptGroup::consultation, &listing.consultations},
      {"tests", "🧪", TranscriptGroup::test, &listing.tests},
  };
  for (const Group& g : groups) {
    const fs::path root = data / g.folder;
    std::error_code ec;
    // A missing group folder is skipped, and its count stays at 0.
    if (!fs::is_directory(root, ec)) continue;
    for (const Found& f : transcripts_below(root)) {
      std::string label = std::string(g.tag) + "  " + folder_name(f.path) +
                          transcript_badge(f.path.parent_path());
      listing.entries.push_back({std::move(label), f.path, g.group});
      ++*g.count;
    }
  }
  return listing;
}

std::string transcript_listing_journal_line(const TranscriptListing& listing) {
  return "[Test] " + std::to_string(listing.entries.size()) + " transcription(s) — " +
         std::to_string(listing.consultations) + " consultation(s), " +
         std::to_string(listing.tests) + " test(s).";
}

TranscriptGroup transcript_group_of(const Storage& storage, const fs::path& transcript) {
  const fs::path root = storage.consultations().lexically_normal();
  const fs::path p = transcript.lexically_normal();
  auto r = root.begin();
  auto it = p.begin();
  // A root ending in a separator keeps an empty last element, which ends the match. Example: for
  // root /d/consultations/ and /d/consultations/a/t.txt, the elements /, d and consultations
  // match, and the path still has a left over.
  for (; r != root.end() && !r->empty(); ++r, ++it) {
    if (it == p.end() || *it != *r) return TranscriptGroup::test;
  }
  // A path equal to the root itself, with nothing below it, counts as test.
  return it == p.end() ? TranscriptGroup::test : TranscriptGroup::consultation;
}

}  // namespace orvalis
