// Installing the models from a loopback server: nothing takes a final name before it
// is verified, cancelling or failing leaves no model (only what can be resumed).
#include <gtest/gtest.h>

#include <QByteArray>  // qputenv, qunsetenv: the C runtime's own environment on Windows

#include <stop_token>

#include <cstdlib>
#include <optional>
#include <set>

#include "testing/model_fixtures.h"
#include "support/test_support.h"
#include "core/models/model_errors.h"
#include "core/models/model_install.h"

namespace orvalis {
namespace {

using test::read_file_bytes;
using test::TempDir;
namespace fs = std::filesystem;

// The directory's entry names come back as a set, so comparisons ignore listing order and show any
// stray part or temporary file.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables are cleared so that the loopback downloads do not depend on the machine's
    // proxy settings.
    for (const char* v : {"http_proxy", "all_proxy", "ALL_PROXY"}) qunsetenv(v);
    // The plan's checksums and VAD size are computed from the same bytes the server serves, so a
    // normal run passes every check.
    server.serve("small.bin", f16);
    server.serve("vad.bin", vad);
    plan.dir = dir.path() / "models";
    plan.whisper_url = server.url("/files/small.bin");
    plan.whisper_sha1 = file_sha1_of(f16);
    plan.whisper_shape = test::TINY_SHAPE;
    plan.conversion_reserve = 0;
    plan.vad_url = server.url("/files/vad.bin");
    plan.vad_size = vad.size();
    plan.vad_sha256 = file_sha256_of(vad);
    // With a zero retry delay, a failing download is not held up by waits between attempts.
    plan.retry_delay = std::chrono::milliseconds(0);
  }

  // The bytes are written to a throwaway folder because file_sha1 and file_sha256 take a path.
  static std::string file_sha1_of(const std::string& bytes) {
    TempDir d;
    test::write_file_bytes(d.path() / "x", bytes);
    return file_sha1(d.path() / "x");
  }
  static std::string file_sha256_of(const std::string& bytes) {
    TempDir d;
    test::write_file_bytes(d.path() / "x", bytes);
    return file_sha256(d.path() / "x");
  }

  // The outcome of one install becomes a single string: "cancelled", the error's message, or "no
  // error".
  std::string install_error(const std::function<void(const InstallProgress&)>& progress = {}) {
    try {
      install_models(plan, progress, cancel.get_token());
    } catch (const DownloadCancelled&) {
      return "cancelled";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no error";
  }

  const std::string f16 = test::make_whisper_f16(test::TINY_SHAPE, 3);
  const std::string vad = test::make_vad();
  test::LoopbackServer server;
  TempDir dir;
  ModelPlan plan;
  std::stop_source cancel;
};

TEST_F(InstallTest, InstallsBothModelsUnderTheirFinalNamesOnly) {
  // Before anything is installed, both files are reported missing, with the voice-activity file
  // first.
  EXPECT_EQ(missing_model_files(plan), (std::vector<std::string>{VAD_MODEL_FILE, WHISPER_MODEL_FILE}));
  std::vector<InstallProgress> seen;
  EXPECT_EQ(install_error([&](const InstallProgress& p) { seen.push_back(p); }), "no error");
  EXPECT_EQ(names_in(plan.dir), (std::set<std::string>{VAD_MODEL_FILE, WHISPER_MODEL_FILE}));
  EXPECT_TRUE(missing_model_files(plan).empty());
  EXPECT_EQ(read_file_bytes(plan.dir / VAD_MODEL_FILE), vad);
  EXPECT_NO_THROW(verify_whisper_file(plan.dir / WHISPER_MODEL_FILE, test::TINY_SHAPE, WeightType::q8_0));

  // Steps in order for the whisper file: download, verify, convert; file 2 of 2.
  std::vector<InstallProgress::Step> steps;
  for (const auto& p : seen) {
    // Only reports for the whisper file count. A step is recorded only when it differs from the
    // one before, so many download reports collapse into one entry.
    if (p.file_index == 2 && p.file_count == 2 && (steps.empty() || steps.back() != p.step)) steps.push_back(p.step);
  }
  EXPECT_EQ(steps, (std::vector<InstallProgress::Step>{InstallProgress::Step::download, InstallProgress::Step::verify,
                                                        InstallProgress::Step::convert}));
  // A second run has nothing to do.
  const int before = server.requests();
  EXPECT_EQ(install_error(), "no error");
  // An unchanged request count shows that the second run fetched nothing.
  EXPECT_EQ(server.requests(), before);
}

TEST_F(InstallTest, ChecksumMismatchLeavesNoModel) {
  plan.whisper_sha1 = "0000000000000000000000000000000000000000";
  const std::string msg = install_error();
  EXPECT_EQ(msg, "Le fichier téléchargé est altéré (somme de contrôle SHA-1 incorrecte). Le fichier a été supprimé : "
                 "relancez le téléchargement.");
  // The voice-activity file, installed first, stays; the altered whisper download does not take
  // any final name.
  EXPECT_EQ(names_in(plan.dir), std::set<std::string>{VAD_MODEL_FILE});
}

TEST_F(InstallTest, WrongVadFileIsDeleted) {
  server.serve("vad.bin", test::random_bytes(vad.size()));
  const std::string msg = install_error();
  EXPECT_NE(msg.find("n'est pas le modèle de détection de la parole attendu"), std::string::npos) << msg;
  // Random bytes of the right size fail the format check, and the run ends with an empty
  // directory: no whisper file remains either.
  EXPECT_TRUE(names_in(plan.dir).empty());
}

// Another voice-activity file of the same layout and size (other weights): only its
// checksum tells it apart, and it never takes the final name.
TEST_F(InstallTest, VadFileWithTheRightFormButOtherBytesIsDeleted) {
  const std::string other = test::make_vad(2);
  // The size matches but the bytes differ, so only the SHA-256 comparison can refuse this file.
  ASSERT_EQ(other.size(), vad.size());
  ASSERT_NE(other, vad);
  server.serve("vad.bin", other);
  const std::string msg = install_error();
  EXPECT_EQ(msg, "Le fichier téléchargé est altéré (somme de contrôle SHA-256 incorrecte). Le fichier a été supprimé : "
                 "relancez le téléchargement.");
  EXPECT_TRUE(names_in(plan.dir).empty());
}

TEST_F(InstallTest, DownloadsAreCappedAtTheirKnownSizes) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::set<std::string> left;
  } cases[] = {
      {"voice-activity file longer than its size and margin",
       [&] { server.serve("vad.bin", vad + std::string(VAD_DOWNLOAD_MARGIN + 1, 'x')); }, {}},
      {"Whisper file longer than its cap",
       [&] {
         // The cases share one fixture, so this case first restores the valid voice-activity file
         // that the previous case replaced.
         server.serve("vad.bin", vad);
         // The cap is one byte below the 16-bit file's size, so the download overruns it and only
         // the voice-activity file stays.
         plan.whisper_max_bytes = f16.size() - 1;
       },
       {VAD_MODEL_FILE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::string msg = install_error();
    EXPECT_NE(msg.find("plus que la taille attendue du fichier"), std::string::npos) << msg;
    EXPECT_EQ(names_in(plan.dir), c.left);
  }
}

TEST_F(InstallTest, CancelLeavesOnlyThePartialDownload) {
  // Serving a larger fixture in delayed chunks lets the stop, requested once file 2 has passed
  // 200,000 bytes, land while its download is still running.
  const std::string big = test::make_whisper_f16({512, 8, 256, 2, 2, 8, 256, 2, 2, 80}, 5);  // a few MB
  server.serve("small.bin", big);
  server.set_chunk_delay_ms(2);
  const std::string msg = install_error([&](const InstallProgress& p) {
    if (p.file_index == 2 && p.transfer.done > 200'000) cancel.request_stop();
  });
  EXPECT_EQ(msg, "cancelled");
  // The part, with the validator its resume will send.
  EXPECT_EQ(names_in(plan.dir), (std::set<std::string>{VAD_MODEL_FILE, std::string(WHISPER_SOURCE_FILE) + ".part",
                                                       std::string(WHISPER_SOURCE_FILE) + ".part.validateur"}));
  const std::string part = read_file_bytes(plan.dir / (std::string(WHISPER_SOURCE_FILE) + ".part"));
  // The part is a true prefix of the served file and shorter than it, so a resume can continue
  // from its end.
  EXPECT_EQ(part, big.substr(0, part.size()));
  EXPECT_LT(part.size(), big.size());
}

TEST_F(InstallTest, FullDiskDuringConversionKeepsTheVerifiedDownloadForNextTime) {
  // Enough room for both downloads, not for the converted file.
  test::DiskFullAfter full(vad.size() + f16.size() + 1000);
  // Every write of the install goes through this simulated disk, which fails once its budget is
  // used up.
  plan.io = &full;
  const std::string msg = install_error();
  EXPECT_EQ(msg.rfind("Espace disque insuffisant", 0), 0u) << msg;
  // The verified 16-bit download is kept under its source name, and no 8-bit model is left.
  EXPECT_EQ(names_in(plan.dir), (std::set<std::string>{VAD_MODEL_FILE, WHISPER_SOURCE_FILE}));

  // Space freed: the next run converts without downloading again.
  plan.io = &system_file_io();
  const int before = server.requests();
  EXPECT_EQ(install_error(), "no error");
  // No new request is made: the kept download is converted without being fetched again.
  EXPECT_EQ(server.requests(), before);
  EXPECT_EQ(names_in(plan.dir), (std::set<std::string>{VAD_MODEL_FILE, WHISPER_MODEL_FILE}));
}

TEST_F(InstallTest, DownloadErrorLeavesNoModel) {
  plan.whisper_url = server.url("/forbidden");
  const std::string msg = install_error();
  // The status code of the refusal must appear in the message, and the voice-activity file
  // installed before it stays.
  EXPECT_NE(msg.find("erreur HTTP 403"), std::string::npos) << msg;
  EXPECT_EQ(names_in(plan.dir), std::set<std::string>{VAD_MODEL_FILE});
}

TEST(ModelPlanDefaults, PublishedAddressesUnlessOverridden) {
  // Both override variables are cleared first so that the defaults are read.
  qunsetenv(WHISPER_URL_ENV);
  qunsetenv(VAD_URL_ENV);
  TempDir base;
  // This disk only serves to check that the plan keeps a pointer to the storage's own io.
  test::DiskFullAfter disk(0);
  ModelPlan p = model_plan_for(Storage(base.path(), disk));
  EXPECT_EQ(p.dir, base.path() / "models");
  EXPECT_EQ(p.io, &disk) << "the models are written through the storage's io";
  EXPECT_EQ(p.whisper_url, WHISPER_SOURCE_URL);
  EXPECT_EQ(p.vad_url, VAD_MODEL_URL);
  EXPECT_EQ(p.whisper_url.rfind("https://", 0), 0u);
  EXPECT_EQ(p.whisper_shape, WHISPER_SMALL_SHAPE);
  qputenv(WHISPER_URL_ENV, "http://127.0.0.1:1/a.bin");
  qputenv(VAD_URL_ENV, "http://127.0.0.1:1/b.bin");
  p = model_plan_for(Storage(base.path()));
  // The variables are cleared as soon as the plan is built, before any expectation, so later tests
  // see the defaults again.
  qunsetenv(WHISPER_URL_ENV);
  qunsetenv(VAD_URL_ENV);
  EXPECT_EQ(p.whisper_url, "http://127.0.0.1:1/a.bin");
  EXPECT_EQ(p.vad_url, "http://127.0.0.1:1/b.bin");
  EXPECT_EQ(p.whisper_sha1, WHISPER_SOURCE_SHA1);
  EXPECT_EQ(p.vad_sha256, "2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987");
  EXPECT_EQ(p.vad_size, VAD_MODEL_SIZE);
  EXPECT_EQ(p.whisper_max_bytes, WHISPER_SOURCE_MAX_BYTES);
}

TEST(ProgressText, SaysWhatHowMuchAndHowFast) {
  InstallProgress p;
  p.label = "modèle de transcription";
  p.file_index = 2;
  p.file_count = 2;
  // Sizes are shown in decimal megabytes with a comma: 123,400,000 bytes read as 123,4 Mo, and the
  // third field, 8,200,000, reads as 8,2 Mo/s.
  p.transfer = {123'400'000, 487'600'000, 8'200'000};
  EXPECT_EQ(describe_progress(p),
            "Téléchargement du modèle de transcription (2/2) : 123,4 Mo sur 487,6 Mo — 8,2 Mo/s");
  p.step = InstallProgress::Step::convert;
  p.transfer = {50, 200, 0};
  // The convert step shows a percentage instead: 50 of 200 gives 25 %.
  EXPECT_EQ(describe_progress(p), "Préparation du modèle de transcription pour cet ordinateur (8 bits)… 25 %");
}

}  // namespace
}  // namespace orvalis
