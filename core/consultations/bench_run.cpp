/*
 * Carries a test-bench run from the moment send is pressed to the saved answer. test_run_source
 * works out, from where the bench text was loaded, whether the run belongs to a pending
 * consultation letter and whether it is that letter's unchanged resend. perform_test_run then
 * checks the account in the pending marker and claims the folder for a resend. It calls the
 * service and writes the answer either into the claimed consultation folder, removing its marker,
 * or into a fresh test folder.
 */
#include "core/consultations/bench_run.h"

#include "core/base/file_names.h"
#include "core/base/folders.h"
#include "core/base/text_util.h"
#include "core/letters/pending_letters.h"

#include <memory>
#include <stdexcept>

namespace orvalis {
namespace {

std::runtime_error dictated_under_another_account(const std::filesystem::path& folder) {
  return std::runtime_error("La consultation " + path_utf8(folder.filename()) +
                            " a été dictée sous un autre compte : sa lettre partira à la prochaine connexion "
                            "de ce médecin, elle ne peut pas être envoyée depuis cette session.");
}

TestRunOutcome outcome_of(Observation answer) {
  TestRunOutcome out;
  out.answer = std::move(answer);
  out.suivi = consult_type_view(out.answer.consult_type).suivi;
  out.type_text = out.suivi ? "🔁 Suivi" : "🆕 Première consultation";
  return out;
}

}  // namespace

Observation call_llm_for_test_run(const std::string& transcript, const std::string& account) {
  return read_generation_result(call_llm_waiting(transcript, account));
}

TestRunSource test_run_source(const std::filesystem::path& loaded_from, const std::string& transcript,
                              std::string account) {
  TestRunSource source;
  source.account = std::move(account);
  // Only a text loaded from a raw transcript file can belong to a pending letter. Any other source
  // keeps just the account.
  if (loaded_from.empty() || loaded_from.filename() != RAW_TRANSCRIPT_FILE) return source;
  const std::filesystem::path folder = loaded_from.parent_path();
  if (!is_pending_letter(folder)) return source;
  source.pending_folder = folder;
  try {
    // The saved file is trimmed before the comparison, while the transcript is compared exactly as
    // given.
    source.unchanged = strip_ws(read_text_file(loaded_from)) == transcript;
  } catch (...) {
    source.unchanged = false;  // unreadable now: not the saved transcript
  }
  return source;
}

TestRunOutcome perform_test_run(const Storage& storage, const std::string& transcript, const TestRunCall& call,
                                const TestRunSource& source) {
  std::string account = source.account;
  const std::filesystem::path& pending = source.pending_folder;
  std::unique_ptr<FolderClaim> claim;
  // The marker may have gone since the doctor pressed send: the letter arrived.
  if (!pending.empty() && is_pending_letter(pending)) {
    const auto marker = read_pending_marker(pending);
    const std::string owner = marker ? marker->account : std::string();
    // A marker that cannot be read, or that names no account, is refused like another doctor's.
    // The letter's account is never guessed.
    if (owner.empty() || owner != source.account) throw dictated_under_another_account(pending);
    account = owner;
    if (source.unchanged) {
      // Only a resend claims the folder. An edited text is still sent under the owner's account,
      // but its answer lands in a new test folder.
      claim = FolderClaim::try_claim(pending);
      if (!claim) {
        throw std::runtime_error("La lettre de la consultation " + path_utf8(pending.filename()) +
                                 " est déjà en cours d'envoi automatique : elle arrivera d'elle-même.");
      }
    }
  }
  TestRunOutcome out = outcome_of(call(transcript, account));
  // Checked again after the call: if the marker vanished meanwhile, the answer goes to a new test
  // folder instead of into the consultation folder.
  if (claim && is_pending_letter(pending)) {
    write_generation_files(storage.io(), pending, out.answer);
    // The marker is removed only after the generation files are written, so a write that throws
    // leaves the letter pending.
    remove_pending_marker(pending);
    pending_letters_changed();
    out.folder = pending;
    return out;
  }
  out.folder = new_test_dir(storage);
  _save(storage.io(), out.folder / RAW_TRANSCRIPT_FILE, transcript);
  write_generation_files(storage.io(), out.folder, out.answer);
  return out;
}

bool belongs_to_current_session(const std::string& account) {
  // An empty account means no session was held when the work started, so any session may see the
  // result.
  return account.empty() || llm_session_account() == account;
}

std::filesystem::path keep_transcript_in_test_folder(const Storage& storage, const std::string& transcript) {
  const std::filesystem::path folder = new_test_dir(storage);
  _save(storage.io(), folder / RAW_TRANSCRIPT_FILE, transcript);
  return folder;
}

}  // namespace orvalis
