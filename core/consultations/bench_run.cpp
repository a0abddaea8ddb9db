#include "core/consultations/bench_run.h"

#include "core/base/file_names.h"
#include "core/base/folders.h"
#include "core/base/text_util.h"
#include "core/letters/pending_letters.h"

#include <memory>
#include <stdexcept>

namespace orvalis {

Observation call_llm_for_test_run(const std::string& transcript, const std::string& account) {
  return read_generation_result(call_llm_waiting(transcript, account));
}

std::filesystem::path pending_source_for(const std::filesystem::path& loaded_from, const std::string& transcript) {
  if (loaded_from.empty() || loaded_from.filename() != RAW_TRANSCRIPT_FILE) return {};
  const std::filesystem::path folder = loaded_from.parent_path();
  if (!is_pending_letter(folder)) return {};
  try {
    if (strip_ws(read_text_file(loaded_from)) != transcript) return {};
  } catch (...) {
    return {};
  }
  return folder;
}

TestRunOutcome perform_test_run(const Storage& storage, const std::string& transcript, const TestRunCall& call,
                                const std::filesystem::path& pending_source) {
  std::unique_ptr<FolderClaim> claim;
  if (!pending_source.empty()) {
    claim = FolderClaim::try_claim(pending_source);
    if (!claim) {
      throw std::runtime_error("La lettre de la consultation " + path_utf8(pending_source.filename()) +
                               " est déjà en cours d'envoi automatique : elle arrivera d'elle-même.");
    }
  }
  std::string account;
  if (claim) {
    const auto marker = read_pending_marker(pending_source);
    account = marker ? marker->account : std::string();
    if (account != llm_session_account()) {
      throw std::runtime_error("La consultation " + path_utf8(pending_source.filename()) +
                               " a été dictée sous un autre compte : sa lettre partira à la prochaine connexion "
                               "de ce médecin, elle ne peut pas être envoyée depuis cette session.");
    }
  }
  TestRunOutcome out;
  out.answer = call(transcript, account);
  out.suivi = consult_type_view(out.answer.consult_type).suivi;
  out.type_text = out.suivi ? "🔁 Suivi" : "🆕 Première consultation";
  if (claim && is_pending_letter(pending_source)) {
    write_generation_files(storage.io(), pending_source, out.answer);
    remove_pending_marker(pending_source);
    pending_letters_changed();
    out.folder = pending_source;
    return out;
  }
  out.folder = new_test_dir(storage);
  _save(storage.io(), out.folder / RAW_TRANSCRIPT_FILE, transcript);
  write_generation_files(storage.io(), out.folder, out.answer);
  return out;
}

}  // namespace orvalis
