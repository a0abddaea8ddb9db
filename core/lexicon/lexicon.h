#pragma once
// The doctor's lexicon: the terms that steer recognition (prompt.h) and the fixed
// corrections applied to what is heard (corrections.h), one per account, kept in
// "lexique-<account>.json" beside the settings file, where <account> is the
// account's digest (account_id_for_email): another doctor of the same PC never
// loads it, and it stays across logouts for its own account.
//
// Threads: pure functions and file access, any thread; a Lexicon is a value, shared
// between threads only as a LexiconPtr (never changed once shared). Errors are
// thrown as std::runtime_error with a French message.
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/file_writer.h"

namespace orvalis {

// "heard → written": `heard` as the recogniser writes it, `written` as the doctor wants it.
struct Correction {
  std::string heard;
  std::string written;
  bool operator==(const Correction&) const = default;
};

struct Lexicon {
  // Most recently edited first; no empty term, no term twice.
  std::vector<std::string> terms;
  std::vector<Correction> corrections;
  bool operator==(const Lexicon&) const = default;
};
using LexiconPtr = std::shared_ptr<const Lexicon>;

// The list a new lexicon starts from for the specialty `specialty_key` (a key of
// the catalogue of specialties): the orthopaedic words every surgeon of the field
// dictates (eponymous signs and tests, procedures, implants, abbreviations spelled
// out as dictated), then those of the specialty. An unknown key gives the common
// list alone.
std::vector<std::string> seed_terms(std::string_view specialty_key);
// Every term of every specialty's list, the common ones first, each once (a long
// lexicon, for measuring what the prompt costs).
std::vector<std::string> all_seed_terms();

// The terms after an edit: `edited` (as the doctor left the list, one term per
// entry) trimmed, without empty entries nor repeats, the terms not in `before`
// first (in the order typed), then those already there (in their old order).
std::vector<std::string> terms_after_edit(const std::vector<std::string>& before,
                                          const std::vector<std::string>& edited);

// One line of the corrections' text, "heard → written" ("->" is taken for the
// arrow): both sides trimmed. Nothing when the line is not one (no arrow, an empty
// side).
std::optional<Correction> parse_correction_line(std::string_view line);
// The line of a correction, with the arrow "→".
std::string correction_line(const Correction& correction);

// The account's file in `folder`. Throws when `account` is empty (no session).
std::filesystem::path lexicon_path(const std::filesystem::path& folder, const std::string& account);

// The account's lexicon, or nothing when it has none yet (no file), or when
// `account` is empty. A file that cannot be read or is not a lexicon throws, with
// a French message that says why.
std::optional<Lexicon> load_lexicon(const std::filesystem::path& folder, const std::string& account);

// What the program starts from for an account: its file's lexicon, or, when it has
// none yet or its file cannot be read, a new one seeded for the specialty
// (seed_terms, no correction). An unreadable file is said, never taken for an
// absent one: `unreadable` then holds why (load_lexicon's message), so that the
// doctor is told before anything is written over the file.
struct LexiconOrSeed {
  Lexicon lexicon;
  std::string unreadable;  // empty: the file was read, or there is none yet
};
LexiconOrSeed lexicon_or_seed(const std::filesystem::path& folder, const std::string& account,
                              std::string_view specialty_key);

// Where a copy of the account's unreadable file is kept, beside it, named after
// `when` (local time): "lexique-<account>-illisible-YYYYMMDD_HHMMSS.json", or with
// "_2", "_3", … before ".json" when that name is taken. Creates nothing.
std::filesystem::path unreadable_copy_path(const std::filesystem::path& folder, const std::string& account,
                                           std::time_t when);

// Writes the account's lexicon whole, through the file writer. A file already
// there that cannot be read as a lexicon is first copied, through the same writer
// and byte for byte, to unreadable_copy_path(…, `now`), whose path is returned:
// the doctor's own words are never written over unseen. Throws when `account` is
// empty, when that copy cannot be made (nothing is written then), or when the file
// cannot be written (the old one then stays).
std::optional<std::filesystem::path> save_lexicon(FileIo& io, const std::filesystem::path& folder,
                                                  const std::string& account, const Lexicon& lexicon,
                                                  std::time_t now = std::time(nullptr));

}  // namespace orvalis
