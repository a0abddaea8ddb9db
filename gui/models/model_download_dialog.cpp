/*
 * Runs a modal dialog that installs missing speech-model files, either by downloading them or by
 * copying them from a folder the user picks, plus two entry functions that show it and report
 * whether the files are present afterwards. The buttons lead to start_install, which shares a
 * Job's stop_source with a background worker running install_models. The worker throttles progress
 * reports and posts them back, and its result selects on_finished, on_cancelled or on_failed.
 * running_ and importing_ decide which buttons and texts show, and fit_height resizes the dialog
 * whenever wrapped text changes. While a run is active, closing only cancels it.
 */
#include "gui/models/model_download_dialog.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "core/base/qt_text.h"
#include "gui/kit/theme.h"
#include "gui/kit/ui_factories.h"
#include "core/async/background_tasks.h"
#include "core/models/model_errors.h"

namespace orvalis {

namespace {

// Only the transcription model file is recognised by name; any other name is described as voice
// detection.
QString describe_file(const std::string& name) {
  const QString what = name == WHISPER_MODEL_FILE ? QStringLiteral("modèle de transcription Whisper « small »")
                                                  : QStringLiteral("détection de la parole");
  return QStringLiteral("•  %1 — %2").arg(qs(name), what);
}

// When nothing is missing this returns a plain sentence; otherwise it returns HTML listing each
// missing file, the approximate size and the import alternative.
QString intro_text(const ModelPlan& plan) {
  const auto missing = missing_model_files(plan);
  if (missing.empty()) {
    return QStringLiteral("Les modèles de reconnaissance vocale sont déjà installés dans le dossier %1. "
                          "Il n'y a rien à télécharger.")
        .arg(qs(path_utf8(plan.dir)));
  }
  QStringList lines;
  for (const auto& name : missing) lines << describe_file(name);
  // The size estimate depends only on whether the large model file is missing: about 500 MB if it
  // is, under 1 MB otherwise.
  const bool whisper_missing =
      std::find(missing.begin(), missing.end(), std::string(WHISPER_MODEL_FILE)) != missing.end();
  const QString size = whisper_missing ? QStringLiteral("environ 500 Mo") : QStringLiteral("moins de 1 Mo");
  return QStringLiteral(
             "<p>La transcription fonctionne entièrement sur cet ordinateur, avec un modèle local de "
             "reconnaissance vocale. Il manque dans le dossier %1 :</p><p>%2</p>"
             "<p>Le programme peut les télécharger maintenant : <b>%3, une seule fois</b>. Le téléchargement "
             "n'envoie rien : il reçoit seulement ces fichiers de modèle. Les enregistrements restent sur "
             "cet ordinateur.</p>"
             "<p>Si ce poste n'a pas accès au serveur des modèles, « Importer… » les prend dans un dossier "
             "(une clé USB, par exemple) qui contient %4 et %5, téléchargés sur un autre ordinateur ; ils "
             "sont vérifiés de la même façon.</p>"
             "<p>Sans eux, le programme reste utilisable, sauf la transcription.</p>")
      .arg(qs(path_utf8(plan.dir)).toHtmlEscaped(), lines.join(QStringLiteral("<br>")), size,
           QString::fromUtf8(WHISPER_SOURCE_FILE), QString::fromUtf8(VAD_MODEL_FILE));
}

}  // namespace

// The plan is kept in plan_, so every later missing-file check looks at the same directory.
ModelDownloadDialog::ModelDownloadDialog(ModelPlan plan, QWidget* parent)
    : QDialog(parent), plan_(std::move(plan)) {
  setWindowTitle(QStringLiteral("Modèles de reconnaissance vocale"));
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowModality(Qt::ApplicationModal);
  setModal(true);
  setMinimumWidth(520);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Header band, as in the other dialogs.
  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("models_header"));
  header->setStyleSheet(QStringLiteral("QFrame#models_header { background: %1; }").arg(C_SIDEBAR));
  auto* hl = new QVBoxLayout(header);
  hl->setContentsMargins(16, 12, 16, 12);
  auto* title = new QLabel(QStringLiteral("🎙  Modèles de transcription"), header);
  QFont title_font = FONT_BODY();
  title_font.setPointSize(13);
  title_font.setBold(true);
  title->setFont(title_font);
  title->setStyleSheet(QStringLiteral("color: white; background: %1;").arg(C_SIDEBAR));
  title->setAlignment(Qt::AlignCenter);
  hl->addWidget(title);
  outer->addWidget(header);

  auto* body = new QFrame(this);
  body->setObjectName(QStringLiteral("models_body"));
  body->setStyleSheet(QStringLiteral("QFrame#models_body { background: %1; }").arg(C_BG));
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(22, 16, 22, 16);
  layout->setSpacing(10);
  outer->addWidget(body);

  intro_lbl_ = new QLabel(intro_text(plan_), body);
  intro_lbl_->setWordWrap(true);
  // Rich text, because intro_text returns HTML paragraphs.
  intro_lbl_->setTextFormat(Qt::RichText);
  intro_lbl_->setFont(FONT_BODY());
  intro_lbl_->setStyleSheet(QStringLiteral("color: %1;").arg(C_TEXT));

  bar_ = new QProgressBar(body);
  // A range of 0 to 1000 gives steps of a tenth of a percent; the bar stays hidden until a run
  // starts.
  bar_->setRange(0, 1000);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(14);
  bar_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: 0; }"
                                     "QProgressBar::chunk { background: %2; }")
                          .arg(C_BORDER, C_ACCENT));
  bar_->hide();

  progress_lbl_ = new QLabel(body);
  progress_lbl_->setWordWrap(true);
  progress_lbl_->setFont(FONT_SMALL());
  progress_lbl_->setStyleSheet(QStringLiteral("color: %1;").arg(C_MUTED));
  progress_lbl_->hide();

  error_lbl_ = new QLabel(body);
  error_lbl_->setWordWrap(true);
  QFont error_font = FONT_BODY();
  error_font.setBold(true);
  error_lbl_->setFont(error_font);
  error_lbl_->setStyleSheet(QStringLiteral("color: %1;").arg(C_DANGER));
  error_lbl_->hide();

  // "Plus tard" goes through reject(), so it also cancels a run in progress.
  later_btn_ = _make_btn(body, QStringLiteral("Plus tard"), [this] { reject(); }, C_BORDER, C_TEXT);
  download_btn_ = _make_btn(body, QStringLiteral("Télécharger"), [this] { start_download(); }, C_ACCENT);
  download_btn_->setDefault(true);
  import_btn_ = _make_btn(body, QStringLiteral("Importer…"), [this] { start_import(); }, C_BORDER, C_TEXT);
  cancel_btn_ = _make_btn(body, QStringLiteral("Annuler le téléchargement"), [this] { cancel_download(); }, C_DANGER);
  cancel_btn_->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(later_btn_);
  buttons->addWidget(import_btn_);
  buttons->addWidget(cancel_btn_);
  buttons->addWidget(download_btn_);

  layout->addWidget(intro_lbl_);
  layout->addWidget(bar_);
  layout->addWidget(progress_lbl_);
  layout->addWidget(error_lbl_);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  // The width is set to 600 with a minimal height, and fit_height then grows the height until the
  // wrapped intro fits that width.
  resize(600, 10);
  fit_height();

  // With nothing missing, only the renamed "Fermer" button remains.
  if (missing_model_files(plan_).empty()) {
    download_btn_->hide();
    import_btn_->hide();
    later_btn_->setText(QStringLiteral("Fermer"));
  }
}

ModelDownloadDialog::~ModelDownloadDialog() {
  // The worker keeps its own reference to the job; a closed dialog stops it.
  if (job_) job_->cancel.request_stop();
}

// Swaps the idle buttons for the cancel button and back. Starting shows the bar and the progress
// text and hides any earlier error; stopping leaves the bar and text as they are, so the final
// message stays visible.
void ModelDownloadDialog::set_running(bool running) {
  running_ = running;
  download_btn_->setVisible(!running);
  import_btn_->setVisible(!running);
  later_btn_->setVisible(!running);
  cancel_btn_->setVisible(running);
  // Re-enables the cancel button that cancel_download disabled during an earlier run.
  cancel_btn_->setEnabled(running);
  if (running) {
    bar_->show();
    progress_lbl_->show();
    error_lbl_->hide();
  }
  fit_height();
}

void ModelDownloadDialog::fit_height() {
  // Word-wrapped labels: the height follows the width, so the dialog grows with
  // what is shown (progress, a long error) instead of squeezing the explanation.
  layout()->activate();
  // totalHeightForWidth accounts for word wrap at the current width; the minimum size hint keeps
  // the dialog from shrinking below what its layout needs.
  const int h = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height();
  resize(width(), std::max(h, minimumSizeHint().height()));
}

// An empty path selects downloading rather than copying.
void ModelDownloadDialog::start_download() { start_install({}); }

void ModelDownloadDialog::start_import() {
  // The same guard as in start_install is checked first so the folder picker is not shown
  // needlessly.
  if (running_ || missing_model_files(plan_).empty()) return;
  const QString folder = QFileDialog::getExistingDirectory(
      this, QStringLiteral("Dossier contenant les modèles (%1, %2)")
                .arg(QString::fromUtf8(WHISPER_SOURCE_FILE), QString::fromUtf8(VAD_MODEL_FILE)));
  if (folder.isEmpty()) return;
  // Converting through UTF-16 keeps non-ASCII folder names intact in the filesystem path.
  start_install(std::filesystem::path(folder.toStdU16String()));
}

void ModelDownloadDialog::start_install(const std::filesystem::path& source_dir) {
  if (running_ || missing_model_files(plan_).empty()) return;
  // importing_ selects the cancel label, the progress texts and the cancelled message.
  importing_ = !source_dir.empty();
  cancel_btn_->setText(importing_ ? QStringLiteral("Annuler la copie") : QStringLiteral("Annuler le téléchargement"));
  set_running(true);
  // A range of 0 to 0 makes the bar run without a value until show_progress receives a total.
  bar_->setRange(0, 0);  // busy until the size is known
  progress_lbl_->setText(importing_ ? QStringLiteral("Copie depuis le dossier %1…").arg(qs(path_utf8(source_dir)))
                                    : QStringLiteral("Connexion au serveur de téléchargement…"));
  // Each run gets a new Job. job_ holds it for cancel_download and the destructor, while the
  // worker lambda captures its own copy of the pointer.
  auto job = std::make_shared<Job>();
  job_ = job;
  // self is a QPointer, which becomes null if the dialog is destroyed; it is what the worker
  // passes to post_to.
  QPointer<ModelDownloadDialog> self(this);
  // The worker gets its own copy of the plan with source_dir filled in, so it never reads plan_.
  ModelPlan plan = plan_;
  plan.source_dir = source_dir;
  run_in_background(
      this,
      [job, plan = std::move(plan), self](std::stop_token program_end) {
        using Clock = std::chrono::steady_clock;
        // These variables belong to the worker thread and are used only by on_progress.
        Clock::time_point last{};
        int last_step = -1;
        int last_file = 0;
        auto on_progress = [&](const InstallProgress& p) {
          const auto now = Clock::now();
          const bool changed = static_cast<int>(p.step) != last_step || p.file_index != last_file;
          const bool at_end = p.transfer.total > 0 && p.transfer.done == p.transfer.total;
          // A report is posted when the step or file changes, when a transfer completes, or once
          // 100 ms have passed since the last post. For example, reports 30 ms apart within the
          // same file are dropped until 100 ms have elapsed.
          if (!changed && !at_end && now - last < std::chrono::milliseconds(100)) return;
          last = now;
          last_step = static_cast<int>(p.step);
          last_file = p.file_index;
          post_to(self, [p](ModelDownloadDialog& dialog) { dialog.show_progress(p); });
        };
        // The program's end stops the download as the doctor's cancel does.
        const std::stop_callback end_cancels(program_end, [job] { job->cancel.request_stop(); });
        // end_cancels stays registered for the whole install, so a program-end stop at any moment
        // reaches job->cancel.
        try {
          install_models(plan, on_progress, job->cancel.get_token());
        } catch (const DownloadCancelled&) {
          // Only cancellation is turned into a result here; the last callback below shows the
          // error message of a failure.
          return false;
        }
        return true;
      },
      [](ModelDownloadDialog& dialog, bool installed) {
        // A true result accepts and closes the dialog; a false one keeps it open with a cancelled
        // message.
        if (installed) {
          dialog.on_finished();
        } else {
          dialog.on_cancelled();
        }
      },
      [](ModelDownloadDialog& dialog, const std::string& error) { dialog.on_failed(qs(error)); });
}

void ModelDownloadDialog::cancel_download() {
  // running_ stays true until the worker ends, so the idle buttons remain hidden; the disabled
  // cancel button ignores further clicks.
  if (!running_ || !job_) return;
  job_->cancel.request_stop();
  cancel_btn_->setEnabled(false);
  progress_lbl_->setText(importing_ ? QStringLiteral("Arrêt de la copie…") : QStringLiteral("Arrêt du téléchargement…"));
}

void ModelDownloadDialog::reject() {
  // During a run, Esc, the close button and "Plus tard" only ask for cancellation and keep the
  // dialog open; a later reject once the run has ended closes it.
  if (running_) {
    cancel_download();
    return;
  }
  QDialog::reject();
}

void ModelDownloadDialog::show_progress(const InstallProgress& p) {
  // Progress posted after the run has ended is ignored.
  if (!running_) return;
  if (p.transfer.total > 0) {
    bar_->setRange(0, 1000);
    // For example, 250 MB done out of 500 MB gives 1000 × 0.5 = 500.
    bar_->setValue(static_cast<int>(1000.0 * static_cast<double>(p.transfer.done) / static_cast<double>(p.transfer.total)));
  } else {
    bar_->setRange(0, 0);
  }
  progress_lbl_->setText(qs(describe_progress(p)));
  // The new text may wrap onto a different number of lines, so the height is refitted.
  fit_height();
}

void ModelDownloadDialog::on_finished() {
  set_running(false);
  job_.reset();
  bar_->setRange(0, 1000);
  bar_->setValue(1000);
  progress_lbl_->setText(QStringLiteral("✓  Modèles installés."));
  // The bar is shown full before accept() closes the dialog with success.
  accept();
}

void ModelDownloadDialog::on_cancelled() {
  set_running(false);
  job_.reset();
  // The range goes back to determinate; the buttons return so the user can retry or leave.
  bar_->setRange(0, 1000);
  progress_lbl_->setText(
      importing_ ? QStringLiteral("Copie annulée. Rien n'a été installé.")
                 : QStringLiteral("Téléchargement annulé. La partie déjà reçue est conservée : un nouveau "
                                  "téléchargement reprendra là où il s'est arrêté."));
}

void ModelDownloadDialog::on_failed(const QString& message) {
  set_running(false);
  job_.reset();
  bar_->setRange(0, 1000);
  // The progress text gives way to the error, and the dialog stays open with its buttons back for
  // another attempt.
  progress_lbl_->hide();
  error_lbl_->setText(message);
  error_lbl_->show();
  fit_height();
}

bool ensure_models_or_ask(QWidget* parent, const ModelPlan& plan) {
  // Returns without any dialog when nothing is missing; otherwise the answer comes from the files
  // on disk, not from exec()'s return value.
  if (missing_model_files(plan).empty()) return true;
  ModelDownloadDialog dialog(plan, parent);
  dialog.exec();
  return missing_model_files(plan).empty();
}

bool open_model_download(QWidget* parent, const ModelPlan& plan) {
  // Always shows the dialog; when nothing is missing it only offers "Fermer".
  ModelDownloadDialog dialog(plan, parent);
  dialog.exec();
  return missing_model_files(plan).empty();
}

}  // namespace orvalis
