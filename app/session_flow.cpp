/*
 * Drives a session from login to logout. _startup posts the login gate, a successful login posts
 * the profile gate, and a loaded or newly set-up profile starts the recogniser load, whose outcome
 * updates the status line, the connection label and the lists. Each next step is posted to the UI
 * thread rather than called inline. The active profile, the account it belongs to and the lexicon
 * in force move together: loading a profile records the session account and puts that account's
 * lexicon in force, and ending a session clears both. Two single-shot timers turn repeated
 * requests into one connection refresh and one re-login.
 */
#include "app/session_flow.h"

#include <QPointer>
#include <QTimer>
#include <exception>

#include "core/service/orvalis_client.h"
#include "gui/profile/profile_dialog.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/async/exception_text.h"
#include "gui/main_window.h"
#include "core/base/qt_text.h"
#include "gui/kit/theme.h"
#include "core/async/background_tasks.h"
#include "core/speech/recogniser.h"
#include "core/lexicon/lexicon.h"
#include "gui/profile/lexicon_dialog.h"

namespace fs = std::filesystem;

namespace orvalis {
namespace {

// Empty when the profile's specialty matches no known specialty, so the loaded line and the
// profile toast then end with the dash and nothing after it.
std::string specialty_label(const DoctorProfile& profile) {
  const Specialty* s = find_specialty(profile_text(profile, "specialty"));
  return s ? std::string(s->label) : std::string();
}

// Every header label keeps the sidebar background; only the text colour differs between connected
// and disconnected.
void set_header_label(QLabel* label, const QString& text, const QString& colour) {
  label->setText(text);
  label->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; }").arg(colour, C_SIDEBAR));
}

// An unset hook is skipped, so logged_in, logged_out and connected may each be left empty.
void run_hook(const std::function<void()>& hook) {
  if (hook) hook();
}

void set_disconnected(MainWindow& w) {
  set_header_label(w.conn_dot, QStringLiteral("●"), QStringLiteral("#EF4444"));
  set_header_label(w.conn_label, QStringLiteral("Déconnecté"), QStringLiteral("#EF4444"));
}

}  // namespace

// Missing hooks get their defaults here, so later code calls profile_dialog, load_model and
// close_app without checking them; login_dialog has no default and is checked where it is used.
SessionFlow::SessionFlow(MainWindow& window, OrvalisClient& client, SessionHooks hooks)
    : QObject(&window), window_(window), client_(client), hooks_(std::move(hooks)),
      _active_profile(DEFAULT_PROFILE) {
  if (!hooks_.profile_dialog) {
    hooks_.profile_dialog = [this](const std::optional<DoctorProfile>& prefill, bool force) {
      return show_profile_dialog([this](const DoctorProfile& p) { client_.save_profile(p); }, prefill, force,
                                 &window_, [this](QWidget* parent) { open_lexicon(parent); });
    };
  }
  if (!hooks_.load_model) {
    hooks_.load_model = [] { return get_whisper_model()->engine_name(); };
  }
  if (!hooks_.close_app) {
    hooks_.close_app = [this] { window_.on_close(); };
  }
  // One pending refresh at a time: every run re-arms the same timer.
  conn_timer_ = new QTimer(this);
  conn_timer_->setSingleShot(true);
  conn_timer_->setInterval(CONNECTION_REFRESH_MS);
  connect(conn_timer_, &QTimer::timeout, this, [this] { _update_connection_status(); });
  // The client's own lines ("[Auth] Trousseau système indisponible …") belong in the
  // window's journal; the client may write them from any thread.
  client_.set_journal([target = QPointer<MainWindow>(&window_)](const std::string& line) {
    // The QPointer drops a line that arrives after the window is gone instead of writing to a
    // destroyed window.
    post_to_ui([target, line] {
      if (target) target->_log(qs(line));
    });
  });
  // One re-login for any number of logouts in a row (a double click on
  // "🔓  Déconnexion"): every logout re-arms the same timer.
  relogin_timer_ = new QTimer(this);
  relogin_timer_->setSingleShot(true);
  relogin_timer_->setInterval(RELOGIN_DELAY_MS);
  connect(relogin_timer_, &QTimer::timeout, this, [this] { _show_login(); });
  // A login through any dialog (a send's, the pending letters') may bring another
  // doctor than the one whose profile is active.
  client_.set_login_listener([target = QPointer<SessionFlow>(this)] {
    // follow_login always runs on the UI thread, even when the client calls the listener from
    // another thread; it is dropped if the flow has been destroyed in the meantime.
    post_to_ui([target] {
      if (target) target->follow_login();
    });
  });
}

// Clears both callbacks, so the client keeps none that refer to this flow after it is gone.
SessionFlow::~SessionFlow() {
  client_.set_login_listener({});
  client_.set_journal({});
}

void SessionFlow::_apply_profile(const DoctorProfile& profile) { _active_profile = profile; }

std::string SessionFlow::loaded_line(const DoctorProfile& profile) {
  return "[Profil] Chargé : " + profile_text(profile, "doctor_name") + " — " + specialty_label(profile);
}

// Deferred through post_to_ui, so the login dialog opens only after the caller has returned.
void SessionFlow::_startup() {
  post_to_ui([this] { _force_login_then_profile(); });
}

// A cancelled or failed login closes the application; a missing login_dialog hook counts as a
// failed login.
void SessionFlow::_force_login_then_profile() {
  const bool ok = hooks_.login_dialog && hooks_.login_dialog();
  if (!ok) {
    hooks_.close_app();
    return;
  }
  run_hook(hooks_.logged_in);
  post_to_ui([this] { _load_or_setup_profile(); });
}

void SessionFlow::_load_or_setup_profile() {
  if (load_or_set_up_profile(true)) start_model_load();
}

// A profile counts only when it is a non-empty object. An absent profile, a thrown error or an
// empty object all lead to the forced set-up dialog, prefilled with DEFAULT_PROFILE. Cancelling
// that dialog closes the application and returns false, so no recogniser load follows.
// profile_account_ is set only on success; follow_login relies on it to tell a new account from
// the current one.
bool SessionFlow::load_or_set_up_profile(bool say_loading) {
  if (say_loading) window_._status(QStringLiteral("Chargement du profil médecin…"), C_MUTED);
  std::optional<DoctorProfile> profile;
  try {
    profile = client_.get_profile();
    window_._log(QStringLiteral("[Profil DEBUG] get_profile() → ") +
                 (profile ? qs(profile->dump()) : QStringLiteral("aucun")));
  } catch (...) {
    // The exception may come from the debug log after the profile was already assigned; resetting
    // makes any exception mean "no profile".
    profile.reset();
    window_._log(QStringLiteral("[Profil DEBUG] exception : ") + qs(current_error_text()));
  }
  const bool obtained = profile && profile->is_object() && !profile->empty();
  if (obtained) {
    _apply_profile(*profile);
    window_._log(qs(loaded_line(*profile)));
  } else {
    window_._log(QStringLiteral("[Profil] Aucun profil trouvé — configuration initiale."));
    const std::optional<DoctorProfile> saved = hooks_.profile_dialog(DEFAULT_PROFILE, true);
    if (!saved) {
      hooks_.close_app();
      return false;
    }
    _apply_profile(*saved);
  }
  profile_account_ = client_.session_account();
  load_lexicon();
  return true;
}

// Ignored when no profile is recorded as active, when nobody is authenticated, or when the same
// account logged in again. If the new profile cannot be loaded, profile_account_ stays empty, so
// later logins are ignored as well.
void SessionFlow::follow_login() {
  // The flow's own logins load the profile themselves: none is active then.
  if (profile_account_.empty() || !client_.is_authenticated()) return;
  if (client_.session_account() == profile_account_) return;
  profile_account_.clear();
  window_._log(QStringLiteral("[Profil] Autre compte connecté : chargement de son profil."));
  // The status line stays as it is: a letter may be on its way.
  if (load_or_set_up_profile(false)) _update_connection_status();
}

fs::path SessionFlow::lexicon_folder() const { return client_.config_file().parent_path(); }

// The folder beside the settings file and the session account choose the file; the active
// profile's specialty chooses the seed.
LexiconOrSeed SessionFlow::current_lexicon() {
  return lexicon_or_seed(lexicon_folder(), client_.session_account(), profile_text(_active_profile, "specialty"));
}

void SessionFlow::load_lexicon() {
  const LexiconOrSeed current = current_lexicon();
  // A non-empty unreadable text means the account's file could not be read and the seed is in
  // force instead.
  if (!current.unreadable.empty()) {
    window_._log(QStringLiteral("[Lexique] ") + qs(current.unreadable) +
                 QStringLiteral(" — liste de départ de la spécialité utilisée."));
  }
  set_lexicon(std::make_shared<const Lexicon>(current.lexicon));
  window_._log(qs(lexicon_line(current.lexicon)));
}

std::string SessionFlow::lexicon_line(const Lexicon& lexicon) {
  // The plural applies only above one: 0 → "0 terme", 1 → "1 terme", 2 → "2 termes".
  auto count = [](std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n > 1 ? "s" : "");
  };
  return "[Lexique] " + count(lexicon.terms.size(), "terme") + ", " +
         count(lexicon.corrections.size(), "correction") + ".";
}

// The account is taken when the dialog opens, so its saves go to that account's file even if
// another login happens while it is open.
void SessionFlow::open_lexicon(QWidget* parent) {
  const std::string account = client_.session_account();
  const LexiconOrSeed current = current_lexicon();
  const std::optional<Lexicon> saved = show_lexicon_dialog(
      current.lexicon,
      [this, account](const Lexicon& l) {
        // A returned path means save_lexicon kept a copy of the unreadable file; only that case is
        // logged.
        const auto kept = save_lexicon(client_.file_io(), lexicon_folder(), account, l);
        if (kept) {
          window_._log(QStringLiteral("[Lexique] Copie du lexique illisible gardée : « %1 ».").arg(qs(path_utf8(*kept))));
        }
      },
      parent, current.unreadable);
  // Cancelled: the lexicon in force stays as it was.
  if (!saved) return;
  set_lexicon(std::make_shared<const Lexicon>(*saved));
  window_._log(qs(lexicon_line(*saved)));
}

// The background thread gets its own copy of load_model, so it never reads hooks_. Each outcome
// callback receives the flow on the UI thread.
void SessionFlow::start_model_load() {
  // _startup_bg: the loading touches no widget; what it reports runs on the UI thread.
  run_in_background(
      this, [load = hooks_.load_model] { return load(); },
      [data_dir = hooks_.data_dir](SessionFlow& flow, const std::string& engine) {
        if (flow.hooks_.unsaved_note.empty()) {
          flow.window_._status(QStringLiteral("Prêt."), C_ACCENT);
        } else {
          flow.window_._status(qs(flow.hooks_.unsaved_note), C_DANGER);
        }
        // The first call here starts the periodic refresh, since every call re-arms conn_timer_.
        flow._update_connection_status();
        flow.window_._log(QStringLiteral("Modèle %1 %2 chargé.  data/ → %3")
                              .arg(qs(engine), qs(WHISPER_MODEL), qs(path_utf8(data_dir))));
        flow.refresh_lists();
      },
      [](SessionFlow& flow, const std::string& error) {
        // Without the recogniser the rest of the window still works: say why, and
        // refresh what does not need it.
        const QString msg = QStringLiteral("Modèle Whisper indisponible : ") + qs(error);
        flow.window_._status(msg, C_DANGER);
        flow.window_._log(msg);
        flow._update_connection_status();
        flow.refresh_lists();
        if (flow.hooks_.on_model_unavailable) flow.hooks_.on_model_unavailable(error);
      });
}

// Either list hook may be absent.
void SessionFlow::refresh_lists() {
  if (hooks_.test_refresh_list) hooks_.test_refresh_list();
  if (hooks_.wav_refresh) hooks_.wav_refresh();
}

// When authenticated, the label shows the doctor name from the client's profile, or nothing when
// it has none. The connected hook fires only on the change from disconnected, tracked by
// shown_connected_. Restarting conn_timer_ schedules the next refresh and also pushes back one
// already pending.
void SessionFlow::_update_connection_status() {
  if (client_.is_authenticated()) {
    const std::optional<DoctorProfile> p = client_.profile();
    const std::string name = p ? profile_text(*p, "doctor_name") : std::string();
    set_header_label(window_.conn_dot, QStringLiteral("●"), QStringLiteral("#4ADE80"));
    set_header_label(window_.conn_label, qs(name), QStringLiteral("#E2E8F0"));
    if (!shown_connected_) {
      shown_connected_ = true;
      run_hook(hooks_.connected);
    }
  } else {
    set_disconnected(window_);
    shown_connected_ = false;
  }
  conn_timer_->start();
}

void SessionFlow::_logout() {
  // The question is asked only when both consultation hooks are set and a consultation is under
  // way; with either hook missing, the logout goes straight to end_session. On « Oui » the session
  // ends from finish_consultation's callback, which is skipped if the flow has been destroyed by
  // then.
  if (hooks_.consultation_under_way && hooks_.finish_consultation && hooks_.consultation_under_way()) {
    if (!window_.show_box(BoxKind::question, QString::fromUtf8(LOGOUT_QUESTION_TITLE),
                          QString::fromUtf8(LOGOUT_QUESTION)))
      return;
    window_._log(QStringLiteral("[Auth] Déconnexion dès la fin de la consultation en cours."));
    const QPointer<SessionFlow> self(this);
    hooks_.finish_consultation([self] {
      if (self) self->end_session();
    });
    return;
  }
  end_session();
}

// If the client's logout throws, nothing else changes. On success the lexicon, the label, the
// connected flag and the profile's account are cleared, logged_out runs, and the re-login follows
// RELOGIN_DELAY_MS later.
void SessionFlow::end_session() {
  try {
    client_.logout();
  } catch (...) {
    // The session is still held (the settings file could not be deleted): say so
    // and stay logged in.
    const QString error = qs(current_error_text());
    window_._status(QStringLiteral("Déconnexion impossible : ") + error, C_DANGER);
    window_._log(QStringLiteral("[Auth] Déconnexion impossible : ") + error);
    return;
  }
  window_._status(QStringLiteral("Déconnecté."), C_MUTED);
  window_._log(QStringLiteral("[Auth] Session fermée."));
  set_lexicon(nullptr);  // the next doctor's words are not this one's
  set_disconnected(window_);
  shown_connected_ = false;
  profile_account_.clear();  // the next login loads its doctor's profile
  run_hook(hooks_.logged_out);
  relogin_timer_->start();
}

// Works like the start-up gate but also posts a connection refresh, which runs after the profile
// gate because both posts are queued in that order.
void SessionFlow::_show_login() {
  const bool ok = hooks_.login_dialog && hooks_.login_dialog();
  if (!ok) {
    hooks_.close_app();
    return;
  }
  run_hook(hooks_.logged_in);
  post_to_ui([this] { _load_or_setup_profile(); });
  post_to_ui([this] { _update_connection_status(); });
}

// When the missing models have just been installed, the recogniser load restarts before the
// profile dialog opens. The dialog is not forced and is prefilled with the active profile;
// cancelling it changes nothing.
void SessionFlow::_open_profile_settings() {
  // Models put off with "Plus tard" are offered here again, as the status line says.
  if (hooks_.offer_missing_models && hooks_.offer_missing_models()) start_model_load();
  const std::optional<DoctorProfile> saved = hooks_.profile_dialog(_active_profile, false);
  if (!saved) return;
  _apply_profile(*saved);
  window_._show_toast(QStringLiteral("✓ Profil mis à jour — ") + qs(specialty_label(*saved)), 2000, C_SUCCESS);
  window_._log(QStringLiteral("[Profil] Spécialité : ") + qs(profile_text(*saved, "specialty")) + QStringLiteral(" | ") +
               qs(profile_text(*saved, "doctor_name")));
}

}  // namespace orvalis
