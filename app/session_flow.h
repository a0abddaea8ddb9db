#pragma once
// The start-up chain (login gate, profile gate, recogniser preload) and the
// session actions of the header bar (logout, profile settings, connection label).
// Everything runs on the UI thread except the background step _startup_bg, which
// only posts to the UI thread.
#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/lexicon/lexicon.h"
#include "core/profile/specialties.h"

class QTimer;
class QWidget;

namespace orvalis {

class MainWindow;
class OrvalisClient;

struct SessionHooks {
  // The login dialog for the client: true after a successful login.
  std::function<bool()> login_dialog;
  // The profile dialog: the profile saved to the service, or nothing when
  // cancelled. Default: the real dialog saving through the client.
  std::function<std::optional<DoctorProfile>(const std::optional<DoctorProfile>& prefill, bool force)>
      profile_dialog;
  // Background thread: obtains the recogniser (loading it once) and returns its
  // engine name; throws with a French message when it cannot be loaded.
  // Default: get_whisper_model().
  std::function<std::string()> load_model;
  // UI thread, after the recogniser could not be loaded (the message is already
  // shown): the place to offer getting the model files.
  std::function<void(const std::string& error)> on_model_unavailable;
  // UI thread, when "⚙  Profil" is pressed, before the profile dialog: offers the
  // speech models' download when they are still missing. True when they have just
  // been installed (the recogniser is then loaded again); false otherwise.
  std::function<bool()> offer_missing_models;
  // The list refreshes of the test bench and the WAV tab (UI thread).
  std::function<void()> test_refresh_list;
  std::function<void()> wav_refresh;
  // Ends the application. Default: the main window's on_close.
  std::function<void()> close_app;
  // After every successful login of the start-up chain or of a re-login, and after
  // every logout (UI thread).
  std::function<void()> logged_in;
  std::function<void()> logged_out;
  // The connection label has just turned from disconnected to connected.
  std::function<void()> connected;
  // A consultation is under way (recording, finishing, its letter on its way): a
  // logout asks first whether to finish it. UI thread.
  std::function<bool()> consultation_under_way;
  // Takes that consultation to its end under the session that started it (its
  // recording stopped and saved, its letter sent or kept pending), then runs
  // `then` on the UI thread.
  std::function<void(std::function<void()> then)> finish_consultation;
  // The data directory, named in the journal once the recogniser is ready.
  std::filesystem::path data_dir;
  // Why nothing can be saved in this run (a full or read-only disk at start): the
  // status line says it, in C_DANGER, where it would say "Prêt."; empty: "Prêt.".
  std::string unsaved_note;
};

class SessionFlow : public QObject {
  Q_OBJECT
 public:
  // Owned by the window (a child object): its timers die with it. The client's
  // journal lines go to the window's journal while the flow lives.
  SessionFlow(MainWindow& window, OrvalisClient& client, SessionHooks hooks);
  ~SessionFlow() override;

  const DoctorProfile& active_profile() const { return _active_profile; }
  void _apply_profile(const DoctorProfile& profile);

  void _startup();                   // posts the login gate
  void _force_login_then_profile();  // the login gate
  void _load_or_setup_profile();     // the profile gate, then the recogniser
  void start_model_load();          // starts _startup_bg in the background
  void _update_connection_status();  // refresh, then again 30 000 ms later
  // "🔓  Déconnexion". While a consultation is under way, asks first whether to
  // finish it: « Oui » ends the session once it is finished, « Non » changes
  // nothing.
  void _logout();
  void _show_login();                // the re-login after a logout
  void _open_profile_settings();      // "⚙  Profil"
  // The lexicon of the account logged in (seeded for the profile's specialty when
  // it has none yet) put in force for every transcription, and said in the journal.
  void load_lexicon();
  // "📖  Lexique" of the profile dialog: the lexicon dialog over `parent`; a saved
  // lexicon is written to the account's file and put in force at once.
  void open_lexicon(QWidget* parent);

  // Where the lexicons live: beside the client's settings file.
  std::filesystem::path lexicon_folder() const;
  // "[Lexique] {n} termes, {m} corrections."
  static std::string lexicon_line(const Lexicon& lexicon);

  // The journal line of a loaded profile: "[Profil] Chargé : {name} — {label}".
  static std::string loaded_line(const DoctorProfile& profile);

  // The question of a logout while a consultation is under way.
  static constexpr const char* LOGOUT_QUESTION_TITLE = "Consultation en cours";
  static constexpr const char* LOGOUT_QUESTION =
      "Une consultation est en cours (enregistrement, transcription ou lettre).\n\n"
      "L'arrêter et la terminer avant de fermer la session ? L'enregistrement et sa "
      "transcription seront sauvegardés et la lettre envoyée (ou mise en attente) sous "
      "votre session, puis la session se fermera.\n\n"
      "« Non » : rien ne change.";

  static constexpr int CONNECTION_REFRESH_MS = 30000;
  static constexpr int RELOGIN_DELAY_MS = 100;

 private:
  void refresh_lists();  // the transcript list and the WAV list
  void end_session();    // the logout itself
  // The profile gate alone (the status line says so when `say_loading`): false
  // when the doctor closed the first set-up (the program is then closing).
  bool load_or_set_up_profile(bool say_loading);
  // After a login through a dialog the flow did not open: another doctor's
  // account loads that doctor's profile, as a start-up would.
  void follow_login();
  LexiconOrSeed current_lexicon();  // the account's file, or the seed when none or unreadable

  MainWindow& window_;
  OrvalisClient& client_;
  SessionHooks hooks_;
  DoctorProfile _active_profile;
  std::string profile_account_;  // whose profile is active; empty: nobody's yet
  QTimer* conn_timer_ = nullptr;
  QTimer* relogin_timer_ = nullptr;
  bool shown_connected_ = false;
};

}  // namespace orvalis
