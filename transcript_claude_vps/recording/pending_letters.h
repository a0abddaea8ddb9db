#pragma once
// Letters that the service could not produce for a passing reason (no network, name
// not resolved, time-out, a 5xx answer, the 90 s rule) and that are sent again in
// the background until they arrive.
//
// The state lives in the consultation folders themselves: a folder with a raw
// transcript, no observation and a marker file "lettre_en_attente.json" holding
// only the reason, the time and the account it belongs to (a one-way digest of the
// e-mail address, never the address itself). A new PendingLetters finds them again
// by scanning the folders, so a pending letter survives a restart.
//
// Threads: the free functions may be called from any thread. PendingLetters lives
// on the UI thread; its resends run through run_in_background, one at a time, and
// keep_letter_pending() is for the generation thread.
// Nothing here throws except the marker writer (FileWriteError).
#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transcript_claude_vps/recording/generation.h"

namespace orvalis {

inline constexpr const char* PENDING_MARKER_FILE = "lettre_en_attente.json";

// How a failed service call is treated.
enum class FailureKind {
  transient,  // worth sending again later by itself
  login,      // the session is gone (401, no session): again after a new login
  permanent,  // the same request would fail the same way (other 4xx, bad answer)
};

struct FailureClass {
  FailureKind kind = FailureKind::permanent;
  // Short code kept in the marker: "hors_connexion", "nom_introuvable",
  // "connexion_coupee", "delai_depasse", "delai_90s", "serveur_5xx", "fermeture",
  // "ecriture" (the letter came but a file of it could not be written);
  // empty for the others.
  std::string reason;
};

// From the error's type alone (TransportError's failure, HttpStatusError's status,
// AuthError, WaitTimeoutError, FileWriteError, IncompleteAnswerError); never from
// its text.
FailureClass classify_generation_failure(std::exception_ptr error);

// The account a marker belongs to: a digest of the trimmed, lower-case e-mail
// address (16 hex digits), or "" for an empty address.
std::string account_id_for_email(const std::string& email);

struct PendingMarker {
  std::string reason;
  std::string time;     // local time, "YYYY-MM-DDTHH:MM:SS"
  std::string account;  // account_id_for_email
};

// Writes (or replaces) the marker through the one file writer.
void write_pending_marker(const std::filesystem::path& folder, const std::string& reason,
                          const std::string& account, std::time_t when);
// The marker, or nothing when absent or unreadable.
std::optional<PendingMarker> read_pending_marker(const std::filesystem::path& folder);
// Removes the marker; a missing one is no error.
void remove_pending_marker(const std::filesystem::path& folder);

// A transcript, no observation, and a marker.
bool is_pending_letter(const std::filesystem::path& folder);

// The pending letters of `account` under `consultations_dir`, oldest folder first.
// Markers left in folders whose letter has arrived meanwhile are removed.
std::vector<std::filesystem::path> scan_pending_letters(const std::filesystem::path& consultations_dir,
                                                        const std::string& account);

// The wait before resend number `attempt` (0-based): 1, 2, 5, 10, then 15 minutes.
std::chrono::milliseconds pending_retry_delay(int attempt);

// One sender per consultation folder at a time: a background resend and a resend
// from the test bench never both write the same letter. The claim is released when
// the returned object is destroyed; nothing when someone else holds it.
class FolderClaim {
 public:
  ~FolderClaim();
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
  static std::unique_ptr<FolderClaim> try_claim(const std::filesystem::path& folder);

 private:
  explicit FolderClaim(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// The wait between rounds of resends. The real one is a QTimer; tests fire it.
class RetryTimer {
 public:
  virtual ~RetryTimer() = default;
  virtual void arm(std::chrono::milliseconds delay, std::function<void()> on_fire) = 0;
  virtual void cancel() = 0;
  virtual bool armed() const = 0;
};
std::unique_ptr<RetryTimer> make_qt_retry_timer(QObject* owner);

struct PendingHooks {
  // The account logged in now (account_id_for_email), "" when none.
  std::function<std::string()> account;
  std::function<bool()> is_authenticated;
  // The service call under the waiting rule, never opening a dialog. Worker thread.
  // Default: call_service_no_login_waiting.
  std::function<GenerationResult(const std::string&)> call;
  // A recording or a generation is in progress: no login dialog now.
  std::function<bool()> busy;
  // The login dialog (modal); true after a successful login.
  std::function<bool()> ask_login;
  std::function<void(const std::string& line)> log;
  std::function<void(const std::string& text)> toast;
  std::function<void(int count)> count_changed;
  // The wait before each round. Default: pending_retry_delay.
  std::function<std::chrono::milliseconds(int attempt)> delay;
  std::filesystem::path consultations_dir;  // default DATA_DIR()/consultations
};

class PendingLetters : public QObject {
  Q_OBJECT
 public:
  PendingLetters(PendingHooks hooks, std::unique_ptr<RetryTimer> timer = {}, QObject* parent = nullptr);
  ~PendingLetters() override;

  // After a login: the letters of that account are found again and sent at once.
  void resume();
  // At logout: no more resends, and no count, until the next resume().
  void pause();
  bool paused() const { return paused_; }
  // The connection label has just turned to connected: a resend at once.
  void connection_restored();
  // A round of resends now (the timer's wait is cut short).
  void retry_now();
  // Forgets the folders whose letter has arrived by another way; updates the count.
  void prune();

  // UI thread: a folder whose marker was just written.
  void add(const std::filesystem::path& folder);
  // A line in the journal.
  void journal(const std::string& line);
  // The account markers are written for: the one of the last resume().
  const std::string& account() const { return account_; }

  int count() const { return static_cast<int>(pending_.size()); }
  const std::vector<std::filesystem::path>& pending() const { return pending_; }
  int attempt() const { return attempt_; }
  bool round_running() const { return round_running_; }
  bool login_needed() const { return login_needed_; }

  // Journal and count texts.
  static std::string count_text(int n);  // "" / "1 lettre en attente" / "{n} lettres en attente"

 private:
  struct Outcome;
  void start_round();
  void next_in_round();
  void end_round();
  void arm_next();
  void set_count_changed();
  void rescan();

  PendingHooks hooks_;
  std::unique_ptr<RetryTimer> timer_;
  std::vector<std::filesystem::path> pending_;
  std::deque<std::filesystem::path> round_;
  bool paused_ = true;
  bool round_running_ = false;
  bool round_transient_ = false;
  bool login_needed_ = false;
  int attempt_ = 0;
  std::string account_;
};

// Generation thread: a failed immediate generation of `folder`. A passing failure
// writes the marker for `account` (taken on the UI thread when the generation
// started) and hands the folder to `target` on the UI thread. Returns whether the
// letter is now pending.
bool keep_letter_pending(const QPointer<PendingLetters>& target, const std::string& account,
                         const std::filesystem::path& folder, std::exception_ptr error);

// The one PendingLetters of the window (nullptr when none): the test bench tells it
// when a letter has arrived through a manual resend.
void set_pending_letters(PendingLetters* letters);
void pending_letters_changed();

}  // namespace orvalis
