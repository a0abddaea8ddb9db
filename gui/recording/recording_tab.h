#pragma once
// The recording tab: Start and Stop, the two level meters, the live transcript and
// the generated observation. It is a view of the consultation it starts at each
// Start (consultation.h): it shows what the consultation reports (levels, live
// texts, tail status, journal lines, completion), hands the doctor's edits of the
// live transcript to the consultation, runs the completion step, and hands the
// consultation's folder and transcript to the generation step. UI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/folders.h"
#include "core/recording/consultation.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QShortcut;

namespace orvalis {

class WindowServices;

// One 360 × 12 meter: a grey background and, for a level above 0, a bar of
// VU_W × level pixels (cut down, capped at full width) in the level's colour.
class VuCanvas : public QWidget {
 public:
  explicit VuCanvas(QWidget* parent);
  void set_level(double level);
  int bar_width() const { return bar_width_; }
  QString bar_colour() const { return bar_colour_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int bar_width_ = 0;
  QString bar_colour_;
};

class RecordingTab : public QObject {
 public:
  // Builds the tab's content into the window's recording page and creates the
  // window pool. Each Start makes its consultation folder in `storage` and its
  // consultation with `seams` (its microphone and recogniser; empty members:
  // PortAudio and the loaded speech model).
  RecordingTab(WindowServices& window, Storage storage, ConsultationSeams seams = {});
  ~RecordingTab() override;

  QPushButton* start_button = nullptr;
  QPushButton* stop_button = nullptr;
  VuCanvas* canvas_rms = nullptr;
  VuCanvas* canvas_peak = nullptr;
  QPlainTextEdit* transcript_box = nullptr;
  QLabel* consult_type_label = nullptr;
  QPlainTextEdit* result_box = nullptr;
  QPushButton* copy_button = nullptr;
  // The recording key inside the program (alone or with Shift): active in every
  // window of the application, auto-repeat ignored.
  QShortcut* record_shortcut = nullptr;
  // Rings the system bell (QApplication::beep): the recording key pressed while a
  // box waits.
  std::function<void()> bell;

  // The consultation started by the last Start (nullptr before one, after a
  // failed Start and after closing).
  Consultation* consultation() const { return consultation_.get(); }
  // The consultation folder made by the last Start, even a Start whose microphone
  // then failed (none before the first Start).
  const std::optional<std::filesystem::path>& consultation_dir() const { return folders_.current(); }
  // Where the consultations are kept and written through.
  const Storage& storage() const { return folders_.storage(); }
  bool is_recording() const { return consultation_ && consultation_->is_recording(); }
  // From a successful Start until the consultation's flow has ended (recording,
  // completion, generation).
  bool flow_busy() const { return flow_busy_; }

  void start_recording();
  void stop_recording();
  // One press of the recording key (RECORD_TOGGLE_KEY), from the window or from
  // the system-wide grab: clicks Stop while recording, else Start when it is
  // enabled, through the buttons themselves, so that the key obeys every rule
  // they obey. Brings the recording page to the front when it acts. While a modal
  // box of the program is open it toggles nothing: the window and the box come to
  // the front (shown again if minimised) and `bell` rings.
  void press_record_key();
  // Redraws both meters from the current levels and re-arms itself 50 ms later.
  void update_vu();
  // Appends a live window's text at the end of the transcript, one space after
  // the text before it. When the doctor's cursor sits at the end right after the
  // doctor's own last edit (typing), it stays there, before the new text.
  void _append_live(const std::string& text);
  // The completion step: its files are written on a background thread (their
  // journal lines come in order meanwhile), then the rest runs here.
  void _on_transcription_complete();
  // Closing the window. During a recording: the recording is dropped, the stream
  // stopped (bounded), nothing is saved. After Stop, before the completion step:
  // nothing more is transcribed or generated, but the whole recording stays in its
  // recovery copy, which the next start turns into the consultation's "audio.wav".
  // Either way the consultation goes to keep_until_exit(), which waits for its
  // worker when the program ends.
  void on_close();
  // End of a consultation's flow: Start enabled, Stop disabled, then what
  // finish_then() left to do.
  void end_flow();
  // Takes the consultation under way to the end of its flow (a recording is
  // stopped; its completion and generation go on as usual), then runs `then`: at
  // once when no flow is under way, else at its end (only the last `then` given).
  void finish_then(std::function<void()> then);
  // At logout: the live transcript, the letter and its type go from the screen
  // (the files stay). The consultation's own transcript is untouched, and what
  // its windows still bring no longer shows.
  void forget_patient();

  // The generation step, given the consultation folder and the trimmed transcript
  // (at least MIN_TRANSCRIPT_CHARS characters). It runs the rest of the flow and
  // calls end_flow() when done. While unset, the flow ends after saving.
  std::function<void(const std::filesystem::path& folder, const std::string& transcript)>
      on_generate;

  // How long Stop and closing wait for the audio driver to stop the stream before
  // leaving it behind; how long closing after Stop waits for the recovery copy
  // to take the last blocks.
  std::chrono::milliseconds stop_bound{1300};
  std::chrono::milliseconds close_stop_bound{500};
  std::chrono::milliseconds close_drain_bound{2000};

 private:
  void build();
  // The four bands of the page, top to bottom.
  QWidget* build_buttons(QWidget* page);
  QWidget* build_levels(QWidget* page);
  QWidget* build_live_transcript(QWidget* page);
  QWidget* build_result(QWidget* page);
  void set_indicator(const QString& colour);
  void log(const std::string& line);
  // The completion step once the files are written.
  void finish_completion(const SaveReport& report, const std::string& transcript);

  WindowServices& window_;
  ConsultationSeams seams_;
  ConsultationFolders folders_;
  std::unique_ptr<Consultation> consultation_;
  // The consultation whose transcript the live box shows and takes the edits of
  // (none once forget_patient() took it off the screen).
  const Consultation* on_screen_ = nullptr;
  bool flow_busy_ = false;  // from a successful Start until end_flow()
  std::function<void()> after_flow_;  // finish_then()
  // Where the doctor's last edit of the transcript ends (-1: none since it was
  // emptied, by the doctor or by the program).
  int doctor_edit_end_ = -1;
  bool appending_live_ = false;
};

// build_rec_tab hook of the main window: builds the tab (owned by the window) and
// makes it the one recording tab of the process; its consultations are kept in
// `storage` and made with `seams`.
RecordingTab* build_recording_tab(WindowServices& window, const Storage& storage, ConsultationSeams seams = {});
// The tab built last, or nullptr once its window is gone.
RecordingTab* recording_tab();

}  // namespace orvalis
