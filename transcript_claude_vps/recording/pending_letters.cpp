/*
 * Keeps letters that failed for a passing reason and sends them again. Marker files in
 * consultation folders hold the state, and scan_pending_letters rebuilds the list from disk.
 * PendingLetters runs rounds on the UI thread: a round copies pending_ into round_ and sends one
 * folder at a time through run_in_background. The worker claims the folder, calls the service,
 * then writes the letter or updates or removes the marker. The UI-thread continuation updates
 * pending_ and the flags, then starts the next folder. end_round raises attempt_ after a transient
 * or login outcome and arms the timer with hooks_.delay(attempt_).
 */
#include "transcript_claude_vps/recording/pending_letters.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "client_auth/http.h"
#include "client_auth/orvalis_client.h"
#include "transcript_claude_vps/cases/file_names.h"
#include "transcript_claude_vps/cases/folders.h"
#include "transcript_claude_vps/cases/paths.h"
#include "transcript_claude_vps/cases/text_util.h"
#include "transcript_claude_vps/shell/ui_kit/background_tasks.h"
#include "transcript_claude_vps/shell/ui_kit/error_text.h"

namespace fs = std::filesystem;

namespace orvalis {
namespace {

std::string folder_name(const fs::path& folder) { return path_utf8(folder.filename()); }

// Under a minute the seconds are rounded up: 1500 ms gives "2 s". From a minute on, minutes are
// truncated: 90 s gives "1 min".
std::string delay_text(std::chrono::milliseconds d) {
  if (d >= std::chrono::minutes(1)) {
    return std::to_string(std::chrono::duration_cast<std::chrono::minutes>(d).count()) + " min";
  }
  return std::to_string((d.count() + 999) / 1000) + " s";
}

// Two spellings of one folder should give one key, so the path is made canonical. If that fails, a
// lexical normalisation is used. generic_string uses '/' separators.
std::string claim_key(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(folder, ec);
  if (ec) p = folder.lexically_normal();
  return p.generic_string();
}

// Process-wide set of claimed folder keys; an entry exists exactly while its FolderClaim lives,
// and every access takes the mutex.
std::mutex g_claims_mutex;
std::set<std::string> g_claims;

class QtRetryTimer : public RetryTimer {
 public:
  // The QTimer is parented to owner, which deletes it. Single-shot, so each arm fires at most
  // once.
  explicit QtRetryTimer(QObject* owner) : timer_(new QTimer(owner)) {
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
      if (on_fire_) on_fire_();
    });
  }
  void arm(std::chrono::milliseconds delay, std::function<void()> on_fire) override {
    on_fire_ = std::move(on_fire);
    // QTimer::start takes an int, so the delay is capped at INT32_MAX ms; 15 minutes (900000 ms)
    // is far below that.
    timer_->start(static_cast<int>(std::min<std::int64_t>(delay.count(), INT32_MAX)));
  }
  void cancel() override { timer_->stop(); }
  bool armed() const override { return timer_->isActive(); }

 private:
  QTimer* timer_;  // owned by the owner object
  std::function<void()> on_fire_;
};

// The window's PendingLetters, read on the UI thread; the QPointer turns null when that object is
// destroyed.
QPointer<PendingLetters> g_letters;

}  // namespace

// Rethrows to dispatch on the exception's dynamic type. A null exception_ptr gives the default:
// permanent with an empty reason.
FailureClass classify_generation_failure(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const TransportError& e) {
    switch (e.failure()) {
      case TransportFailure::timed_out:
        return {FailureKind::transient, "delai_depasse"};
      case TransportFailure::unreachable:
        return {FailureKind::transient, "hors_connexion"};
      case TransportFailure::name_not_resolved:
        return {FailureKind::transient, "nom_introuvable"};
      case TransportFailure::connection_cut:
        return {FailureKind::transient, "connexion_coupee"};
      case TransportFailure::cancelled:
        return {FailureKind::transient, "fermeture"};
      default:
        return {FailureKind::permanent, {}};
    }
  } catch (const HttpStatusError& e) {
    // 401 means a new login is needed. Any 5xx is transient with the status in its reason (503
    // gives "serveur_503"). Other statuses, such as 404, are permanent.
    if (e.status() == 401) return {FailureKind::login, {}};
    if (e.status() >= 500 && e.status() <= 599) {
      return {FailureKind::transient, "serveur_" + std::to_string(e.status())};
    }
    return {FailureKind::permanent, {}};
  } catch (const AuthError&) {
    return {FailureKind::login, {}};
  } catch (const WaitTimeoutError&) {
    return {FailureKind::transient, "delai_90s"};
  } catch (const FileWriteError&) {
    // The letter came but could not be kept (full disk, failing device): asked again.
    return {FailureKind::transient, "ecriture"};
  } catch (...) {
    return {FailureKind::permanent, {}};
  }
}

std::string account_id_for_email(const std::string& email) {
  const QString key = QString::fromStdString(strip_ws(email)).toLower();
  if (key.isEmpty()) return {};
  const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
  return digest.left(16).toStdString();
}

void write_pending_marker(const fs::path& folder, const std::string& reason, const std::string& account,
                          std::time_t when) {
  // ordered_json keeps the keys in the file in this order: raison, heure, compte.
  nlohmann::ordered_json marker;
  marker["raison"] = reason;
  marker["heure"] = QDateTime::fromSecsSinceEpoch(when).toString(Qt::ISODate).toStdString();
  marker["compte"] = account;
  write_file_atomically(folder / PENDING_MARKER_FILE, marker.dump());
}

std::optional<PendingMarker> read_pending_marker(const fs::path& folder) {
  std::error_code ec;
  // An absent marker gives nullopt without reading. Bad JSON or a non-object throws and is caught
  // as nullopt. Missing keys read as "".
  if (!fs::is_regular_file(folder / PENDING_MARKER_FILE, ec)) return std::nullopt;
  try {
    const auto j = nlohmann::json::parse(read_text_file(folder / PENDING_MARKER_FILE));
    PendingMarker m;
    m.reason = j.value("raison", "");
    m.time = j.value("heure", "");
    m.account = j.value("compte", "");
    return m;
  } catch (...) {
    return std::nullopt;
  }
}

void remove_pending_marker(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / PENDING_MARKER_FILE, ec);
}

bool is_pending_letter(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / RAW_TRANSCRIPT_FILE, ec) &&
         !fs::exists(folder / OBSERVATION_FILE, ec) && fs::is_regular_file(folder / PENDING_MARKER_FILE, ec);
}

std::vector<fs::path> scan_pending_letters(const fs::path& consultations_dir, const std::string& account) {
  std::vector<fs::path> out;
  std::error_code ec;
  // Any error, including a missing directory, ends the walk quietly with what was found so far.
  for (fs::directory_iterator it(consultations_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path folder = it->path();
    std::error_code e2;
    if (!it->is_directory(e2) || !fs::exists(folder / PENDING_MARKER_FILE, e2)) continue;
    if (fs::exists(folder / OBSERVATION_FILE, e2)) {
      remove_pending_marker(folder);  // the letter has arrived meanwhile
      continue;
    }
    // A folder with a marker but no raw transcript is skipped, and its marker stays.
    if (!is_pending_letter(folder)) continue;
    const auto marker = read_pending_marker(folder);
    // Unreadable markers and markers of another account are skipped and left in place.
    if (marker && marker->account == account) out.push_back(folder);
  }
  // Ordered by folder name alone.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return out;
}

std::chrono::milliseconds pending_retry_delay(int attempt) {
  static constexpr int MINUTES[] = {1, 2, 5, 10, 15};
  // The attempt is clamped to 0..4: attempt 3 waits 10 minutes, and attempt 7 (or any later one)
  // waits 15.
  const int i = std::clamp(attempt, 0, 4);
  return std::chrono::minutes(MINUTES[i]);
}

std::unique_ptr<FolderClaim> FolderClaim::try_claim(const fs::path& folder) {
  std::string key = claim_key(folder);
  std::lock_guard lk(g_claims_mutex);
  // insert fails when the key is already held, so the second caller gets nullptr; the destructor
  // erases the key again.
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
  enum class State { sent, arrived, skipped, failed } state = State::failed;
  fs::path folder;
  GenerationDisplay display;
  FailureClass failure;
  std::string error;
};

PendingLetters::PendingLetters(PendingHooks hooks, std::unique_ptr<RetryTimer> timer, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), timer_(std::move(timer)) {
  // Missing hooks are filled with the real timer, service call and retry delay.
  if (!timer_) timer_ = make_qt_retry_timer(this);
  if (!hooks_.call) hooks_.call = &call_service_no_login_waiting;
  if (!hooks_.delay) hooks_.delay = &pending_retry_delay;
#ifdef ORVALIS_RETRY_DELAY_ENV
  // Test builds only: the scripted run waits milliseconds, not minutes.
  if (const char* v = std::getenv("ORVALIS_RETRY_DELAY_MS"); v && *v) {
    const long ms = std::strtol(v, nullptr, 10);
    // Only a positive number replaces the delay; 0, negative or non-numeric values keep the
    // default.
    if (ms > 0) hooks_.delay = [ms](int) { return std::chrono::milliseconds(ms); };
  }
#endif
  if (hooks_.consultations_dir.empty()) hooks_.consultations_dir = DATA_DIR() / "consultations";
}

PendingLetters::~PendingLetters() {
  // Cancelled so the timer's callback, which captures this, cannot fire afterwards. g_letters is
  // cleared only if it points here.
  timer_->cancel();
  if (g_letters == this) g_letters = nullptr;
}

std::string PendingLetters::count_text(int n) {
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

void PendingLetters::rescan() {
  // Replaces pending_ wholesale with what is on disk for the current account.
  pending_ = scan_pending_letters(hooks_.consultations_dir, account_);
  set_count_changed();
}

void PendingLetters::resume() {
  paused_ = false;
  // The account is read before the scan, so only that account's markers are found.
  account_ = hooks_.account ? hooks_.account() : std::string();
  login_needed_ = false;
  attempt_ = 0;
  rescan();
  retry_now();
}

// A resend already on the worker still finishes. Its continuation finds round_ empty, and
// end_round returns without arming while paused.
void PendingLetters::pause() {
  paused_ = true;
  timer_->cancel();
  round_.clear();
  pending_.clear();
  set_count_changed();
}

void PendingLetters::connection_restored() {
  // Only a pending, unpaused list gets a fresh round with the backoff reset.
  if (paused_ || pending_.empty()) return;
  login_needed_ = false;
  attempt_ = 0;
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
                                [](const fs::path& f) { return !is_pending_letter(f); }),
                 pending_.end());
  if (pending_.size() != before) set_count_changed();
  // While a round runs, end_round decides on the timer and the attempt count, so they are left to
  // it.
  if (pending_.empty() && !round_running_) {
    timer_->cancel();
    attempt_ = 0;
  }
}

void PendingLetters::add(const fs::path& folder) {
  if (paused_) return;
  // Duplicates are compared as paths as given, not through claim_key.
  if (std::find(pending_.begin(), pending_.end(), folder) != pending_.end()) return;
  pending_.push_back(folder);
  set_count_changed();
  if (hooks_.log) {
    hooks_.log("Lettre en attente — consultation " + folder_name(folder) + " : nouvel essai automatique dans " +
               delay_text(hooks_.delay(attempt_)) + ".");
  }
  // Does not restart a wait already armed or interrupt a running round; the folder joins the next
  // round.
  if (!round_running_ && !timer_->armed()) arm_next();
}

void PendingLetters::arm_next() {
  if (paused_ || pending_.empty()) return;
  timer_->arm(hooks_.delay(attempt_), [this] { start_round(); });
}

void PendingLetters::start_round() {
  // Guards against a second round starting while one is under way. prune runs first, so folders
  // answered elsewhere are not sent.
  if (paused_ || round_running_) return;
  prune();
  if (pending_.empty()) return;
  round_running_ = true;
  const bool authenticated = hooks_.is_authenticated && hooks_.is_authenticated();
  if (login_needed_ || !authenticated) {
    // Never in the middle of a consultation: the next round asks again.
    if (!hooks_.ask_login || (hooks_.busy && hooks_.busy())) {
      round_running_ = false;
      arm_next();
      return;
    }
    if (hooks_.log) hooks_.log("[Auth] Reconnexion demandée pour envoyer les lettres en attente.");
    const bool ok = hooks_.ask_login();
    // paused_ is checked again after the dialog returns. A refused login raises attempt_, so the
    // next wait is longer.
    if (!ok || paused_) {
      round_running_ = false;
      ++attempt_;
      arm_next();
      return;
    }
    login_needed_ = false;
    const std::string now = hooks_.account ? hooks_.account() : std::string();
    // Another account logged in: its own letters replace the list.
    if (now != account_) {
      account_ = now;
      rescan();
    }
  }
  // Snapshot of the list; folders added during the round wait for the next one.
  round_.assign(pending_.begin(), pending_.end());
  round_transient_ = false;
  next_in_round();
}

void PendingLetters::next_in_round() {
  if (round_.empty()) {
    end_round();
    return;
  }
  const fs::path folder = round_.front();
  round_.pop_front();
  run_in_background(
      this,
      [folder, call = hooks_.call] {
        Outcome o;
        o.folder = folder;
        // The claim lives until the worker returns, covering the read, the call and the file
        // writes.
        const auto claim = FolderClaim::try_claim(folder);
        if (!claim) {
          o.state = Outcome::State::skipped;  // a resend from the test bench is under way
          return o;
        }
        // Rechecked under the claim, because another sender may have delivered the letter
        // meanwhile.
        if (!is_pending_letter(folder)) {
          std::error_code ec;
          if (fs::exists(folder / OBSERVATION_FILE, ec)) remove_pending_marker(folder);
          o.state = Outcome::State::arrived;
          return o;
        }
        try {
          const std::string transcript = strip_ws(read_text_file(folder / RAW_TRANSCRIPT_FILE));
          const Observation result = read_generation_result(call(transcript));
          write_generation_files(folder, result);
          remove_pending_marker(folder);
          o.display = make_generation_display(result, folder);
          o.state = Outcome::State::sent;
        } catch (...) {
          o.failure = classify_generation_failure(std::current_exception());
          o.error = error_text(std::current_exception());
          o.state = Outcome::State::failed;
          // A permanent failure removes the marker so no later scan picks the folder up again. A
          // login failure leaves the marker as it is.
          if (o.failure.kind == FailureKind::permanent) {
            remove_pending_marker(folder);
          } else if (o.failure.kind == FailureKind::transient) {
            // The marker keeps its account and gets the latest reason and time.
            try {
              const auto old = read_pending_marker(folder);
              write_pending_marker(folder, o.failure.reason, old ? old->account : std::string(),
                                   std::time(nullptr));
            } catch (...) {
            }
          }
        }
        return o;
      },
      [](PendingLetters& self, const Outcome& o) {
        // Removes the folder from pending_ and reports the count only if it was there, which it is
        // not after a pause.
        const auto drop = [&self, &o] {
          auto& p = self.pending_;
          const auto before = p.size();
          p.erase(std::remove(p.begin(), p.end(), o.folder), p.end());
          if (p.size() != before) self.set_count_changed();
        };
        switch (o.state) {
          case Outcome::State::sent: {
            drop();
            const std::string name = folder_name(o.folder);
            if (self.hooks_.log) {
              self.hooks_.log("✓ Lettre reçue (envoi différé) — consultation " + name + " | " + o.display.type.text +
                              " | " + std::to_string(o.display.result.tokens_used) + " tokens | → " +
                              path_utf8(o.folder));
            }
            if (self.hooks_.toast) self.hooks_.toast("✓ Lettre reçue — consultation " + name);
            break;
          }
          case Outcome::State::arrived:
            drop();
            break;
          case Outcome::State::skipped:
            // Another sender held the folder: it stays pending and counts as a transient outcome.
            self.round_transient_ = true;
            break;
          case Outcome::State::failed:
            if (o.failure.kind == FailureKind::transient) {
              self.round_transient_ = true;
            } else if (o.failure.kind == FailureKind::login) {
              self.login_needed_ = true;
              // The remaining folders stay in pending_ for the round after the next login.
              self.round_.clear();  // the others would meet the same refusal
              if (self.hooks_.log) {
                self.hooks_.log("[Auth] Session expirée — reconnexion demandée au prochain essai des lettres en attente.");
              }
            } else {
              drop();
              if (self.hooks_.log) {
                self.hooks_.log("⚠ Lettre en attente abandonnée — consultation " + folder_name(o.folder) + " : " +
                                o.error + " Renvoyez-la depuis le Mode Test.");
              }
            }
            break;
        }
        self.next_in_round();
      },
      [](PendingLetters& self, const std::string&) {
        // A failure of the background run itself keeps the folder and counts as transient.
        self.round_transient_ = true;
        self.next_in_round();
      });
}

void PendingLetters::end_round() {
  round_running_ = false;
  if (paused_) return;
  // Nothing left: the backoff resets and no wait is armed.
  if (pending_.empty()) {
    attempt_ = 0;
    timer_->cancel();
    return;
  }
  // Example: from attempt 0, a round with one transient failure raises it to 1, so the next wait
  // is 2 minutes. A round without such an outcome keeps the same wait.
  if (round_transient_ || login_needed_) ++attempt_;
  arm_next();
}

bool keep_letter_pending(const QPointer<PendingLetters>& target, const std::string& account, const fs::path& folder,
                         std::exception_ptr error) {
  const FailureClass c = classify_generation_failure(error);
  // Login and permanent failures write no marker and return false.
  if (c.kind != FailureKind::transient) return false;
  try {
    write_pending_marker(folder, c.reason, account, std::time(nullptr));
  } catch (...) {
    // The marker could not be written: the letter is not pending, and the reason goes to the
    // journal on the UI thread.
    const std::string line = "⚠ Lettre non mise en attente — consultation " + folder_name(folder) + " : " +
                             current_error_text() + " Renvoyez-la depuis le Mode Test.";
    post_to(target, [line](PendingLetters& p) { p.journal(line); });
    return false;
  }
  // The folder reaches the list on the UI thread; if target is gone, its marker is still found by
  // the next scan.
  post_to(target, [folder](PendingLetters& p) { p.add(folder); });
  return true;
}

void set_pending_letters(PendingLetters* letters) { g_letters = letters; }

void pending_letters_changed() {
  // Posted so that g_letters is read and pruned on the UI thread only.
  post_to_ui([] {
    if (g_letters) g_letters->prune();
  });
}

}  // namespace orvalis
