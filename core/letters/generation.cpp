/*
 * Runs the transcript through the installed service and turns the answer into the consultation's
 * letter files. The service and its wait limit sit in globals under one mutex, and each call works
 * on its own copy. call_llm checks the session and, when none is held, has login_on_ui_thread show
 * a single shared login dialog on the UI thread; send_transcript then makes the request, printing
 * any failure before passing it on. run_waiting runs such a call on a background task and gives up
 * when the limit runs out. _generate_medical_text chains status, waiting call, answer reading,
 * display and the three files; start_generation runs it off the UI thread.
 */
#include "core/letters/generation.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/folders.h"
#include "core/base/text_util.h"
#include "core/async/exception_text.h"
#include "core/async/background_tasks.h"

namespace orvalis {
namespace {

// Guards both g_service and g_wait_limit. Readers copy the whole service under it, so a call
// already under way keeps the functions it started with even when set_llm_service replaces them.
std::mutex g_service_mutex;
LlmService g_service;
std::chrono::milliseconds g_wait_limit = FULL_WAIT_LIMIT;

LlmService current_service() {
  std::lock_guard lk(g_service_mutex);
  return g_service;
}

std::chrono::milliseconds current_wait_limit() {
  std::lock_guard lk(g_service_mutex);
  return g_wait_limit;
}

// Its own static mutex keeps lines from concurrent workers whole, and the flush makes each line
// appear at once even when standard output is buffered.
void debug_line(const std::string& error) {
  static std::mutex out_mutex;
  std::lock_guard lk(out_mutex);
  std::fputs(("[DEBUG call_llm] Erreur : " + error + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// False when no QCoreApplication exists yet, so a caller then takes the posting path.
bool on_ui_thread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// One login dialog at a time: callers arriving while one is open share its outcome.
std::mutex g_login_mutex;
// The future of the last dialog posted. It stays valid after it is ready, which is how a later
// caller tells that a dialog has already closed.
std::shared_future<bool> g_pending_login;

// Answers the waiting worker exactly once: with the dialog's outcome, or with
// false when the posted request is dropped unrun (the window is gone).
struct LoginReply {
  // Owned through a shared_ptr by the posted lambda: if that lambda is destroyed without running,
  // the destructor answers false, so the worker blocked in get() is released instead of waiting
  // forever.
  std::promise<bool> promise;
  bool answered = false;
  void answer(bool ok) {
    // The flag keeps a second set_value from throwing std::future_error when the destructor runs
    // after the dialog has answered.
    if (answered) return;
    answered = true;
    promise.set_value(ok);
  }
  ~LoginReply() { answer(false); }
};

// A caller that found no session joins the login dialog already open; when that
// one has just closed on a session, no second dialog opens.
bool login_on_ui_thread(const std::function<bool()>& dialog, const std::function<bool()>& is_authenticated) {
  // Without a dialog no login can happen. On the UI thread the dialog runs directly, because
  // posting to it and then waiting would block the very thread that must run it.
  if (!dialog) return false;
  if (on_ui_thread()) return dialog();
  std::shared_future<bool> outcome;
  {
    std::lock_guard lk(g_login_mutex);
    // Example: two workers find no session at the same moment; the first posts a dialog, the
    // second sees its future not yet ready and waits on the same outcome, so only one dialog
    // opens.
    if (g_pending_login.valid() &&
        g_pending_login.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      outcome = g_pending_login;
    } else if (g_pending_login.valid() && is_authenticated && is_authenticated()) {
      return true;
    } else {
      auto reply = std::make_shared<LoginReply>();
      outcome = reply->promise.get_future().share();
      g_pending_login = outcome;
      // Any exception from the dialog is turned into false inside the lambda, so the promise is
      // always answered with a value.
      post_to_ui([reply, dialog] {
        bool ok = false;
        try {
          ok = dialog();
        } catch (...) {
          ok = false;
        }
        reply->answer(ok);
      });
    }
  }
  // Waits outside the lock, so other callers can join the same dialog meanwhile.
  return outcome.get();
}

// Shared by the waiting thread and the worker; done, result and error are only touched under m.
// The worker sets either result or error, never both.
struct WaitState {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::optional<GenerationResult> result;
  std::exception_ptr error;
};

std::string tokens_text(std::int64_t n) { return std::to_string(n); }

}  // namespace

// Both values change together under the lock; calls already under way keep their earlier copy.
void set_llm_service(LlmService service, std::chrono::milliseconds wait_limit) {
  std::lock_guard lk(g_service_mutex);
  g_service = std::move(service);
  g_wait_limit = wait_limit;
}

void use_client_for_generation(OrvalisClient& client, std::function<bool()> login_dialog,
                               std::chrono::milliseconds wait_limit) {
  // All three forwarding lambdas hold the same client by reference; the stop token is moved
  // through to call_transcribe.
  set_llm_service({[&client] { return client.is_authenticated(); },
                   [&client](const std::string& t, const std::string& account, std::stop_token stop) {
                     return client.call_transcribe(t, account, std::move(stop));
                   },
                   std::move(login_dialog), [&client] { return client.session_account(); }},
                  wait_limit);
}

std::string llm_session_account() {
  const LlmService service = current_service();
  // "" also when no session_account function is installed.
  return service.session_account ? service.session_account() : std::string();
}

namespace {

// Step 2 and 3 of call_llm: the request itself, its failures on standard output.
GenerationResult send_transcript(const LlmService& service, const std::string& transcript,
                                 const std::string& account, std::stop_token stop) {
  try {
    // The missing-service case is thrown inside the try, so it gets the same debug line as a
    // failed request.
    if (!service.call_transcribe) throw std::runtime_error("Service non configuré.");
    return service.call_transcribe(transcript, account, std::move(stop));
  } catch (...) {
    debug_line(error_text(std::current_exception()));
    throw;
  }
}

}  // namespace

GenerationResult call_llm(const std::string& transcript, const std::string& account, std::stop_token stop) {
  const LlmService service = current_service();
  // A service without is_authenticated counts as not logged in, so the login dialog is asked for.
  const bool authenticated = service.is_authenticated && service.is_authenticated();
  // is_authenticated is passed along so that a caller arriving just after another dialog closed on
  // a session skips a second dialog.
  if (!authenticated && !login_on_ui_thread(service.show_login_dialog, service.is_authenticated)) {
    throw std::runtime_error("Authentification requise.");
  }
  return send_transcript(service, transcript, account, std::move(stop));
}

GenerationResult call_service_no_login(const std::string& transcript, const std::string& account,
                                       std::stop_token stop) {
  return send_transcript(current_service(), transcript, account, std::move(stop));
}

std::string timeout_message() {
  // Always states TIMEOUT_SEC, even when a shorter wait limit is installed.
  return "Délai dépassé (" + std::to_string(TIMEOUT_SEC) + "s) — le serveur ne répond pas.";
}

namespace {

GenerationResult run_waiting(std::function<GenerationResult(std::stop_token)> call) {
  // The start time is taken before the task is started, so the limit covers the whole call; the
  // limit is read once, so a later set_llm_service does not change this wait.
  const auto started = std::chrono::steady_clock::now();
  const std::chrono::milliseconds limit = current_wait_limit();
  auto state = std::make_shared<WaitState>();
  // The worker's copy of the shared_ptr keeps the state alive after a timeout. Example: limit 90 s
  // and an answer at 95 s: at 90 s the waiter throws WaitTimeoutError; at 95 s the worker stores
  // into a state nobody reads, freed with the lambda.
  background_tasks().start([state, call = std::move(call)](std::stop_token stop) {
    std::optional<GenerationResult> result;
    std::exception_ptr error;
    try {
      result = call(std::move(stop));
    } catch (...) {
      error = std::current_exception();
    }
    // Locks only after the call returns, so the waiter is never held up by the lock while the
    // request runs.
    std::lock_guard lk(state->m);
    state->result = std::move(result);
    state->error = std::move(error);  // the worker keeps no reference of its own
    state->done = true;
    state->cv.notify_all();
  });

  std::unique_lock lk(state->m);
  // The predicate covers a worker that finished before the wait began and spurious wakeups.
  if (!state->cv.wait_until(lk, started + limit, [&] { return state->done; })) {
    // The worker keeps the state alive and drops its outcome when it ends.
    throw WaitTimeoutError();
  }
  // The outcome leaves the shared state here: the error is then released by this
  // thread alone, never by the worker while this thread still reads its text.
  if (state->error) std::rethrow_exception(std::exchange(state->error, nullptr));
  // Safe to dereference: with no error the worker has set result.
  return std::move(*state->result);
}

}  // namespace

GenerationResult call_llm_waiting(const std::string& transcript, const std::string& account) {
  // Transcript and account are captured by value because the task can outlive this function after
  // a timeout.
  return run_waiting([transcript, account](std::stop_token stop) { return call_llm(transcript, account, stop); });
}

GenerationResult call_service_no_login_waiting(const std::string& transcript, const std::string& account) {
  return run_waiting(
      [transcript, account](std::stop_token stop) { return call_service_no_login(transcript, account, stop); });
}

Observation read_generation_result(const GenerationResult& answer) {
  if (!answer.is_object() || !answer.contains("observation")) {
    throw IncompleteAnswerError("Réponse du serveur incomplète : champ « observation » manquant.");
  }
  Observation out;
  const auto& obs = answer.at("observation");
  if (!obs.is_string()) {
    throw IncompleteAnswerError("Réponse du serveur invalide : le champ « observation » n'est pas un texte.");
  }
  out.observation = obs.get<std::string>();

  out.consult_type = "premiere";
  // A null member counts as absent and adds no note. Example:
  // {"observation":"x","tokens_used":12.5} gives tokens_used 0 plus one note, and consult_type
  // "premiere" with no note.
  if (auto it = answer.find("consult_type"); it != answer.end() && !it->is_null()) {
    if (it->is_string()) {
      out.consult_type = it->get<std::string>();
    } else {
      out.notes.push_back(
          "⚠ Réponse du serveur : le champ « consult_type » n'est pas un texte — « premiere » retenu.");
    }
  }
  if (auto it = answer.find("tokens_used"); it != answer.end() && !it->is_null()) {
    if (it->is_number_integer()) {
      out.tokens_used = it->get<std::int64_t>();
    } else {
      out.notes.push_back(
          "⚠ Réponse du serveur : le champ « tokens_used » n'est pas un nombre entier — 0 retenu.");
    }
  }
  return out;
}

ConsultTypeView consult_type_view(const std::string& consult_type) {
  // Exact comparison: "Suivi" or "SUIVI" shows as a first consultation.
  if (consult_type == "suivi") return {true, "Consultation de SUIVI", "🔁"};
  return {false, "Première consultation", "🆕"};
}

GenerationDisplay make_generation_display(const Observation& result,
                                          const std::filesystem::path& folder) {
  GenerationDisplay d;
  d.result = result;
  d.type = consult_type_view(result.consult_type);
  d.folder = folder;
  const std::string tokens = tokens_text(result.tokens_used);
  // Example: type "suivi" and 1234 tokens give "🔁 Consultation de SUIVI — 1234 tokens".
  d.label_text = d.type.sign + " " + d.type.text + " — " + tokens + " tokens";
  d.status_text = "Pipeline terminé — résultat copié.";
  d.journal_text = "✓ " + d.type.text + " | " + tokens + " tokens | → " + path_utf8(folder);
  d.toast_text = "✓ " + d.type.text + " — résultat copié";
  return d;
}

void write_generation_files(FileIo& io, const std::filesystem::path& folder, const Observation& result) {
  // The array order is the write order, and its names are what the rollback removes.
  const std::pair<const char*, std::string_view> files[] = {
      {OBSERVATION_FILE, result.observation}, {CONSULT_TYPE_FILE, result.consult_type}, {PROVIDER_FILE, PROVIDER_LABEL}};
  std::size_t written = 0;
  try {
    for (const auto& [name, text] : files) {
      _save(io, folder / name, text);
      ++written;
    }
  } catch (...) {
    // All or none: a folder never holds a letter without its type and provider.
    std::error_code ec;
    // written counts only the files whose _save returned. The error_code overload keeps a failed
    // removal from replacing the exception being passed on.
    for (std::size_t i = 0; i < written; ++i) std::filesystem::remove(folder / files[i].first, ec);
    throw;
  }
}

GenerationDisplay _generate_medical_text(FileIo& io, const std::string& transcript,
                                         const std::filesystem::path& folder, const GenerationUi& ui,
                                         const std::string& account) {
  // ui is copied into each posted lambda, so the callbacks outlive this frame.
  ui.post([ui] { ui.status_sending(SENDING_STATUS); });
  const std::string line =
      "Envoi transcription serveur (" + std::to_string(utf8_length(transcript)) + " caractères)";
  ui.post([ui, line] { ui.log(line); });
  // Time-out, login and service failures leave here before any file is touched; the notes are
  // logged only once the answer has been read.
  const Observation result = read_generation_result(call_llm_waiting(transcript, account));
  for (const std::string& note : result.notes) ui.post([ui, note] { ui.log(note); });
  GenerationDisplay display = make_generation_display(result, folder);
  try {
    write_generation_files(io, folder, result);
  } catch (const FileWriteError&) {
    // The letter came: it is shown and copied all the same, and kept to be written
    // again later; the service is not asked for it a second time.
    display.save_error = current_error_text();
    if (ui.unsaved) ui.unsaved(folder, result);
  }
  return display;
}

void start_generation(FileIo& io, std::string transcript, std::filesystem::path folder, GenerationUi ui,
                      std::string account) {
  // Checked on the caller's thread, before any background work starts.
  if (!ui.post) throw std::invalid_argument("the generation step reports through a poster");
  run_in_background(
      [io = &io, transcript = std::move(transcript), folder = std::move(folder), ui, account = std::move(account)] {
        try {
          return _generate_medical_text(*io, transcript, folder, ui, account);
        } catch (...) {
          // Runs on the generation thread before the rethrow, so the error display is still
          // reached with the same exception.
          if (ui.failed) ui.failed(folder, std::current_exception());
          throw;
        }
      },
      [ui](const GenerationDisplay& display) { ui.display(display); },
      [ui](const std::string& error) { ui.failure(error); });
}

}  // namespace orvalis
