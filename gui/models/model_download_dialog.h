#pragma once
// The dialog that offers to download the speech models when they are missing, or to
// take them from a folder (a USB stick) where the network blocks their host, and the
// two entry points the window uses: at start-up, and later on the doctor's request.
// Modal; the download or the copy runs on a worker thread that posts its progress.
#include <QDialog>

#include <filesystem>
#include <memory>
#include <stop_token>

#include "core/models/model_install.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvalis {

// Status-line text when the doctor chose "Plus tard" (or the download failed).
inline constexpr const char* MODELS_MISSING_STATUS =
    "Transcription indisponible : modèles de reconnaissance vocale non installés "
    "(« ⚙  Profil » pour les télécharger).";

// Start-up: returns true at once when both model files are in place; otherwise
// shows the dialog and returns true once they have been downloaded and installed,
// false when the doctor chose "Plus tard" or closed the dialog. The recogniser
// needs no restart: its next creation attempt finds the files.
bool ensure_models_or_ask(QWidget* parent, const ModelPlan& plan);

// On request (header or profile area): the same dialog even when nothing is
// missing, which then says so. Returns whether both files are in place afterwards.
bool open_model_download(QWidget* parent, const ModelPlan& plan);

class ModelDownloadDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ModelDownloadDialog(ModelPlan plan, QWidget* parent = nullptr);
  ~ModelDownloadDialog() override;

  // "Télécharger": starts (or resumes) the download; no-op while one runs.
  void start_download();
  // "Importer…": asks for the folder holding the published files (ggml-small.bin,
  // ggml-silero-v6.2.0.bin), then copies, checks and converts them as a download;
  // no-op while one runs.
  void start_import();
  // "Annuler": asks the worker to stop; the dialog stays open and says so.
  void cancel_download();
  bool downloading() const { return running_; }
  // Esc, the close button and "Plus tard": while a download runs, cancels it first.
  void reject() override;

  // For tests and screenshots.
  QPushButton* download_button() const { return download_btn_; }
  QPushButton* import_button() const { return import_btn_; }
  QPushButton* later_button() const { return later_btn_; }
  QPushButton* cancel_button() const { return cancel_btn_; }
  QProgressBar* progress_bar() const { return bar_; }
  QLabel* progress_label() const { return progress_lbl_; }
  QLabel* error_label() const { return error_lbl_; }

 private:
  // The doctor's cancel of one download, shared with the worker that runs it.
  struct Job {
    std::stop_source cancel;
  };
  // Downloads (empty `source_dir`) or copies from `source_dir` on a worker thread.
  void start_install(const std::filesystem::path& source_dir);
  void show_progress(const InstallProgress& p);
  void on_finished();
  void on_cancelled();
  void on_failed(const QString& message);
  void set_running(bool running);
  void fit_height();

  ModelPlan plan_;
  std::shared_ptr<Job> job_;
  bool running_ = false;
  bool importing_ = false;
  QLabel* intro_lbl_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* progress_lbl_ = nullptr;
  QLabel* error_lbl_ = nullptr;
  QPushButton* download_btn_ = nullptr;
  QPushButton* import_btn_ = nullptr;
  QPushButton* later_btn_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
};

}  // namespace orvalis
