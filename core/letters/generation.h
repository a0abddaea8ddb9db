#pragma once
// Observation generation: the service call with a login on demand (call_llm),
// the 90 s waiting rule around it, and the generation step that writes the
// observation into the consultation folder and hands the display to the UI.
// No widgets here: everything the step shows goes through GenerationUi, whose
// callbacks reach the UI thread through the poster it carries (or, for the display
// and the error display, through run_in_background).
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <vector>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "core/async/ui_post.h"  // Poster
#include "core/service/orvalis_client.h"  // GenerationResult
#include "core/base/file_names.h"  // PROVIDER_LABEL and the file names
#include "core/base/file_writer.h"  // FileIo

namespace orvalis {

// Longest wait for the service, counted from the start of the call, login included.
inline constexpr int TIMEOUT_SEC = 90;

// What call_llm needs of the process: the service client and the login dialog.
struct LlmService {
  std::function<bool()> is_authenticated;  // any thread
  // Worker thread: the transcript, and the account it must go out under ("" for
  // the session held, whoever it is). OtherAccountError when another is held.
  // `stop` (the program's end) ends the exchange.
  std::function<GenerationResult(const std::string& transcript, const std::string& account, std::stop_token stop)>
      call_transcribe;
  std::function<bool()> show_login_dialog;  // run on the UI thread only
  // Any thread: account_id_for_email of the session held, "" when none.
  std::function<std::string()> session_account;
};

// The longest wait of the waiting rule unless told otherwise.
inline constexpr std::chrono::milliseconds FULL_WAIT_LIMIT = std::chrono::seconds(TIMEOUT_SEC);

// Installed once at start (and by tests); replaces the previous one. The waiting
// rule gives up after `wait_limit` (shorter in tests and tools; its message still
// says TIMEOUT_SEC).
void set_llm_service(LlmService service, std::chrono::milliseconds wait_limit = FULL_WAIT_LIMIT);

// call_llm through this client (which must outlive every call), with this login
// dialog for a login on demand, and this waiting limit.
void use_client_for_generation(OrvalisClient& client, std::function<bool()> login_dialog,
                               std::chrono::milliseconds wait_limit = FULL_WAIT_LIMIT);

// The service call with a login on demand. Runs on a worker thread: when no
// session is held, the UI thread is asked to show the login dialog and the call
// waits for its outcome ("Authentification requise." when refused). Every
// failure of the service call itself writes "[DEBUG call_llm] Erreur : {error}"
// on standard output and is passed on unchanged.
// With an `account`, the transcript goes out only under that account's session:
// when the login on demand brings another doctor's session, nothing is sent
// (OtherAccountError). `stop` is handed to the service call.
GenerationResult call_llm(const std::string& transcript, const std::string& account = {},
                          std::stop_token stop = {});

// The waiting rule: call_llm on a background task of its own (which hands it its
// stop token), at most TIMEOUT_SEC from the start. Past that, fails at once with the time-out text; the late
// outcome of the abandoned call is dropped.
GenerationResult call_llm_waiting(const std::string& transcript, const std::string& account = {});

// The service call without the login on demand: when no session is held it fails
// with the client's "Non authentifié" (AuthError) instead of opening a dialog. For
// work that must never interrupt the doctor (the background resends). Writes the
// same standard-output line as call_llm on failure.
GenerationResult call_service_no_login(const std::string& transcript, const std::string& account,
                                       std::stop_token stop = {});

// The waiting rule around call_service_no_login.
GenerationResult call_service_no_login_waiting(const std::string& transcript, const std::string& account);

// The account of the session held now, through the installed service ("" when none).
std::string llm_session_account();

std::string timeout_message();  // "Délai dépassé (90s) — le serveur ne répond pas."

// What the waiting rule throws when the 90 s have passed (timeout_message()).
class WaitTimeoutError : public std::runtime_error {
 public:
  WaitTimeoutError() : std::runtime_error(timeout_message()) {}
};

// What read_generation_result throws when the answer has no usable "observation".
class IncompleteAnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A service answer read with its defaults.
struct Observation {
  std::string observation;   // exactly as received
  std::string consult_type;  // as received; "premiere" when absent or not a text
  std::int64_t tokens_used = 0;  // 0 when absent or not a whole number
  // Journal lines for the optional members that had the wrong kind of value.
  std::vector<std::string> notes;
};

// Fails with a French message naming the field when "observation" is missing or is
// not a text. The optional members never cost the letter: a "consult_type" that is
// not a text counts as "premiere", a "tokens_used" that is not a whole number as 0,
// each with a line in `notes`.
Observation read_generation_result(const GenerationResult& answer);

// How a consultation type is shown: only "suivi" exactly is a follow-up.
struct ConsultTypeView {
  bool suivi = false;
  std::string text;  // "Consultation de SUIVI" / "Première consultation"
  std::string sign;  // "🔁" / "🆕"
};
ConsultTypeView consult_type_view(const std::string& consult_type);

// Everything the display step shows, prepared off the UI thread.
struct GenerationDisplay {
  Observation result;
  ConsultTypeView type;
  std::filesystem::path folder;
  std::string label_text;    // "{sign} {type text} — {tokens} tokens"
  std::string status_text;   // "Pipeline terminé — résultat copié."
  std::string journal_text;  // "✓ {type text} | {tokens} tokens | → {folder}"
  std::string toast_text;    // "✓ {type text} — résultat copié"
  // Not empty when the letter came but its files could not be written: why.
  std::string save_error;
};
GenerationDisplay make_generation_display(const Observation& result,
                                          const std::filesystem::path& folder);

// Writes "observation_medicale.txt", "type_consultation.txt" and
// "provider_utilise.txt" into the folder, in this order, all or none: when one
// cannot be written, those already written are removed and the FileWriteError is
// passed on.
void write_generation_files(FileIo& io, const std::filesystem::path& folder, const Observation& result);

// The UI side of the generation step. Each callback runs on the UI thread.
struct GenerationUi {
  std::function<void(const std::string& text)> status_sending;  // in C_WARN
  std::function<void(const std::string& line)> log;
  std::function<void(const GenerationDisplay&)> display;        // the display step
  std::function<void(const std::string& error)> failure;        // the error display
  // Optional, on the generation thread, before the error display is posted: the
  // failure itself, for callers that keep the letter to send it again later.
  std::function<void(const std::filesystem::path& folder, std::exception_ptr error)> failed;
  // Optional, on the generation thread, before the display is posted: the letter
  // came but its files could not be written (the display's save_error says why);
  // for callers that keep it to write it again later without asking the service.
  std::function<void(const std::filesystem::path& folder, const Observation& letter)> unsaved;
  // How status_sending and log reach the UI thread from the generation thread (the
  // program: post_to_ui). Required.
  Poster post;
};

inline constexpr const char* SENDING_STATUS = "Envoi au serveur — pipeline Haiku + Sonnet…";

// Body of the generation thread: status and journal line (posted to the UI), the
// waiting rule (the transcript goes out under `account`'s session only, see
// call_llm), the three files (written through `io`). Returns what the display step shows, also when the
// files could not be written (save_error); throws what the error display shows.
GenerationDisplay _generate_medical_text(FileIo& io, const std::string& transcript,
                                         const std::filesystem::path& folder, const GenerationUi& ui,
                                         const std::string& account = {});

// Runs _generate_medical_text in the background, then the display step or the
// error display on the UI thread. Throws std::invalid_argument when `ui` has no
// poster.
void start_generation(FileIo& io, std::string transcript, std::filesystem::path folder, GenerationUi ui,
                      std::string account = {});

}  // namespace orvalis
