#pragma once
// The list of saved raw transcripts shown by the test bench: every
// "transcription_brute.txt" below the consultations folder, then every one below
// the tests folder, each group newest first.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/file_names.h"
#include "core/base/paths.h"

namespace orvalis {


enum class TranscriptGroup { consultation, test };

struct TranscriptEntry {
  std::string label;             // "{tag}  {folder}{badge}"
  std::filesystem::path path;    // the transcript file
  TranscriptGroup group = TranscriptGroup::consultation;
};

struct TranscriptListing {
  std::vector<TranscriptEntry> entries;  // consultations first, then tests
  std::size_t consultations = 0;
  std::size_t tests = 0;
};

// Reads the disk (the storage's data directory) and touches no widget. A file that
// vanishes or cannot be read while listing never breaks the listing.
TranscriptListing _list_all_transcripts(const Storage& storage);

// Badge of a folder from its "type_consultation.txt": "" without the file,
// " 🔁" when its trimmed content is "suivi", " 🆕" otherwise (also when the file
// is there but cannot be read or decoded).
std::string transcript_badge(const std::filesystem::path& folder);

// "[Test] {n} transcription(s) — {c} consultation(s), {t} test(s)."
std::string transcript_listing_journal_line(const TranscriptListing& listing);

// Group of a transcript path: consultation when it lies below the storage's
// "consultations" folder, test otherwise.
TranscriptGroup transcript_group_of(const Storage& storage, const std::filesystem::path& transcript);

}  // namespace orvalis
