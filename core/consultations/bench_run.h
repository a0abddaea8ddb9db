#pragma once
// One run of the test bench, off the UI thread: send a transcript to the service
// and keep the answer in a new test folder, or, for a consultation whose letter is
// pending, in that consultation's folder.
//
// Threads: test_run_source on the UI thread (it reads the disk), perform_test_run
// on the test-run thread. Errors are thrown with a French message.
#include <filesystem>
#include <functional>
#include <string>

#include "core/base/paths.h"
#include "core/letters/generation.h"

namespace orvalis {

// Sends a transcript and returns the service's answer read with its defaults
// ("premiere", 0 tokens); fails with a French message. With an `account`, only
// under that account's session (OtherAccountError otherwise, nothing sent).
using TestRunCall = std::function<Observation(const std::string& transcript, const std::string& account)>;

// The program's call: call_llm (login on demand) under the 90 s waiting rule.
Observation call_llm_for_test_run(const std::string& transcript, const std::string& account);

// Whose a run is and what it resends, fixed when the doctor presses send.
struct TestRunSource {
  // The account of the session that started the run ("" when none was held: the
  // call's login on demand decides).
  std::string account;
  // The consultation folder the bench's text was loaded from, when that folder's
  // letter was pending: the run belongs to that folder's doctor, whatever the text
  // has become (edited, corrected).
  std::filesystem::path pending_folder;
  // The text is that folder's saved transcript, unchanged: the run is the letter's
  // resend.
  bool unchanged = false;
};

// The source of a run of `transcript` started by `account`, the bench's text having
// been loaded from `loaded_from` (a "transcription_brute.txt"; empty when the text
// came from elsewhere).
TestRunSource test_run_source(const std::filesystem::path& loaded_from, const std::string& transcript,
                              std::string account);

struct TestRunOutcome {
  Observation answer;
  bool suivi = false;
  std::string type_text;         // "🔁 Suivi" / "🆕 Première consultation"
  std::filesystem::path folder;  // where the answer was written
};

// Body of the test-run thread: obtains the answer through `call`, under the
// session of `source.account` only, then creates a test folder in `storage` and
// writes into it, in this order, "transcription_brute.txt" (the transcript as
// sent), "observation_medicale.txt", "type_consultation.txt" and
// "provider_utilise.txt". Nothing is created when the call fails. Errors (call,
// folder, files) are thrown unchanged.
//
// A run whose source folder's letter is still pending belongs to the account in
// its marker: started under another account it is refused in French before
// anything is sent, and otherwise it goes out under that account's session only.
// When it is the letter's resend (`source.unchanged`) it claims the folder
// (failing at once when a background resend holds it), and the letter goes into
// that consultation folder, written as an immediate generation writes it, instead
// of a new test folder; the folder's pending marker goes.
TestRunOutcome perform_test_run(const Storage& storage, const std::string& transcript, const TestRunCall& call,
                                const TestRunSource& source = {});

// Whether work started under `account`'s session (a bench run, a WAV
// transcription) may be shown and copied now: that account is the one logged in,
// or none was when the work started. UI thread.
bool belongs_to_current_session(const std::string& account);

// Keeps a transcript nobody is shown (a WAV transcription that ended after its
// session): a new test folder holding it as "transcription_brute.txt", listed by
// the test bench. Returns the folder; throws what the writing throws.
std::filesystem::path keep_transcript_in_test_folder(const Storage& storage, const std::string& transcript);

}  // namespace orvalis
