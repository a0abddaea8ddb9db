/*
 * Keeps the consultation folders of the current account whose letter is not written yet, and
 * resends them in rounds driven by a retry timer. A round copies pending_ into round_ and takes
 * one folder at a time: resend_one runs on a background task under a process-wide FolderClaim, and
 * its Outcome comes back to on_outcome, which updates the list and starts the next folder. epoch_,
 * a shared atomic counter, is bumped at each pause and account change; outcomes and login results
 * stamped with an older value are ignored. unsaved_ holds letters that came but could not be
 * written, so they are written again without asking the service. Waits grow with attempt_ through
 * hooks_.delay and never fall below the wait the service asked for.
 */
#include "core/letters/pending_letters.h"

#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/net/http.h"
#include "core/service/orvalis_client.h"
#include "core/base/file_names.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/base/text_util.h"
#include "core/async/background_tasks.h"
#include "core/async/exception_text.h"

namespace fs = std::filesystem;

namespace orvalis {
namespace {

std::string folder_name(const fs::path& folder) { return path_utf8(folder.filename()); }

// Minutes are truncated and seconds rounded up: 90 000 ms gives "1 min", 1 500 ms gives "2 s", 0
// gives "0 s".
std::string delay_text(std::chrono::milliseconds d) {
  if (d >= std::chrono::minutes(1)) {
    return std::to_string(std::chrono::duration_cast<std::chrono::minutes>(d).count()) + " min";
  }
  return std::to_string((d.count() + 999) / 1000) + " s";
}

// weakly_canonical makes two spellings of one folder (relative, absolute, with "..") share a key;
// when it fails the lexical form is used. generic_string uses '/' on every platform.
std::string claim_key(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(folder, ec);
  if (ec) p = folder.lexically_normal();
  return p.generic_string();
}

std::mutex g_claims_mutex;
// Keys of the folders being resent in this process right now, one entry per folder.
std::set<std::string> g_claims;

class QtRetryTimer : public RetryTimer {
 public:
  // Single-shot. The connection's context is the QTimer itself, so it ends with the timer.
  explicit QtRetryTimer(QObject* owner) : timer_(new QTimer(owner)) {
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
      if (on_fire_) on_fire_();
    });
  }
  void arm(std::chrono::milliseconds delay, std::function<void()> on_fire) override {
    on_fire_ = std::move(on_fire);
    // QTimer takes an int, so the delay is clamped to INT32_MAX ms, about 24.8 days. Arming again
    // replaces the callback and restarts the countdown.
    timer_->start(static_cast<int>(std::min<std::int64_t>(delay.count(), INT32_MAX)));
  }
  void cancel() override { timer_->stop(); }
  bool armed() const override { return timer_->isActive(); }

 private:
  // Freed by Qt with its owner, never deleted here.
  QTimer* timer_;  // owned by the owner object
  std::function<void()> on_fire_;
};

// QPointer, so it reads as null once the registered object is destroyed.
QPointer<PendingLetters> g_letters;

}  // namespace

std::chrono::milliseconds pending_retry_delay(int attempt) {
  static constexpr int MINUTES[] = {1, 2, 5, 10, 15};
  // Out-of-range attempts are clamped: attempt 0 waits 1 min, 3 waits 10 min, 7 or more 15 min, a
  // negative one 1 min.
  const int i = std::clamp(attempt, 0, 4);
  return std::chrono::minutes(MINUTES[i]);
}

std::unique_ptr<FolderClaim> FolderClaim::try_claim(const fs::path& folder) {
  std::string key = claim_key(folder);
  std::lock_guard lk(g_claims_mutex);
  // insert fails when the key is already there, so a second claim on the same folder gets nullptr
  // until the first FolderClaim is destroyed.
  if (!g_claims.insert(key).second) return nullptr;
  return std::unique_ptr<FolderClaim>(new FolderClaim(std::move(key)));
}

FolderClaim::~FolderClaim() {
  std::lock_guard lk(g_claims_mutex);
  g_claims.erase(key_);
}

std::unique_ptr<RetryTimer> make_qt_retry_timer(QObject* owner) { return std::make_unique<QtRetryTimer>(owner); }

// What one resend came to, handed from the worker to the UI thread.
struct PendingLetters::Outcome {
  enum class State { sent, arrived, skipped, unsaved, other_account, abandoned, failed } state = State::failed;
  // The epoch when the folder was dispatched; on_outcome ignores the outcome once the counter has
  // moved on.
  std::uint64_t epoch = 0;
  fs::path folder;
  GenerationDisplay display;
  Observation letter;  // unsaved: the letter that came
  FailureClass failure;
  std::string error;
};

namespace {

using Call = std::function<GenerationResult(const std::string&, const std::string&)>;
using Epoch = std::shared_ptr<std::atomic<std::uint64_t>>;

// The letter of a pending folder: the one kept from an earlier answer, else the
// service's answer, sent under `account`'s session only. Nothing when the round
// was abandoned meanwhile (a late answer for an old session).
std::optional<Observation> obtain_letter(const fs::path& folder, const std::string& account,
                                         std::optional<Observation> kept, const Call& call, const Epoch& epoch,
                                         std::uint64_t started) {
  // The letter kept in memory comes first, then one kept on disk; only without either is the
  // service asked.
  if (!kept) kept = read_kept_letter(folder);
  if (kept) return kept;
  const std::string transcript = strip_ws(read_text_file(folder / RAW_TRANSCRIPT_FILE));
  Observation letter = read_generation_result(call(transcript, account));
  // Checked after the answer arrives: a logout or another doctor during the call drops the answer
  // before anything is written.
  if (epoch->load() != started) return std::nullopt;
  return letter;
}

// Worker thread: one resend of `folder` for `account`.
PendingLetters::Outcome resend_one(FileIo& io, PendingLetters::Outcome o, const std::string& account,
                                   std::optional<Observation> kept, const Call& call, const Epoch& epoch) {
  using State = PendingLetters::Outcome::State;
  const fs::path& folder = o.folder;
  // The claim is held until this function returns, so it covers the file writing too.
  const auto claim = FolderClaim::try_claim(folder);
  if (!claim) {
    o.state = State::skipped;  // a resend from the test bench is under way
    return o;
  }
  std::error_code ec;
  // An observation file means the letter is already in place, so only the marker goes.
  if (fs::exists(folder / OBSERVATION_FILE, ec)) {
    remove_pending_marker(folder);
    o.state = State::arrived;
    return o;
  }
  const auto marker = read_pending_marker(folder);
  // With a kept letter the marker and account checks are skipped: the letter is already here and
  // is only written, not sent.
  if (!kept && !is_pending_letter(folder)) {
    o.state = State::arrived;  // nothing left to send (the marker is gone)
    return o;
  }
  // A missing marker or a marker of another account means this session must not send it.
  if (!kept && (!marker || marker->account != account)) {
    o.state = State::other_account;
    return o;
  }
  std::optional<Observation> letter;
  try {
    letter = obtain_letter(folder, account, kept, call, epoch, o.epoch);
  } catch (...) {
    // A failure after the epoch moved belongs to an old session: no classification, and the marker
    // stays as it was.
    if (epoch->load() != o.epoch) {
      o.state = State::abandoned;
      return o;
    }
    o.failure = classify_generation_failure(std::current_exception());
    o.error = current_error_text();
    o.state = o.failure.kind == FailureKind::other_account ? State::other_account : State::failed;
    // Permanent failures remove the marker so no later scan picks the folder up; login and
    // other-account failures leave it untouched. Marker write failures are ignored; the outcome
    // still reports the original error.
    if (o.failure.kind == FailureKind::permanent) {
      remove_pending_marker(folder);
    } else if (o.failure.kind == FailureKind::transient) {
      // The marker keeps its account and gets the latest reason and time.
      try {
        write_pending_marker(io, folder, o.failure.reason, account, std::time(nullptr));
      } catch (...) {
      }
    }
    return o;
  }
  // No letter means the epoch moved after the answer came.
  if (!letter) {
    o.state = State::abandoned;
    return o;
  }
  try {
    write_generation_files(io, folder, *letter);
  } catch (const FileWriteError&) {
    o.state = State::unsaved;
    o.letter = *letter;
    o.error = current_error_text();
    // Marker and kept letter are written where the disk allows; the outcome carries the letter
    // whatever happens here.
    try {
      write_pending_marker(io, folder, "ecriture", account, std::time(nullptr));
      write_kept_letter(io, folder, *letter);
    } catch (...) {
    }
    return o;
  }
  // The marker is removed only after all three files are in place.
  remove_pending_marker(folder);
  o.display = make_generation_display(*letter, folder);
  o.state = State::sent;
  return o;
}

}  // namespace

PendingLetters::PendingLetters(Storage storage, PendingHooks hooks, std::unique_ptr<RetryTimer> timer,
                               QObject* parent)
    : QObject(parent), storage_(std::move(storage)), hooks_(std::move(hooks)), timer_(std::move(timer)) {
  // Defaults: a Qt timer owned by this object, the service call without login under the waiting
  // rule, and the standard delay table.
  if (!timer_) timer_ = make_qt_retry_timer(this);
  if (!hooks_.call) hooks_.call = &call_service_no_login_waiting;
  if (!hooks_.delay) hooks_.delay = &pending_retry_delay;
}

PendingLetters::~PendingLetters() {
  timer_->cancel();
  // Clears the global registration only when it points at this object.
  if (g_letters == this) g_letters = nullptr;
}

std::string PendingLetters::count_text(int n) {
  // Examples: 0 or less gives "", 1 gives "1 lettre en attente", 3 gives "3 lettres en attente".
  if (n <= 0) return {};
  if (n == 1) return "1 lettre en attente";
  return std::to_string(n) + " lettres en attente";
}

void PendingLetters::journal(const std::string& line) {
  if (hooks_.log) hooks_.log(line);
}

void PendingLetters::set_count_changed() {
  if (hooks_.count_changed) hooks_.count_changed(count());
}

bool PendingLetters::still_pending(const fs::path& folder) const {
  std::error_code ec;
  // An observation file ends the wait before anything else is checked.
  if (fs::exists(folder / OBSERVATION_FILE, ec)) return false;
  return unsaved_.count(folder) > 0 || is_pending_letter(folder);
}

void PendingLetters::rescan() {
  // Rebuilt from the disk markers of account_, then completed with this account's unsaved letters,
  // whose marker may never have been written.
  pending_ = scan_pending_letters(storage_.consultations(), account_);
  for (const auto& [folder, kept] : unsaved_) {
    if (kept.account == account_ && std::find(pending_.begin(), pending_.end(), folder) == pending_.end()) {
      pending_.push_back(folder);
    }
  }
  set_count_changed();
}

void PendingLetters::resume() {
  paused_ = false;
  const std::string now = hooks_.account ? hooks_.account() : std::string();
  // With the same account a round already running goes on; with another one the epoch bump makes
  // its late outcomes ignored and round_running_ is reset so a new round can start at once.
  if (now != account_) {
    // Another doctor: nothing of the last one's round goes on.
    epoch_->fetch_add(1);
    round_running_ = false;
    round_.clear();
  }
  account_ = now;
  login_needed_ = false;
  attempt_ = 0;
  rescan();
  retry_now();
}

void PendingLetters::pause() {
  paused_ = true;
  // unsaved_ is kept across a pause, so letters already received can still be written after the
  // next login.
  epoch_->fetch_add(1);
  round_running_ = false;
  timer_->cancel();
  round_.clear();
  pending_.clear();
  account_.clear();
  set_count_changed();
}

void PendingLetters::connection_restored() {
  // Resets the backoff and the login flag, and retry_now cancels any armed timer to start a round
  // now.
  if (paused_ || pending_.empty()) return;
  login_needed_ = false;
  attempt_ = 0;
  retry_now();
}

void PendingLetters::service_answered() {
  // While a login is needed the timer's round asks for it; an answer from the service alone does
  // not.
  if (paused_ || pending_.empty() || round_running_ || login_needed_) return;
  retry_now();
}

void PendingLetters::retry_now() {
  if (paused_) return;
  timer_->cancel();
  start_round();
}

void PendingLetters::prune() {
  const auto before = pending_.size();
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [this](const fs::path& f) { return !still_pending(f); }),
                 pending_.end());
  if (pending_.size() != before) set_count_changed();
  // The backoff resets once nothing is left and no round is running.
  if (pending_.empty() && !round_running_) {
    timer_->cancel();
    attempt_ = 0;
  }
}

void PendingLetters::add(const fs::path& folder, const std::string& account) {
  if (paused_) return;
  if (std::find(pending_.begin(), pending_.end(), folder) != pending_.end()) return;
  // A folder of another account is not listed; its marker waits on disk for that doctor's next
  // session, whose rescan picks it up.
  if (unsaved_.count(folder) == 0 && account != account_) {
    journal("Lettre en attente — consultation " + folder_name(folder) +
            " : elle partira à la prochaine connexion du médecin qui l'a dictée.");
    return;
  }
  pending_.push_back(folder);
  set_count_changed();
  journal("Lettre en attente — consultation " + folder_name(folder) + " : nouvel essai automatique dans " +
          delay_text(hooks_.delay(attempt_)) + ".");
  // An armed timer is left alone, so a new letter never pushes the next round further away.
  if (!round_running_ && !timer_->armed()) arm_next();
}

void PendingLetters::add_unsaved(const fs::path& folder, const std::string& account, const Observation& letter) {
  // Recorded even when paused or for another account, so a later rescan for that account lists it.
  unsaved_[folder] = Unsaved{account, letter};
  if (paused_ || account != account_) return;
  if (std::find(pending_.begin(), pending_.end(), folder) == pending_.end()) {
    pending_.push_back(folder);
    set_count_changed();
  }
  journal("Lettre reçue mais non enregistrée — consultation " + folder_name(folder) +
          " : nouvel essai d'enregistrement dans " + delay_text(hooks_.delay(attempt_)) + ".");
  if (!round_running_ && !timer_->armed()) arm_next();
}

void PendingLetters::arm_next() {
  if (paused_ || pending_.empty()) return;
  // Example: attempt 1 gives 2 min; when the service asked for 5 min in the last round, the wait
  // is 5 min.
  const auto wait = std::max<std::chrono::milliseconds>(hooks_.delay(attempt_), service_wait_);
  timer_->arm(wait, [this] { start_round(); });
}

// A round of an account whose session is gone asks for a login first, never in the
// middle of a consultation. False when the round does not go on now.
bool PendingLetters::login_for_round() {
  const bool authenticated = hooks_.is_authenticated && hooks_.is_authenticated();
  if (!login_needed_ && authenticated) return true;
  // Without a way to log in, or while the doctor is busy, the round is put off without raising
  // attempt_.
  if (!hooks_.ask_login || (hooks_.busy && hooks_.busy())) {
    arm_next();
    return false;
  }
  journal("[Auth] Reconnexion demandée pour envoyer les lettres en attente.");
  const std::uint64_t before = epoch_->load();
  const bool ok = hooks_.ask_login();
  // The dialog runs inside this call; a logout or a new session during it has already reset the
  // state, so nothing here touches it.
  if (epoch_->load() != before || paused_) return false;  // a logout or another doctor meanwhile
  if (!ok) {
    // A refused login counts as a failed attempt, so the next wait is longer.
    ++attempt_;
    arm_next();
    return false;
  }
  login_needed_ = false;
  const std::string now = hooks_.account ? hooks_.account() : std::string();
  if (now != account_) {
    account_ = now;  // another doctor logged in: their letters, not the last one's
    rescan();
  }
  return true;
}

void PendingLetters::start_round() {
  if (paused_ || round_running_) return;
  prune();
  if (pending_.empty()) return;
  // Set before the login dialog, so a timer or service_answered reaching start_round while it is
  // open returns at once.
  round_running_ = true;
  const std::uint64_t epoch = epoch_->load();
  const bool go = login_for_round();
  // Logged out, or another doctor logged in, while the dialog was open: this round
  // was the last session's, and the logout or the login has already settled what
  // comes next.
  if (epoch_->load() != epoch) return;
  if (!go) {
    round_running_ = false;
    return;
  }
  // A snapshot: folders added during the round wait for the next one. service_wait_ starts again
  // from zero each round.
  round_.assign(pending_.begin(), pending_.end());
  round_transient_ = false;
  service_wait_ = std::chrono::seconds(0);
  next_in_round();
}

void PendingLetters::next_in_round() {
  if (round_.empty()) {
    end_round();
    return;
  }
  Outcome o;
  o.folder = round_.front();
  // Each folder is stamped with the epoch of its dispatch, so an outcome can be told from an
  // earlier session's.
  o.epoch = epoch_->load();
  round_.pop_front();
  std::optional<Observation> kept;
  // The kept letter is copied out, so the worker never touches unsaved_.
  if (const auto it = unsaved_.find(o.folder); it != unsaved_.end()) kept = it->second.letter;
  run_in_background(
      this,
      [o, io = &storage_.io(), account = account_, kept, call = hooks_.call, epoch = epoch_] {
        return resend_one(*io, o, account, kept, call, epoch);
      },
      [](PendingLetters& self, const Outcome& outcome) { self.on_outcome(outcome); },
      [epoch = o.epoch](PendingLetters& self, const std::string&) {
        // An unexpected exception from the worker counts as a transient failure and the round goes
        // on, unless the epoch has moved on.
        if (epoch != self.epoch_->load()) return;
        self.round_transient_ = true;
        self.next_in_round();
      });
}

void PendingLetters::drop(const fs::path& folder) {
  const auto before = pending_.size();
  pending_.erase(std::remove(pending_.begin(), pending_.end(), folder), pending_.end());
  // The count callback runs only when something was actually removed.
  if (pending_.size() != before) set_count_changed();
}

void PendingLetters::on_outcome(const Outcome& o) {
  if (o.epoch != epoch_->load()) return;  // abandoned at a logout: the next round is not ours
  using State = Outcome::State;
  switch (o.state) {
    case State::sent: {
      unsaved_.erase(o.folder);
      drop(o.folder);
      const std::string name = folder_name(o.folder);
      journal("✓ Lettre reçue (envoi différé) — consultation " + name + " | " + o.display.type.text + " | " +
              std::to_string(o.display.result.tokens_used) + " tokens | → " + path_utf8(o.folder));
      if (hooks_.toast) hooks_.toast("✓ Lettre reçue — consultation " + name);
      break;
    }
    case State::arrived:
      unsaved_.erase(o.folder);
      drop(o.folder);
      break;
    case State::other_account:
      drop(o.folder);  // waits for its own doctor
      break;
    case State::unsaved:
      // Stored under account_, which is still the round's account because the epoch matched.
      unsaved_[o.folder] = Unsaved{account_, o.letter};
      round_transient_ = true;
      journal("⚠ Lettre reçue mais non enregistrée — consultation " + folder_name(o.folder) + " : " + o.error);
      break;
    case State::skipped:
    case State::abandoned:
      round_transient_ = true;
      break;
    case State::failed:
      if (o.failure.kind == FailureKind::transient) {
        round_transient_ = true;
        // The longest wait asked for in the round wins.
        service_wait_ = std::max(service_wait_, o.failure.retry_after);
      } else if (o.failure.kind == FailureKind::login) {
        login_needed_ = true;
        // login_needed_ makes the next round ask for a login first.
        round_.clear();  // the others would meet the same refusal
        journal("[Auth] Session expirée — reconnexion demandée au prochain essai des lettres en attente.");
      } else {
        // The worker has already removed the marker, so the folder does not come back on a rescan.
        drop(o.folder);
        journal("⚠ Lettre en attente abandonnée — consultation " + folder_name(o.folder) + " : " + o.error +
                " Renvoyez-la depuis le Mode Test.");
      }
      break;
  }
  next_in_round();
}

void PendingLetters::end_round() {
  round_running_ = false;
  if (paused_) return;
  if (pending_.empty()) {
    attempt_ = 0;
    timer_->cancel();
    return;
  }
  // attempt_ grows only when something in the round failed for a passing reason or needs a login;
  // a round of letters sent or set aside keeps the same delay.
  if (round_transient_ || login_needed_) ++attempt_;
  arm_next();
}

bool keep_letter_pending(FileIo& io, const QPointer<PendingLetters>& target, const std::string& account,
                         const fs::path& folder, std::exception_ptr error) {
  // Called from the generation thread. Only passing failures and another account's session keep
  // the letter; the latter is stored with the reason "autre_compte". Returns false when the letter
  // is not kept.
  const FailureClass c = classify_generation_failure(error);
  if (c.kind != FailureKind::transient && c.kind != FailureKind::other_account) return false;
  try {
    write_pending_marker(io, folder, c.kind == FailureKind::transient ? c.reason : "autre_compte", account,
                         std::time(nullptr));
  } catch (...) {
    const std::string line = "⚠ Lettre non mise en attente — consultation " + folder_name(folder) + " : " +
                             current_error_text() + " Renvoyez-la depuis le Mode Test.";
    // The journal line is handed to the list through post_to, as is the add below.
    post_to(target, [line](PendingLetters& p) { p.journal(line); });
    return false;
  }
  post_to(target, [folder, account](PendingLetters& p) { p.add(folder, account); });
  return true;
}

void keep_unsaved_letter(FileIo& io, const QPointer<PendingLetters>& target, const std::string& account,
                         const fs::path& folder, const Observation& letter) {
  // Where the disk allows, the letter survives a restart too.
  try {
    // Disk errors are ignored; the letter is still handed to the list in memory.
    write_pending_marker(io, folder, "ecriture", account, std::time(nullptr));
    write_kept_letter(io, folder, letter);
  } catch (...) {
  }
  post_to(target, [folder, account, letter](PendingLetters& p) { p.add_unsaved(folder, account, letter); });
}

void set_pending_letters(PendingLetters* letters) { g_letters = letters; }

// May be called from any thread: the pruning runs on the UI thread, and only while a list is
// registered and alive.
void pending_letters_changed() {
  post_to_ui([] {
    if (g_letters) g_letters->prune();
  });
}

}  // namespace orvalis
