// The download dialog against a loopback server: progress while downloading, the
// result of each ending (installed, failed, cancelled, later), and a screenshot of
// the dialog mid-download for review.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "testing/model_fixtures.h"
#include "support/test_support.h"
#include "gui/kit/theme.h"
#include "core/async/ui_post.h"
#include "gui/models/model_download_dialog.h"

namespace orvalis {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "all_proxy", "ALL_PROXY"}) qunsetenv(v);
    ui_post_install(&owner);
    server.serve("small.bin", f16);
    server.serve("vad.bin", test::make_vad());
    plan.dir = dir.path() / "models";
    plan.whisper_url = server.url("/files/small.bin");
    plan.whisper_shape = shape;
    plan.conversion_reserve = 0;
    plan.vad_url = server.url("/files/vad.bin");
    plan.vad_size = test::make_vad().size();
    test::write_file_bytes(dir.path() / "vad", test::make_vad());
    plan.vad_sha256 = file_sha256(dir.path() / "vad");
    plan.retry_delay = std::chrono::milliseconds(0);
    test::write_file_bytes(dir.path() / "f16", f16);
    plan.whisper_sha1 = file_sha1(dir.path() / "f16");
  }

  // A model of a few MB so the download lasts long enough to be watched.
  const WhisperShape shape{512, 8, 256, 2, 2, 8, 256, 2, 2, 80};
  const std::string f16 = test::make_whisper_f16(shape, 9);
  QObject owner;
  test::LoopbackServer server;
  TempDir dir;
  ModelPlan plan;
};

TEST_F(DialogTest, DownloadShowsProgressThenInstallsAndCloses) {
  server.set_chunk_delay_ms(3);
  install_font_substitutions();
  apply_theme(nullptr);
  ModelDownloadDialog dialog(plan);
  dialog.show();
  EXPECT_TRUE(dialog.download_button()->isVisible());
  EXPECT_EQ(dialog.download_button()->text(), "Télécharger");
  EXPECT_EQ(dialog.later_button()->text(), "Plus tard");
  dialog.download_button()->click();
  EXPECT_TRUE(dialog.cancel_button()->isVisible());
  EXPECT_FALSE(dialog.later_button()->isVisible());

  // Mid-download: the bar moves and the text gives bytes, total and speed.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const QString t = dialog.progress_label()->text();
    return t.startsWith("Téléchargement du modèle de transcription (2/2) : ") && t.contains(" sur ") &&
           t.contains("Mo/s") && dialog.progress_bar()->value() > 100;
  }, 10000)) << dialog.progress_label()->text().toStdString();
  const QImage shot = dialog.grab().toImage();
  EXPECT_FALSE(shot.isNull());
  shot.save("model_download_dialog.png");

  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted && !dialog.isVisible(); }, 20000))
      << dialog.error_label()->text().toStdString();
  EXPECT_TRUE(missing_model_files(plan).empty());
}

TEST_F(DialogTest, FailureIsShownInRedAndTheDownloadCanBeRetried) {
  plan.whisper_url = server.url("/files/none.bin");
  ModelDownloadDialog dialog(plan);
  dialog.show();
  dialog.start_download();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.downloading(); }, 10000));
  EXPECT_TRUE(dialog.error_label()->isVisible());
  EXPECT_TRUE(dialog.error_label()->text().contains("erreur HTTP 404"));
  EXPECT_TRUE(dialog.download_button()->isVisible());
  EXPECT_TRUE(dialog.later_button()->isVisible());
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(missing_model_files(plan), std::vector<std::string>{WHISPER_MODEL_FILE});
}

TEST_F(DialogTest, CancelKeepsTheDialogOpenAndThePartialFile) {
  server.set_chunk_delay_ms(5);
  ModelDownloadDialog dialog(plan);
  dialog.show();
  dialog.start_download();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.progress_label()->text().contains("(2/2)"); }, 10000));
  dialog.reject();  // Esc during a download cancels it
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.downloading(); }, 10000));
  EXPECT_TRUE(dialog.progress_label()->text().startsWith("Téléchargement annulé."));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.error_label()->isVisible());
  EXPECT_TRUE(fs::exists(plan.dir / (std::string(WHISPER_SOURCE_FILE) + ".part")));
  EXPECT_FALSE(fs::exists(plan.dir / WHISPER_MODEL_FILE));
}

// Transcripts do go to the practice's service: the dialog may only promise what the
// download itself does (it sends nothing) and that the recordings stay here.
TEST_F(DialogTest, IntroductionPromisesOnlyWhatTheDownloadDoes) {
  ModelDownloadDialog dialog(plan);
  QString intro;
  for (auto* label : dialog.findChildren<QLabel*>())
    if (label->text().contains(QStringLiteral("télécharger maintenant"))) intro = label->text();
  ASSERT_FALSE(intro.isEmpty());
  EXPECT_TRUE(intro.contains(QStringLiteral("Le téléchargement n'envoie rien"))) << intro.toStdString();
  EXPECT_TRUE(intro.contains(QStringLiteral("Les enregistrements restent sur cet ordinateur.")))
      << intro.toStdString();
  EXPECT_FALSE(intro.contains(QStringLiteral("transcription ni"))) << intro.toStdString();
  EXPECT_FALSE(intro.contains(QStringLiteral("ne quitte cet ordinateur"))) << intro.toStdString();
}

TEST_F(DialogTest, StartupAsksOnlyWhenAFileIsMissingAndLaterMeansFalse) {
  bool asked = false;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<ModelDownloadDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    asked = true;
    d->later_button()->click();
  });
  EXPECT_FALSE(ensure_models_or_ask(nullptr, plan));
  EXPECT_TRUE(asked);

  fs::create_directories(plan.dir);
  test::write_file_bytes(plan.dir / WHISPER_MODEL_FILE, "x");
  test::write_file_bytes(plan.dir / VAD_MODEL_FILE, "x");
  EXPECT_TRUE(ensure_models_or_ask(nullptr, plan));  // no dialog: would block here otherwise
}

// Answers the folder dialog as a person does: the folder's path in its name field,
// then its accept button. Looks for the dialog from the event loop it runs in.
void choose_folder_when_asked(const QString& folder, int* asked) {
  QTimer::singleShot(20, [folder, asked] {
    auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!fd) {
      choose_folder_when_asked(folder, asked);
      return;
    }
    ++*asked;
    auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* box = fd->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_TRUE(edit && box);
    edit->setText(folder);
    QTest::mouseClick(box->button(QDialogButtonBox::Open), Qt::LeftButton);
  });
}

struct ImportCase {
  const char* name;
  bool whisper_on_stick;
  bool whisper_damaged;
  const char* error;  // nullptr: installed
};

// "Importer…": the files come from a folder with the download's checks; a missing or
// damaged file is named in red, the dialog stays open, and the folder is never changed.
TEST_F(DialogTest, ImportTakesTheFilesFromAChosenFolderWithTheSameChecks) {
  const std::vector<ImportCase> cases = {
      {"both files", true, false, nullptr},
      {"no Whisper file", false, false, "ggml-small.bin est absent du dossier"},
      {"damaged Whisper file", true, true, "La copie a été supprimée"},
  };
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir stick;
    std::string whisper = f16;
    if (c.whisper_damaged) whisper[whisper.size() / 2] ^= 0x5a;
    if (c.whisper_on_stick) test::write_file_bytes(stick.path() / WHISPER_SOURCE_FILE, whisper);
    test::write_file_bytes(stick.path() / VAD_MODEL_FILE, test::make_vad());
    TempDir models;
    ModelPlan local = plan;
    local.dir = models.path();

    ModelDownloadDialog dialog(local);
    dialog.show();
    ASSERT_TRUE(dialog.import_button()->isVisible());
    EXPECT_EQ(dialog.import_button()->text(), "Importer…");
    int asked = 0;
    choose_folder_when_asked(QString::fromStdString(stick.path().string()), &asked);
    QTest::mouseClick(dialog.import_button(), Qt::LeftButton);
    EXPECT_EQ(asked, 1);

    if (!c.error) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted && !dialog.isVisible(); }, 20000))
          << dialog.error_label()->text().toStdString();
      EXPECT_TRUE(missing_model_files(local).empty());
      EXPECT_EQ(server.requests(), 0);
    } else {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.downloading() && dialog.error_label()->isVisible(); }, 20000));
      EXPECT_TRUE(dialog.error_label()->text().contains(QString::fromUtf8(c.error)))
          << dialog.error_label()->text().toStdString();
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_TRUE(dialog.import_button()->isVisible());
      EXPECT_EQ(missing_model_files(local), std::vector<std::string>{WHISPER_MODEL_FILE});
      EXPECT_FALSE(fs::exists(models.path() / (std::string(WHISPER_SOURCE_FILE) + ".part")));
    }
    // The stick keeps exactly what it had.
    EXPECT_EQ(test::read_file_bytes(stick.path() / VAD_MODEL_FILE), test::make_vad());
    if (c.whisper_on_stick) {
      EXPECT_EQ(test::read_file_bytes(stick.path() / WHISPER_SOURCE_FILE), whisper);
    }
  }
}

}  // namespace
}  // namespace orvalis
