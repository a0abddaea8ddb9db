#include "app/application.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

#include "app/global_hotkey.h"
#include "app/session_flow.h"
#include "app/session_letters.h"
#include "app/single_instance.h"
#include "core/async/background_tasks.h"
#include "core/async/ui_post.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/base/private_files.h"
#include "core/base/qt_text.h"
#include "core/base/system_error_text.h"
#include "core/letters/pending_letters.h"
#include "core/recording/capture.h"
#include "core/recording/chunk_pool.h"
#include "core/recording/streaming.h"
#include "core/recording/recovery.h"
#include "core/service/orvalis_client.h"
#include "core/speech/demo_model.h"
#include "core/speech/whisper_engine.h"
#include "gui/consultations/bench_tab.h"
#include "gui/consultations/cases_tabs.h"
#include "gui/consultations/wav_archive_tab.h"
#include "gui/kit/theme.h"
#include "gui/kit/ui_factories.h"
#include "gui/letters/generation_view.h"
#include "gui/main_window.h"
#include "gui/models/model_download_dialog.h"
#include "gui/recording/recording_tab.h"
#include "gui/service/login_dialog.h"

namespace orvalis {
namespace {

// How long the end of the program waits for its threads once told to stop (they
// need about a second); past it the process ends without them.
constexpr std::chrono::seconds SHUTDOWN_BOUND{10};

}  // namespace

ApplicationParts parts_from_environment() {
  ApplicationParts parts;
  if (const char* url = std::getenv("ORVALIS_SERVER_URL"); url && *url) parts.server_url = url;
  return parts;
}

Application::Application(ApplicationParts parts) : parts_(std::move(parts)) {}

Application::~Application() = default;

int Application::run(int& argc, char** argv) {
  // 0. Recordings, transcripts and letters are health data: every file and folder
  //    made from here on is the user's alone.
  make_new_files_private();

  // 1. The practitioner profile starts as a copy of DEFAULT_PROFILE (in the session
  //    flow, made with the window below).

  // 2. The data directory, before anything else: without it nothing can be kept.
  if (!prepare_base_folder()) return 1;

  QApplication app(argc, argv);

  install_font_substitutions();

  // One program per base folder. A second start brings the open window to the front
  // and ends here, before reading or writing anything of the doctor's; a start
  // that cannot go on says why in a box. On a disk that cannot be written the
  // program opens for reading.
  SingleInstance single_instance(parts_.storage.base());
  const BaseFolderClaim claim = claim_base_folder(single_instance);
  if (claim.exit_code) {
    if (!claim.refusal.isEmpty()) show_start_refusal(claim.refusal);
    return *claim.exit_code;
  }
  unsaved_note_ = claim.unsaved.toStdString();

  // 3. The service client med_client (reads the stored session), then its base URL.
  if (!connect_client()) return 1;

  // 4. Recording state starts idle: no consultation exists before the first Start.

  // 5. The window-transcription pool (2 workers, "whisper_chunk…") and how the
  //    recogniser is made when first needed (whisper.cpp's decodes stopped with
  //    the background work at the end).
  _chunk_pool();
  set_speech_model_factory(parts_.speech_model
                               ? parts_.speech_model
                               : whisper_cpp_factory(parts_.storage.models(), background_tasks().stop_token()));

  // 6-7. The main window, themed, filled from top to bottom, and what it shows.
  build_pending_letters();
  MainWindow* window = build_window();
  QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
  build_session_flow(*window);
  if (!unsaved_note_.empty()) {
    window->_status(qs(unsaved_note_), C_DANGER);
    window->_log(qs(unsaved_note_));
  }

  // 8. Meter refresh: one direct call, then every 50 ms.
  if (RecordingTab* tab = recording_tab()) tab->update_vu();

  // 9. Closing (window manager or "⏻  Quitter") goes through MainWindow::on_close.
  show_window(*window, single_instance);

  // 10. The startup chain, 300 ms after the loop starts.
  QTimer::singleShot(300, session_flow_.data(), [this] { session_flow_->_startup(); });

  // 11. Until the main window is destroyed.
  return shut_down(app.exec());
}

// The base folder first, private, with what earlier versions left in it; then the
// data directory. False (said on stderr) when the data directory cannot be made.
bool Application::prepare_base_folder() const {
  const Storage& storage = parts_.storage;
  try {
    make_base_dir_private(storage.base());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Impossible de protéger le dossier %s : %s\n", path_utf8(storage.base()).c_str(), e.what());
  }
  std::error_code ec;
  std::filesystem::create_directories(storage.data(), ec);
  if (ec || !std::filesystem::is_directory(storage.data())) {
    std::fprintf(stderr, "Impossible de créer le dossier de données %s : %s\n", path_utf8(storage.data()).c_str(),
                 ec ? system_error_fr(ec).c_str() : "ce n'est pas un dossier");
    return false;
  }
  return true;
}

// A failure to create the settings folder goes to stderr and ends the process.
bool Application::connect_client() {
  try {
    std::shared_ptr<CredentialStore> credentials = parts_.credentials;
    if (!credentials) credentials = system_credential_store(APP_NAME, SESSION_ACCOUNT);
    med_client_ = std::make_unique<OrvalisClient>(parts_.storage.config(), std::move(credentials),
                                                  parts_.server_url, parts_.storage.io());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
  return true;
}

// The box of a start that cannot go on, over no window, through the parts' seam.
// Without a screen (Qt's offscreen platform) nobody could close it, and the
// process would never end: standard error has said it already.
void Application::show_start_refusal(const QString& text) const {
  const QString title = QString::fromUtf8(START_REFUSED_TITLE);
  if (parts_.message_box) {
    parts_.message_box(nullptr, BoxKind::error, title, text);
  } else if (boxes_reach_a_person()) {
    show_message_box(nullptr, BoxKind::error, title, text);
  }
}

bool Application::show_login() { return main_window_ && show_login_dialog(*med_client_, main_window_); }

// Letters the service could not produce for a passing reason, sent again in the
// background.
void Application::build_pending_letters() {
  PendingHooks hooks;
  hooks.account = [client = med_client_.get()] { return client->session_account(); };
  hooks.is_authenticated = [client = med_client_.get()] { return client->is_authenticated(); };
  hooks.busy = [] {
    const RecordingTab* tab = recording_tab();
    return tab && (tab->is_recording() || tab->flow_busy());
  };
  hooks.log = [this](const std::string& line) {
    if (main_window_) main_window_->_log(qs(line));
  };
  hooks.toast = [this](const std::string& text) {
    if (main_window_) main_window_->_show_toast(qs(text), 4000);
  };
  hooks.count_changed = [this](int n) {
    if (main_window_) main_window_->set_pending_text(qs(PendingLetters::count_text(n)));
  };
  hooks.ask_login = [this] { return show_login(); };  // the letters take the account it brings themselves
  hooks.delay = parts_.retry_delay;
  pending_letters_ = new PendingLetters(parts_.storage, std::move(hooks));
  set_pending_letters(pending_letters_);
  login_ = login_resuming_letters([this] { return show_login(); }, pending_letters_);
}

MainWindow* Application::build_window() {
  MainWindowHooks hooks;
  hooks.build_rec_tab = [this](WindowServices& w) {
    connect_generation(*build_recording_tab(w, parts_.storage, parts_.consultations), w, pending_letters_);
  };
  hooks.build_test_tab = [this](WindowServices& w) { build_test_tab(w, parts_.storage); };
  hooks.build_wav_tab = [this](WindowServices& w) { build_wav_tab(w, parts_.storage); };
  hooks.on_profile = [this] {
    if (session_flow_) session_flow_->_open_profile_settings();
  };
  hooks.on_logout = [this] {
    if (session_flow_) session_flow_->_logout();
  };
  hooks.before_close = [] {
    if (RecordingTab* tab = recording_tab()) tab->on_close();
  };
  hooks.shutdown_pool = [] { _chunk_pool().shutdown(); };
  hooks.message_box = parts_.message_box;
  auto* window = new MainWindow(std::move(hooks));
  main_window_ = window;
  pending_letters_->setParent(window);  // its timer and resends end with the window
  ui_post_install(window);
  return window;
}

// The start-up chain and the session actions; call_llm logs in on demand through
// the same login dialog.
void Application::build_session_flow(MainWindow& window) {
  use_client_for_generation(*med_client_, login_, parts_.wait_limit);
  SessionHooks hooks;
  hooks.login_dialog = login_;
  hooks.test_refresh_list = _test_refresh_list;
  hooks.wav_refresh = _wav_refresh;
  // Missing speech models: offer the download once; after it the recogniser loads
  // again without a restart. "Plus tard" leaves everything but transcription usable.
  hooks.data_dir = parts_.storage.data();
  hooks.unsaved_note = unsaved_note_;
  const ModelPlan plan = model_plan_for(parts_.storage);
  hooks.on_model_unavailable = [this, plan, w = &window](const std::string&) {
    if (models_offered_) return;
    models_offered_ = true;
    if (ensure_models_or_ask(w, plan)) {
      if (session_flow_) session_flow_->start_model_load();
    } else {
      w->_status(QString::fromUtf8(MODELS_MISSING_STATUS), C_MUTED);
    }
  };
  hooks.offer_missing_models = [plan, w = &window] {
    if (missing_model_files(plan).empty()) return false;
    return ensure_models_or_ask(w, plan);
  };
  // A consultation belongs to the doctor who started it: a logout first lets it
  // end under that doctor's session.
  hooks.consultation_under_way = [] {
    const RecordingTab* tab = recording_tab();
    return tab && tab->flow_busy();
  };
  hooks.finish_consultation = [](std::function<void()> then) {
    if (RecordingTab* tab = recording_tab()) {
      tab->finish_then(std::move(then));
    } else {
      then();
    }
  };
  // The last patient leaves the screen and the clipboard with the doctor.
  follow_session_with_letters(hooks, *med_client_, *pending_letters_, [] {
    if (RecordingTab* tab = recording_tab()) tab->forget_patient();
    if (TestBenchTab* bench = test_bench_tab()) bench->forget_patient();
    clear_copied_text();
    if (WavArchiveTab* wav = wav_archive_tab()) wav->forget_patient();
  });
  hooks.connected = [this] {
    if (pending_letters_) pending_letters_->connection_restored();
  };
  session_flow_ = new SessionFlow(window, *med_client_, std::move(hooks));
}

void Application::show_window(MainWindow& window, SingleInstance& single_instance) {
  window.show();
  // Later starts of the program bring this window to the front.
  single_instance.on_show_request([w = &window] {
    std::fprintf(stderr, "Orvalis a été relancé : sa fenêtre est ramenée au premier plan.\n");
    bring_to_front(*w);
  }, window);
  // A demonstration's random speech model is said plainly before anything is heard.
  if (demo_model_in_use(parts_.storage.models())) window._log(QString::fromUtf8(DEMO_MODEL_NOTICE));

  // The recording key from any window of the session (a foot pedal under the desk);
  // where the system does not allow it, the journal says the key works only here.
  install_system_wide_record_key(window, [] {
    if (RecordingTab* tab = recording_tab()) tab->press_record_key();
  });

  // Recordings interrupted by a crash, a kill or a power cut, once the window stands.
  QTimer::singleShot(0, &window, [storage = parts_.storage, w = &window] {
    recover_interrupted_recordings(storage, [w](const std::string& l) { w->_log(qs(l)); },
                                   [w](const std::string& m) { w->_show_toast(qs(m), 5000); });
  });
}

// The window is gone and its recording abandoned. Background work is told to
// stop (one stop for all: its tasks and the recogniser share its token): a service
// call or a download ends its transfer within about a second, a decode stops at its
// next check. Then every thread the program started is waited
// for, and run() returns: the service client (with the Application) and the
// recogniser (a static) are destroyed with no thread left under their feet.
int Application::shut_down(int rc) {
  stop_background_tasks();
  _chunk_pool().shutdown();

  std::promise<void> all_joined;
  std::future<void> joined = all_joined.get_future();
  std::thread joiner([&all_joined] {
    _chunk_pool().join();
    join_whisper_workers();
    join_background_tasks();
    all_joined.set_value();
  });
  if (joined.wait_for(SHUTDOWN_BOUND) == std::future_status::ready) {
    joiner.join();
    return rc;
  }
  // Last resort: a thread that does not end although told to (the recogniser still
  // reading its model file from a stalled disk, a driver that never answers)
  // would keep a closed window's process alive. Nothing of the doctor's is lost
  // here: recordings in progress were dropped by closing, a stopped one is safe in
  // its recovery copy. The process ends without running destructors, which that
  // thread could still be using.
  std::fprintf(stderr, "Fermeture : des tâches de fond ne se sont pas arrêtées à temps.\n");
  std::fflush(nullptr);
  std::_Exit(rc);
}

}  // namespace orvalis
