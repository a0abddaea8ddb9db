#pragma once
// One run of the test bench, off the UI thread: send a transcript to the service
// and keep the answer in a new test folder.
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

struct TestRunOutcome {
  Observation answer;
  bool suivi = false;
  std::string type_text;         // "🔁 Suivi" / "🆕 Première consultation"
  std::filesystem::path folder;  // the new test folder
};

// Body of the test-run thread: obtains the answer through `call`, then creates a
// test folder in `storage` and writes into it, in this order, "transcription_brute.txt" (the
// transcript as sent), "observation_medicale.txt", "type_consultation.txt" and
// "provider_utilise.txt". Nothing is created when the call fails. Errors (call,
// folder, files) are thrown unchanged.
//
// With `pending_source`, a consultation folder whose letter is pending and whose
// transcript is the one sent: the run is that letter's resend. It claims the
// folder (failing at once when a background resend holds it), and the letter goes
// into that consultation folder, written as an immediate generation writes it,
// instead of a new test folder; the folder's pending marker goes. It goes out only
// under the session of the account in the marker: another doctor's pending letter
// is refused in French before anything is sent.
TestRunOutcome perform_test_run(const Storage& storage, const std::string& transcript, const TestRunCall& call,
                                const std::filesystem::path& pending_source = {});

// The consultation folder whose pending letter a run of `transcript` would resend,
// when `loaded_from` (the transcript file loaded into the bench) is such a folder's
// transcript and holds exactly `transcript`; empty otherwise.
std::filesystem::path pending_source_for(const std::filesystem::path& loaded_from, const std::string& transcript);

}  // namespace orvalis
