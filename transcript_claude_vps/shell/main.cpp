// Entry point: builds everything in order, runs the event loop, and ends the
// process as soon as the main window is gone.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "transcript_claude_vps/cases/cases_tabs.h"
#include "transcript_claude_vps/cases/folders.h"
#include "transcript_claude_vps/cases/paths.h"
#include "transcript_claude_vps/recording/capture.h"
#include "transcript_claude_vps/recording/chunk_pool.h"
#include "transcript_claude_vps/recording/recording_tab.h"
#include "transcript_claude_vps/recording/streaming.h"
#include "transcript_claude_vps/shell/main_window.h"
#include "transcript_claude_vps/shell/theme.h"
#include "transcript_claude_vps/shell/ui_post.h"
#include "transcript_claude_vps/speech/demo_model.h"

namespace {

// The startup chain (login gate, profile gate, recogniser preload), run once the
// event loop is up.
void _startup(orvalis::MainWindow& window) {
  // >>> startup flow: plugs in here.
  (void)window;
}

}  // namespace

int main(int argc, char** argv) {
  // 1. The practitioner profile starts as a copy of DEFAULT_PROFILE.
  // >>> _active_profile: plugs in here (startup flow).

  // 2. The data directory, before anything else: without it nothing can be kept.
  {
    std::error_code ec;
    std::filesystem::create_directories(orvalis::DATA_DIR(), ec);
    if (ec || !std::filesystem::is_directory(orvalis::DATA_DIR())) {
      std::fprintf(stderr, "Impossible de créer le dossier de données %s : %s\n",
                   orvalis::path_utf8(orvalis::DATA_DIR()).c_str(),
                   ec ? ec.message().c_str() : "ce n'est pas un dossier");
      return 1;
    }
  }

  QApplication app(argc, argv);
  orvalis::install_font_substitutions();

  // 3. The service client med_client (reads the stored session), then its base URL.
  // >>> service client: plugs in here; a failure to create the settings folder
  //     goes to stderr and ends the process with a non-zero status.

  // 4. Recording state starts idle.
  orvalis::is_recording.store(false);
  orvalis::reset_recording_buffers();
  orvalis::reset_vu();

  // 5. The window-transcription pool (2 workers, "whisper_chunk…").
  orvalis::_chunk_pool();

  // 6-7. The main window, themed, filled from top to bottom; the tabs' content comes
  // from the hooks.
  orvalis::MainWindowHooks hooks;
  hooks.build_rec_tab = [](orvalis::MainWindow& w) { orvalis::build_recording_tab(w); };
  hooks.build_test_tab = orvalis::build_test_tab;
  hooks.build_wav_tab = orvalis::build_wav_tab;
  // >>> hooks.on_profile / on_logout: header buttons (startup flow).
  hooks.before_close = [] {
    if (orvalis::RecordingTab* tab = orvalis::recording_tab()) tab->on_close();
  };
  hooks.shutdown_pool = [] { orvalis::_chunk_pool().shutdown(); };
  auto* window = new orvalis::MainWindow(std::move(hooks));
  orvalis::ui_post_install(window);
  QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);

  // 8. Meter refresh: one direct call, then every 50 ms.
  if (orvalis::RecordingTab* tab = orvalis::recording_tab()) tab->update_vu();

  // 9. Closing (window manager or "⏻  Quitter") goes through MainWindow::on_close.

  window->show();
  // A demonstration's random speech model is said plainly before anything is heard.
  if (orvalis::demo_model_in_use()) window->_log(QString::fromUtf8(orvalis::DEMO_MODEL_NOTICE));

  // 10. The startup chain, 300 ms after the loop starts.
  QTimer::singleShot(300, window, [window] { _startup(*window); });

  // 11. Until the main window is destroyed.
  const int rc = app.exec();
  // Background threads may still run: end the process without running static
  // destructors under their feet.
  std::fflush(nullptr);
  std::_Exit(rc);
}
