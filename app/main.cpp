// Entry point: builds everything in order, runs the event loop, and once the main
// window is gone stops the background work, waits for every thread and returns.
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <system_error>

#include "gui/service/login_dialog.h"
#include "core/service/orvalis_client.h"
#include "core/service/settings_store.h"
#include "gui/consultations/cases_tabs.h"
#include "core/base/error_text.h"
#include "core/base/folders.h"
#include "core/base/paths.h"
#include "core/base/private_files.h"
#include "core/recording/capture.h"
#include "core/recording/chunk_pool.h"
#include "core/letters/generation.h"
#include "gui/letters/generation_view.h"
#include "core/letters/pending_letters.h"
#include "gui/recording/recording_tab.h"
#include "core/recording/streaming.h"
#include "core/recording/recovery.h"
#include "core/async/background_tasks.h"
#include "app/global_hotkey.h"
#include "gui/main_window.h"
#include "core/base/qt_text.h"
#include "app/session_flow.h"
#include "app/session_letters.h"
#include "gui/consultations/test_bench_tab.h"
#include "app/single_instance.h"
#include "gui/kit/theme.h"
#include "core/async/ui_post.h"
#include "core/speech/demo_model.h"
#include "gui/models/model_download_dialog.h"
#include "core/speech/whisper_engine.h"

namespace {

// How long the end of the program waits for its threads once told to stop (they
// need about a second); past it the process ends without them.
constexpr std::chrono::seconds SHUTDOWN_BOUND{10};

// The start-up chain and the session actions of the header bar (owned by the main
// window); it also holds the active profile.
orvalis::SessionFlow* session_flow = nullptr;

// Letters the service could not produce for a passing reason, sent again in the
// background (owned by the main window once it stands).
orvalis::PendingLetters* pending_letters = nullptr;
orvalis::MainWindow* main_window = nullptr;

}  // namespace

int main(int argc, char** argv) {
  // 0. Recordings, transcripts and letters are health data: every file and folder
  //    made from here on is the user's alone.
  orvalis::make_new_files_private();

  // 1. The practitioner profile starts as a copy of DEFAULT_PROFILE (in the session
  //    flow, made with the window below).

  // 2. The data directory, before anything else: without it nothing can be kept.
  //    The base folder first, private, with what earlier versions left in it.
  {
    try {
      orvalis::make_base_dir_private(orvalis::BASE_DIR());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Impossible de protéger le dossier %s : %s\n",
                   orvalis::path_utf8(orvalis::BASE_DIR()).c_str(), e.what());
    }
    std::error_code ec;
    std::filesystem::create_directories(orvalis::DATA_DIR(), ec);
    if (ec || !std::filesystem::is_directory(orvalis::DATA_DIR())) {
      std::fprintf(stderr, "Impossible de créer le dossier de données %s : %s\n",
                   orvalis::path_utf8(orvalis::DATA_DIR()).c_str(),
                   ec ? orvalis::system_error_fr(ec).c_str() : "ce n'est pas un dossier");
      return 1;
    }
  }

  QApplication app(argc, argv);

  // One program per base folder. A second start brings the open window to the front
  // and ends here, before reading or writing anything of the doctor's.
  orvalis::SingleInstance single_instance(orvalis::BASE_DIR());
  if (const std::optional<int> rc = orvalis::claim_base_folder(single_instance)) return *rc;

  orvalis::install_font_substitutions();

  // 3. The service client med_client (reads the stored session), then its base URL.
  //    A failure to create the settings folder goes to stderr and ends the process.
  try {
    orvalis::med_client().set_server_url(orvalis::SERVER_URL());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  // 4. Recording state starts idle: no consultation exists before the first Start.

  // 5. The window-transcription pool (2 workers, "whisper_chunk…"), and the
  //    recogniser's decodes stopped with the background work at the end.
  orvalis::_chunk_pool();
  orvalis::set_decoding_stop(orvalis::background_tasks().stop_token());

  // 6-7. The main window, themed, filled from top to bottom; the tabs' content comes
  // from the hooks.
  //
  // Every login, whatever dialog it comes through (start-up, after a logout, the
  // on-demand one of a send, the pending letters' own), hands the pending letters
  // to the account logged in now.
  const auto login_dialog = [] {
    return main_window && orvalis::show_login_dialog(orvalis::med_client(), main_window);
  };
  orvalis::PendingHooks pending_hooks;
  pending_hooks.account = [] { return orvalis::med_client().session_account(); };
  pending_hooks.is_authenticated = [] { return orvalis::med_client().is_authenticated(); };
  pending_hooks.busy = [] {
    const orvalis::RecordingTab* tab = orvalis::recording_tab();
    return tab && (tab->is_recording() || tab->flow_busy());
  };
  pending_hooks.log = [](const std::string& line) {
    if (main_window) main_window->_log(orvalis::qs(line));
  };
  pending_hooks.toast = [](const std::string& text) {
    if (main_window) main_window->_show_toast(orvalis::qs(text), 4000);
  };
  pending_hooks.count_changed = [](int n) {
    if (main_window) main_window->set_pending_text(orvalis::qs(orvalis::PendingLetters::count_text(n)));
  };
  pending_hooks.ask_login = login_dialog;  // the letters take the account it brings themselves
  pending_letters = new orvalis::PendingLetters(std::move(pending_hooks));
  orvalis::set_pending_letters(pending_letters);
  const auto login = orvalis::login_resuming_letters(login_dialog, pending_letters);

  orvalis::MainWindowHooks hooks;
  hooks.build_rec_tab = [](orvalis::WindowServices& w) {
    orvalis::connect_generation(*orvalis::build_recording_tab(w), w, pending_letters);
  };
  hooks.build_test_tab = orvalis::build_test_tab;
  hooks.build_wav_tab = orvalis::build_wav_tab;
  hooks.on_profile = [] {
    if (session_flow) session_flow->_open_profile_settings();
  };
  hooks.on_logout = [] {
    if (session_flow) session_flow->_logout();
  };
  hooks.before_close = [] {
    if (orvalis::RecordingTab* tab = orvalis::recording_tab()) tab->on_close();
  };
  hooks.shutdown_pool = [] { orvalis::_chunk_pool().shutdown(); };
  auto* window = new orvalis::MainWindow(std::move(hooks));
  main_window = window;
  pending_letters->setParent(window);  // its timer and resends end with the window
  QObject::connect(window, &QObject::destroyed, [] { main_window = nullptr; });
  orvalis::ui_post_install(window);
  QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);

  // The start-up chain and the session actions; call_llm logs in on demand through
  // the same login dialog.
  orvalis::use_client_for_generation(orvalis::med_client(), login);
  orvalis::SessionHooks session_hooks;
  session_hooks.login_dialog = login;
  session_hooks.test_refresh_list = orvalis::_test_refresh_list;
  session_hooks.wav_refresh = orvalis::_wav_refresh;
  // Missing speech models: offer the download once; after it the recogniser loads
  // again without a restart. "Plus tard" leaves everything but transcription usable.
  session_hooks.on_model_unavailable = [window](const std::string&) {
    static bool offered = false;
    if (offered) return;
    offered = true;
    if (orvalis::ensure_models_or_ask(window)) {
      if (session_flow) session_flow->_start_model_load();
    } else {
      window->_status(QString::fromUtf8(orvalis::MODELS_MISSING_STATUS), orvalis::C_MUTED);
    }
  };
  session_hooks.offer_missing_models = [window] {
    if (orvalis::missing_model_files(orvalis::default_model_plan()).empty()) return false;
    return orvalis::ensure_models_or_ask(window);
  };
  orvalis::follow_session_with_letters(session_hooks, orvalis::med_client(), *pending_letters, [] {
    if (orvalis::RecordingTab* tab = orvalis::recording_tab()) tab->forget_patient();
    if (orvalis::TestBenchTab* bench = orvalis::test_bench_tab()) bench->forget_patient();
  });
  session_hooks.connected = [] { pending_letters->connection_restored(); };
  session_flow = new orvalis::SessionFlow(*window, orvalis::med_client(), std::move(session_hooks));

  // 8. Meter refresh: one direct call, then every 50 ms.
  if (orvalis::RecordingTab* tab = orvalis::recording_tab()) tab->update_vu();

  // 9. Closing (window manager or "⏻  Quitter") goes through MainWindow::on_close.

  window->show();
  // Later starts of the program bring this window to the front.
  single_instance.on_show_request([window] {
    std::fprintf(stderr, "Orvalis a été relancé : sa fenêtre est ramenée au premier plan.\n");
    orvalis::bring_to_front(*window);
  }, *window);
  // A demonstration's random speech model is said plainly before anything is heard.
  if (orvalis::demo_model_in_use()) window->_log(QString::fromUtf8(orvalis::DEMO_MODEL_NOTICE));

  // The recording key from any window of the session (a foot pedal under the desk);
  // where the system does not allow it, the journal says the key works only here.
  orvalis::install_system_wide_record_key(*window, [] {
    if (orvalis::RecordingTab* tab = orvalis::recording_tab()) tab->press_record_key();
  });

  // Recordings interrupted by a crash, a kill or a power cut, once the window stands.
  QTimer::singleShot(0, window, [window] {
    orvalis::recover_interrupted_recordings(
        [window](const std::string& l) { window->_log(orvalis::qs(l)); },
        [window](const std::string& m) { window->_show_toast(orvalis::qs(m), 5000); });
  });

  // 10. The startup chain, 300 ms after the loop starts.
  QTimer::singleShot(300, session_flow, [] { session_flow->_startup(); });

  // 11. Until the main window is destroyed.
  const int rc = app.exec();

  // The window is gone and its recording abandoned. Background work is told to
  // stop (one stop for all: its tasks and the recogniser share its token): a
  // service call or a download ends its transfer within about a second, a decode
  // stops at its next check. Then every thread the program started is
  // waited for, and main returns: static destructors (the recogniser, the service
  // client) run with no thread left under their feet.
  orvalis::stop_background_tasks();
  orvalis::_chunk_pool().shutdown();

  std::promise<void> all_joined;
  std::future<void> joined = all_joined.get_future();
  std::thread joiner([&all_joined] {
    orvalis::_chunk_pool().join();
    orvalis::join_whisper_workers();
    orvalis::join_background_tasks();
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
