#pragma once
// The program as one object: it builds the parts in their order, hands each what
// it was given (where the files are kept and what writes them, the credential
// store, how message boxes are shown, the recogniser, the microphone of the
// consultations, the waiting limit of the service calls, the service's address),
// runs the event loop and, once the main window is gone, stops the background
// work, waits for every thread and gives the exit code. Built and run on the
// thread of main; nothing escapes as an exception.
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/paths.h"
#include "core/letters/generation.h"
#include "core/recording/consultation.h"
#include "core/speech/recogniser.h"
#include "core/speech/whisper_engine.h"
#include "gui/kit/message_box.h"

class QApplication;

namespace orvalis {

class MainWindow;
class OrvalisClient;
class PendingLetters;
class SessionFlow;
class SingleInstance;

// What the program is built with.
struct ApplicationParts {
  // The base folder and the writer of every file of the doctor's.
  Storage storage = program_storage();
  // Where the session token is kept (empty: the system credential store).
  std::shared_ptr<CredentialStore> credentials;
  // How the window's message boxes are shown (empty: on screen).
  MessageBoxFn message_box;
  // How the recogniser is made (empty: whisper.cpp's, from the speech model files
  // of the storage's models folder, stopped with the background work).
  SpeechModelFactory speech_model;
  // The microphone and transcriber of every consultation (empty members: PortAudio
  // and the recogniser above).
  ConsultationSeams consultations;
  // How long a letter's service call may take, login included.
  std::chrono::milliseconds wait_limit = FULL_WAIT_LIMIT;
  // The service's base address.
  std::string server_url = SERVER_URL();
  // The wait before each round of resends of the pending letters (empty:
  // pending_retry_delay).
  std::function<std::chrono::milliseconds(int attempt)> retry_delay;
};

// The parts of the program for the practice: everything as above, but the
// service's address is ORVALIS_SERVER_URL when the environment sets it.
ApplicationParts parts_from_environment();

class Application {
 public:
  explicit Application(ApplicationParts parts);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The whole life of the program; returns main's exit code (or ends the process
  // when a thread does not stop after the window is gone).
  int run(int& argc, char** argv);

 private:
  // Steps of run(), in their order.
  bool prepare_base_folder() const;
  bool connect_client();
  void build_pending_letters();
  MainWindow* build_window();
  void build_session_flow(MainWindow& window);
  void show_window(MainWindow& window, SingleInstance& single_instance);
  static int shut_down(int rc);

  // Every login, whatever dialog it comes through, hands the pending letters to
  // the account logged in now.
  bool show_login();
  void show_start_refusal(const QString& text) const;

  ApplicationParts parts_;
  // The process's one service client, med_client: built at step 3, gone after the
  // threads are joined.
  std::unique_ptr<OrvalisClient> med_client_;
  QPointer<MainWindow> main_window_;
  QPointer<PendingLetters> pending_letters_;  // owned by the window once it stands
  QPointer<SessionFlow> session_flow_;        // owned by the window
  std::function<bool()> login_;
  bool models_offered_ = false;
  // Why nothing can be saved in this run (a full or read-only disk at start), or "".
  std::string unsaved_note_;
};

}  // namespace orvalis
