/*
 * Reads and writes one account's lexicon as a JSON object holding a "termes" array of strings and
 * a "corrections" array of "heard → written" lines. load_lexicon reads the file and parses it
 * without exceptions; lexicon_of then checks its shape, tidies the terms through terms_after_edit
 * and keeps only the lines parse_correction_line accepts. lexicon_or_seed turns a failed load into
 * a seeded lexicon plus the load's message. save_lexicon loads the file first only to test it,
 * copies it aside if that throws, and then writes.
 */
#include "core/lexicon/lexicon.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/base/file_writer.h"
#include "core/base/folders.h"
#include "core/base/text_util.h"

namespace fs = std::filesystem;

namespace orvalis {
namespace {

using nlohmann::ordered_json;

// The arrows a correction line may use, the program's own first.
constexpr std::string_view ARROWS[] = {"→", "->"};

std::string quoted(const fs::path& p) { return "« " + path_utf8(p) + " »"; }

[[noreturn]] void not_a_lexicon(const fs::path& file) {
  throw std::runtime_error("Lexique illisible : " + quoted(file) +
                           " n'a pas la forme d'un lexique (des listes de textes « termes » et « corrections »).");
}

std::vector<std::string> strings_of(const ordered_json& j, const fs::path& file) {
  std::vector<std::string> out;
  if (!j.is_array()) not_a_lexicon(file);
  for (const auto& item : j) {
    if (!item.is_string()) not_a_lexicon(file);
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A missing key counts as an empty array, so "{}" gives an empty lexicon. A correction line with
// no arrow or with an empty side is dropped silently rather than making the whole file unreadable.
Lexicon lexicon_of(const ordered_json& j, const fs::path& file) {
  if (j.is_discarded()) {
    throw std::runtime_error("Lexique illisible : " + quoted(file) +
                             " n'est pas un fichier JSON complet (abîmé, coupé ou modifié à la main).");
  }
  if (!j.is_object()) not_a_lexicon(file);
  Lexicon lexicon;
  lexicon.terms = terms_after_edit({}, strings_of(j.value("termes", ordered_json::array()), file));
  for (const std::string& line : strings_of(j.value("corrections", ordered_json::array()), file)) {
    if (auto c = parse_correction_line(line)) lexicon.corrections.push_back(std::move(*c));
  }
  return lexicon;
}

}  // namespace

// Example: before {A, B, C} and edited {" C", "D", "A", "D", ""} give fresh {D} and kept {C, A}.
// Kept is then reordered as in before, giving {A, C}, so the result is {D, A, C}. Terms compare
// byte for byte, so "lachman" and "Lachman" stay two terms.
std::vector<std::string> terms_after_edit(const std::vector<std::string>& before,
                                          const std::vector<std::string>& edited) {
  std::vector<std::string> fresh, kept;
  auto seen = [&](const std::string& t) {
    return std::find(fresh.begin(), fresh.end(), t) != fresh.end() ||
           std::find(kept.begin(), kept.end(), t) != kept.end();
  };
  for (const std::string& entry : edited) {
    std::string term = strip_ws(entry);
    if (term.empty() || seen(term)) continue;
    const bool old = std::find(before.begin(), before.end(), term) != before.end();
    (old ? kept : fresh).push_back(std::move(term));
  }
  // The old terms keep their old order.
  std::vector<std::string> ordered_kept;
  for (const std::string& t : before) {
    if (std::find(kept.begin(), kept.end(), t) != kept.end() &&
        std::find(ordered_kept.begin(), ordered_kept.end(), t) == ordered_kept.end()) {
      ordered_kept.push_back(t);
    }
  }
  fresh.insert(fresh.end(), ordered_kept.begin(), ordered_kept.end());
  return fresh;
}

std::optional<Correction> parse_correction_line(std::string_view line) {
  // The arrows are tried in list order, not by where they stand in the line: "a -> b → c" splits
  // at "→" into "a -> b" and "c".
  for (std::string_view arrow : ARROWS) {
    const auto at = line.find(arrow);
    if (at == std::string_view::npos) continue;
    Correction c{strip_ws(line.substr(0, at)), strip_ws(line.substr(at + arrow.size()))};
    if (c.heard.empty() || c.written.empty()) return std::nullopt;
    return c;
  }
  return std::nullopt;
}

// Since this always writes "→", a line typed with "->" reads back to the same pair once it is
// saved.
std::string correction_line(const Correction& correction) {
  return correction.heard + " → " + correction.written;
}

fs::path lexicon_path(const fs::path& folder, const std::string& account) {
  if (account.empty()) {
    throw std::runtime_error("Aucun compte connecté : le lexique ne peut pas être enregistré.");
  }
  return folder / ("lexique-" + account + ".json");
}

std::optional<Lexicon> load_lexicon(const fs::path& folder, const std::string& account) {
  if (account.empty()) return std::nullopt;
  const fs::path file = lexicon_path(folder, account);
  std::error_code ec;
  // Only a clean "does not exist" means there is no lexicon. When the check itself fails, `ec` is
  // set and the read below reports the error, so a file that cannot be reached is not taken for an
  // absent one.
  if (!fs::exists(file, ec) && !ec) return std::nullopt;
  std::string text;
  try {
    text = read_text_file(file);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Lexique illisible : ") + e.what() + ".");
  }
  // With exceptions off, malformed JSON yields a discarded value, which lexicon_of reports with
  // its own message.
  const ordered_json j = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  return lexicon_of(j, file);
}

LexiconOrSeed lexicon_or_seed(const fs::path& folder, const std::string& account, std::string_view specialty_key) {
  try {
    if (auto loaded = load_lexicon(folder, account)) return {std::move(*loaded), {}};
    return {Lexicon{seed_terms(specialty_key), {}}, {}};
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return {Lexicon{seed_terms(specialty_key), {}}, e.what()};
  }
}

fs::path unreadable_copy_path(const fs::path& folder, const std::string& account, std::time_t when) {
  const std::string stem = "lexique-" + account + "-illisible-" + folder_name_for(when);
  fs::path copy = folder / (stem + ".json");
  std::error_code ec;
  // Tries "_2", "_3", … while the name exists. If the existence check errors, it returns false and
  // the current name is kept.
  for (int n = 2; fs::exists(copy, ec); ++n) copy = folder / (stem + "_" + std::to_string(n) + ".json");
  return copy;
}

std::optional<fs::path> save_lexicon(FileIo& io, const fs::path& folder, const std::string& account,
                                     const Lexicon& lexicon, std::time_t now) {
  const fs::path file = lexicon_path(folder, account);
  // The file there is the doctor's: unreadable, it is copied aside before anything
  // is written over it.
  std::optional<fs::path> kept;
  try {
    // This load is only a test. A missing file returns nothing without throwing, so only a file
    // that is present but fails to read or parse gets copied.
    load_lexicon(folder, account);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    kept = unreadable_copy_path(folder, account, now);
    try {
      // A failed copy throws before anything is written, which leaves the old file in place.
      copy_file_keep_times(io, file, *kept);
    } catch (const std::exception& e) {
      throw std::runtime_error("le lexique illisible n'a pas pu être mis de côté, il n'est donc pas remplacé (" +
                               std::string(e.what()) + "). Vérifiez les droits sur " + quoted(file) +
                               " ou déplacez-le ailleurs, puis enregistrez de nouveau.");
    }
  }
  ordered_json j = ordered_json::object();
  j["termes"] = lexicon.terms;
  ordered_json lines = ordered_json::array();
  for (const Correction& c : lexicon.corrections) lines.push_back(correction_line(c));
  j["corrections"] = std::move(lines);
  write_file_atomically(io, file, j.dump(2) + "\n", "Impossible d'enregistrer le lexique");
  return kept;
}

}  // namespace orvalis
