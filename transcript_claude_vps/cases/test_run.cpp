/*
 * Runs one bench test: sends a transcript through a caller-supplied call, labels the answer as a
 * first or follow-up consultation, and writes the transcript and generated files into a fresh test
 * folder.
 */
#include "transcript_claude_vps/cases/test_run.h"

#include "transcript_claude_vps/cases/file_names.h"
#include "transcript_claude_vps/cases/folders.h"

namespace orvalis {

Observation call_llm_for_test_run(const std::string& transcript) {
  return read_generation_result(call_llm_waiting(transcript));
}

TestRunOutcome perform_test_run(const std::string& transcript, const TestRunCall& call) {
  TestRunOutcome out;
  out.answer = call(transcript);
  out.suivi = consult_type_view(out.answer.consult_type).suivi;
  out.type_text = out.suivi ? "🔁 Suivi" : "🆕 Première consultation";
  // A new folder is made for every run; the raw transcript is written before the generation files.
  out.folder = new_test_dir();
  _save(out.folder / RAW_TRANSCRIPT_FILE, transcript);
  write_generation_files(out.folder, out.answer);
  return out;
}

}  // namespace orvalis
