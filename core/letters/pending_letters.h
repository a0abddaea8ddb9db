#pragma once
// Letters that the service could not produce for a passing reason (no network, name
// not resolved, time-out, a 408, 429 or 5xx answer, the 90 s rule) and that are sent
// again in the background until they arrive, and letters that arrived but whose
// files could not be written, which are written again without asking the service.
//
// The state lives in the consultation folders themselves: a folder with a raw
// transcript, no observation and a marker file "lettre_en_attente.json" holding
// only the reason, the time and the account it belongs to (a one-way digest of the
// e-mail address, never the address itself); beside it, "lettre_recue.json" when
// the letter itself came and waits to be written. A new PendingLetters finds them
// again by scanning the folders, so a pending letter survives a restart.
//
// A letter belongs to the account in its marker, always: a round sends only the
// letters of the account logged in now, checked again just before each send
// (OrvalisClient::call_transcribe with the account), and a logout abandons the
// round in flight without writing anything for the old session.
//
// Threads: the free functions may be called from any thread. PendingLetters lives
// on the UI thread; its resends run through run_in_background, one at a time, and
// keep_letter_pending() is for the generation thread.
// Nothing here throws except the marker writer (FileWriteError).
#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/letters/generation.h"

namespace orvalis {

inline constexpr const char* PENDING_MARKER_FILE = "lettre_en_attente.json";
// The letter that came while its files could not be written, kept beside the marker.
inline constexpr const char* KEPT_LETTER_FILE = "lettre_recue.json";

// How a failed service call is treated.
enum class FailureKind {
  transient,  // worth sending again later by itself
  login,      // the session is gone (401, no session): again after a new login
  other_account,  // another doctor's session is held: waits for its own doctor
  permanent,  // the same request would fail the same way (other 4xx, bad answer)
};

struct FailureClass {
  FailureKind kind = FailureKind::permanent;
  // Short code kept in the marker: "hors_connexion", "nom_introuvable",
  // "connexion_coupee", "connexion_securisee", "delai_depasse", "delai_90s",
  // "serveur_<status>" (408, 429, 5xx), "fermeture", "ecriture" (a file of the
  // letter could not be written); empty for the others.
  std::string reason;
  // The service's own wait (Retry-After of a 429 or 503), at most
  // MAX_SERVICE_WAIT; zero when it gave none.
  std::chrono::seconds retry_after{0};
};

// The longest Retry-After honoured; a longer one waits this long.
inline constexpr std::chrono::seconds MAX_SERVICE_WAIT{15 * 60};

// From the error's type alone (TransportError's failure, HttpStatusError's status,
// AuthError, OtherAccountError, WaitTimeoutError, FileWriteError,
// IncompleteAnswerError); never from its text.
FailureClass classify_generation_failure(std::exception_ptr error);

struct PendingMarker {
  std::string reason;
  std::string time;     // local time, "YYYY-MM-DDTHH:MM:SS"
  std::string account;  // account_id_for_email
};

// Writes (or replaces) the marker through the one file writer.
void write_pending_marker(FileIo& io, const std::filesystem::path& folder, const std::string& reason,
                          const std::string& account, std::time_t when);
// The marker, or nothing when absent or unreadable.
std::optional<PendingMarker> read_pending_marker(const std::filesystem::path& folder);
// Removes the marker and the letter kept beside it; missing ones are no error.
void remove_pending_marker(const std::filesystem::path& folder);

// A transcript, no observation, and a marker.
bool is_pending_letter(const std::filesystem::path& folder);

// The letter that came but waits to be written (KEPT_LETTER_FILE), through the
// one file writer; read back, or nothing when absent or unreadable.
void write_kept_letter(FileIo& io, const std::filesystem::path& folder, const Observation& letter);
std::optional<Observation> read_kept_letter(const std::filesystem::path& folder);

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
  // The service call under the waiting rule, never opening a dialog, sent only
  // under `account`'s session. Worker thread. Default: call_service_no_login_waiting.
  std::function<GenerationResult(const std::string& transcript, const std::string& account)> call;
  // A recording or a generation is in progress: no login dialog now.
  std::function<bool()> busy;
  // The login dialog (modal); true after a successful login.
  std::function<bool()> ask_login;
  std::function<void(const std::string& line)> log;
  std::function<void(const std::string& text)> toast;
  std::function<void(int count)> count_changed;
  // The wait before each round. Default: pending_retry_delay.
  std::function<std::chrono::milliseconds(int attempt)> delay;
};

class PendingLetters : public QObject {
  Q_OBJECT
 public:
  // The letters of the consultation folders of `storage`, written through its io.
  PendingLetters(Storage storage, PendingHooks hooks, std::unique_ptr<RetryTimer> timer = {},
                 QObject* parent = nullptr);
  ~PendingLetters() override;

  // After a login, through any dialog: the letters of the account logged in now
  // are found again and sent at once.
  void resume();
  // At logout: the round in flight is abandoned (a late answer writes nothing), no
  // more resends and no count until the next resume(). Letters kept in memory stay
  // for their own doctor's next login.
  void pause();
  bool paused() const { return paused_; }
  // The connection label has just turned to connected: a resend at once.
  void connection_restored();
  // A round of resends now (the timer's wait is cut short).
  void retry_now();
  // The service has just accepted a request: the letters still waiting are sent
  // now rather than at the end of their wait.
  void service_answered();
  // Forgets the folders whose letter has arrived by another way; updates the count.
  void prune();

  // UI thread: a folder whose marker was just written for `account`. A folder of
  // another account than the one logged in waits for its own doctor.
  void add(const std::filesystem::path& folder, const std::string& account);
  // UI thread: a letter of `account` that came but whose files could not be
  // written; kept in memory (and beside its marker where the disk allows) and
  // written again at the next rounds, never asked for again.
  void add_unsaved(const std::filesystem::path& folder, const std::string& account, const Observation& letter);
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

 // What one resend came to, handed from its worker to the UI thread.
  struct Outcome;

 private:
  struct Unsaved {
    std::string account;
    Observation letter;
  };
  void start_round();
  bool login_for_round();
  void next_in_round();
  void on_outcome(const Outcome& o);
  void end_round();
  void arm_next();
  void set_count_changed();
  void rescan();
  void drop(const std::filesystem::path& folder);
  bool still_pending(const std::filesystem::path& folder) const;

  Storage storage_;
  PendingHooks hooks_;
  std::unique_ptr<RetryTimer> timer_;
  std::vector<std::filesystem::path> pending_;
  std::deque<std::filesystem::path> round_;
  std::map<std::filesystem::path, Unsaved> unsaved_;
  bool paused_ = true;
  bool round_running_ = false;
  bool round_transient_ = false;
  bool login_needed_ = false;
  int attempt_ = 0;
  std::chrono::seconds service_wait_{0};  // the longest Retry-After of the round
  std::string account_;
  // Changes at each pause: a resend started before it is abandoned.
  std::shared_ptr<std::atomic<std::uint64_t>> epoch_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Generation thread: a failed immediate generation of `folder`. A passing failure,
// or another doctor's session met at the send, writes the marker (through `io`) for `account`
// (taken on the UI thread when the generation started) and hands the folder to
// `target` on the UI thread. Returns whether the letter is now pending.
bool keep_letter_pending(FileIo& io, const QPointer<PendingLetters>& target, const std::string& account,
                         const std::filesystem::path& folder, std::exception_ptr error);

// Generation thread: the letter of `folder` came but its files could not be
// written. Writes the marker and the kept letter where the disk allows and hands
// the letter to `target` on the UI thread.
void keep_unsaved_letter(FileIo& io, const QPointer<PendingLetters>& target, const std::string& account,
                         const std::filesystem::path& folder, const Observation& letter);

// The one PendingLetters of the window (nullptr when none): the test bench tells it
// when a letter has arrived through a manual resend.
void set_pending_letters(PendingLetters* letters);
void pending_letters_changed();

}  // namespace orvalis
