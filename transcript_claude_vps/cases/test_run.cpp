#include "transcript_claude_vps/cases/test_run.h"

#include "transcript_claude_vps/cases/folders.h"

namespace orvalis {

TestRunCall default_test_run_call() { return &call_llm_observation; }

std::string test_type_text(const std::string& consult_type) {
  return consult_type == "suivi" ? "🔁 Suivi" : "🆕 Première consultation";
}

TestRunOutcome perform_test_run(const std::string& transcript, const TestRunCall& call) {
  TestRunOutcome out;
  out.answer = call(transcript);
  out.suivi = out.answer.consult_type == "suivi";
  out.type_text = test_type_text(out.answer.consult_type);
  out.folder = new_test_dir();
  _save(out.folder / "transcription_brute.txt", transcript);
  _save(out.folder / "observation_medicale.txt", out.answer.observation);
  _save(out.folder / "type_consultation.txt", out.answer.consult_type);
  _save(out.folder / "provider_utilise.txt", PROVIDER_LABEL);
  return out;
}

}  // namespace orvalis
