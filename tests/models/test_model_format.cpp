// The model file checks and the 8-bit conversion: the converted file is what the
// engine's own quantiser writes, the engine loads it, and damaged or foreign files
// are refused with a French reason.
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/model_fixtures.h"
#include "support/test_support.h"
#include "core/models/model_errors.h"
#include "core/models/model_format.h"
#include "whisper.h"

namespace orvalis {
namespace {

using test::error_of;
using test::read_file_bytes;
using test::TempDir;
using test::write_file_bytes;
namespace fs = std::filesystem;

class FormatTest : public ::testing::Test {
 protected:
  // Each test starts from a fresh 16-bit fixture file and its 8-bit conversion by the program's
  // own quantiser, with no progress callback.
  void SetUp() override {
    write_file_bytes(f16, test::make_whisper_f16(test::TINY_SHAPE));
    quantize_whisper_q8_0(system_file_io(), f16, q8, {});
  }
  TempDir dir;
  // Both paths are built from dir, which is declared first so that it is constructed before these
  // initialisers use it.
  fs::path f16 = dir.path() / "f16.bin";
  fs::path q8 = dir.path() / "q8.bin";
};

TEST_F(FormatTest, ConversionMatchesTheEngineQuantiserByteForByte) {
#ifndef ORVALIS_WHISPER_QUANTIZE
  GTEST_SKIP() << "whisper-quantize not built (system whisper)";
#else
  // This runs only when the build provides the engine's quantiser tool; the tool's console output
  // is discarded, and only its exit status and the file it writes count.
  const fs::path ref = dir.path() / "ref.bin";
  const std::string cmd = std::string("\"") + ORVALIS_WHISPER_QUANTIZE + "\" \"" + f16.string() + "\" \"" +
                          ref.string() + "\" q8_0 > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_file_bytes(q8), read_file_bytes(ref));
#endif
}

TEST_F(FormatTest, ConvertedFilePassesTheCheckAndLoadsInTheEngine) {
  // Each file passes only with its own weight type, and the 8-bit file must also come out smaller
  // than its 16-bit source.
  EXPECT_NO_THROW(verify_whisper_file(f16, test::TINY_SHAPE, WeightType::f16));
  EXPECT_NO_THROW(verify_whisper_file(q8, test::TINY_SHAPE, WeightType::q8_0));
  EXPECT_LT(fs::file_size(q8), fs::file_size(f16));
  // The engine's logging is silenced and the GPU is turned off, so the load runs on the CPU
  // without console noise.
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  auto params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(q8.string().c_str(), params);
  ASSERT_NE(ctx, nullptr);
  whisper_free(ctx);
}

TEST_F(FormatTest, DamagedOrForeignWhisperFilesAreRefused) {
  const std::string good = read_file_bytes(q8);
  struct Case {
    const char* what;
    std::string bytes;
    std::string fragment;
  };
  std::string bad_magic = good;
  bad_magic[0] = 'X';
  std::string other_vocab = good;
  // According to the expected message, the check then reports n_vocab 65 instead of the 64 it
  // expects.
  other_vocab[4] = 65;  // n_vocab
  std::string extra = good + "x";
  // A missing byte, one byte too many and an empty file all get the same reason, so the size has
  // to be exactly right.
  const Case cases[] = {
      {"magic", bad_magic, "signature ggml absente"},
      {"shape", other_vocab, "n_vocab = 65 au lieu de 64"},
      {"truncated", good.substr(0, good.size() - 1), "fichier incomplet"},
      {"trailing byte", extra, "fichier incomplet"},
      {"empty", "", "fichier incomplet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = dir.path() / "case.bin";
    write_file_bytes(p, c.bytes);
    const std::string msg = error_of([&] { verify_whisper_file(p, test::TINY_SHAPE, WeightType::q8_0); });
    // rfind at position 0 tests for a prefix: every refusal opens with the file's name and the
    // same French sentence before its reason.
    EXPECT_EQ(msg.rfind("Le fichier case.bin n'est pas le modèle de reconnaissance vocale attendu : ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.fragment), std::string::npos) << msg;
  }
  // The 16-bit file is not the 8-bit one, and the other way round.
  EXPECT_NE(error_of([&] { verify_whisper_file(f16, test::TINY_SHAPE, WeightType::q8_0); }).find("type de poids"),
            std::string::npos);
  EXPECT_NE(error_of([&] { verify_whisper_file(q8, test::TINY_SHAPE, WeightType::f16); }).find("type de poids"),
            std::string::npos);
}

TEST_F(FormatTest, SmallHeaderWithoutItsTensorsIsRefused) {
  // The engine itself would load such a file as an "empty model"; the check must not.
  std::string bytes;
  auto put = [&](auto v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); };
  // The header carries the full small shape but no tensor data, only a few fields and one byte, so
  // the check must name something missing.
  put(GGML_FILE_MAGIC_NUMBER);
  put(WHISPER_SMALL_SHAPE);
  put(std::int32_t{2007});
  put(std::int32_t{80});
  put(std::int32_t{1});
  for (int i = 0; i < 80; ++i) put(0.0f);
  put(std::int32_t{1});
  put(std::uint32_t{1});
  bytes += "a";
  const fs::path p = dir.path() / "ggml-small-q8_0.bin";
  write_file_bytes(p, bytes);
  const std::string msg = error_of([&] { verify_whisper_file(p, WHISPER_SMALL_SHAPE, WeightType::q8_0); });
  EXPECT_NE(msg.find("manquant"), std::string::npos) << msg;
  // The expected tensor count for the small shape is 7 + 180 + 4 + 288 = 479 entries.
  EXPECT_EQ(whisper_tensor_layout(WHISPER_SMALL_SHAPE).size(), 7u + 15 * 12 + 4 + 24 * 12);
}

TEST_F(FormatTest, ConversionStopsOnCancelAndOnFullDiskWithoutOutput) {
  const fs::path out = dir.path() / "out.bin";
  // The callback keeps going while fewer than 70,000 bytes are done. Its first false answer must
  // stop the conversion with DownloadCancelled and leave no output file.
  EXPECT_THROW(quantize_whisper_q8_0(system_file_io(), f16, out, [](std::uint64_t done, std::uint64_t) { return done < 70'000; }),
               DownloadCancelled);
  EXPECT_FALSE(fs::exists(out));
  std::string msg;
  {
    // This simulated disk refuses writes past 10,000 bytes, and the enclosing block destroys it
    // before the checks run.
    test::DiskFullAfter full(10'000);
    msg = error_of([&] { quantize_whisper_q8_0(full, f16, out, {}); });
  }
  EXPECT_EQ(msg.rfind("Espace disque insuffisant", 0), 0u) << msg;
  EXPECT_FALSE(fs::exists(out));
}

TEST(VadFormat, AcceptsTheSileroLayoutAndRefusesOthers) {
  TempDir dir;
  const fs::path p = dir.path() / "vad.bin";
  const std::string good = test::make_vad();
  write_file_bytes(p, good);
  // Passing one byte more than the real size is refused with a size message. The later calls pass
  // 0 and expect other reasons.
  EXPECT_NO_THROW(verify_vad_file(p, good.size()));
  EXPECT_NE(error_of([&] { verify_vad_file(p, good.size() + 1); }).find("taille"), std::string::npos);
  std::string other_version = good;
  // Changing this byte makes the check report version 6.1.0 instead of 6.2.0.
  other_version[4 + 4 + 10 + 4] = 1;  // minor version 1
  write_file_bytes(p, other_version);
  EXPECT_NE(error_of([&] { verify_vad_file(p, 0); }).find("version 6.1.0 au lieu de 6.2.0"), std::string::npos);
  write_file_bytes(p, good.substr(0, good.size() - 4));
  EXPECT_NE(error_of([&] { verify_vad_file(p, 0); }).find("fichier incomplet"), std::string::npos);
  // A whisper file given to the voice-activity check is refused as the wrong kind of model, not as
  // a damaged file.
  write_file_bytes(p, test::make_whisper_f16(test::TINY_SHAPE));
  EXPECT_NE(error_of([&] { verify_vad_file(p, 0); }).find("n'est pas le modèle de détection de la parole attendu"),
            std::string::npos);
}

TEST(VadFormat, AcceptsTheRealSileroFile) {
  // The file is looked up first through the environment variable and then in the build-time
  // folder; without a copy the test is skipped rather than failed.
  const char* shared = std::getenv("ORVALIS_SHARED_MODELS");
  fs::path p = shared ? fs::path(shared) / "ggml-silero-v6.2.0.bin" : fs::path();
#ifdef ORVALIS_SHARED_MODELS_DIR
  if (p.empty()) p = fs::path(ORVALIS_SHARED_MODELS_DIR) / "ggml-silero-v6.2.0.bin";
#endif
  if (p.empty() || !fs::exists(p)) GTEST_SKIP() << "no offline copy of the Silero model";
  EXPECT_NO_THROW(verify_vad_file(p, 885098));
}

TEST(Sha1, MatchesKnownDigests) {
  TempDir dir;
  const fs::path p = dir.path() / "x";
  write_file_bytes(p, "abc");
  // The empty file checks that a zero-length read still gives a digest.
  EXPECT_EQ(file_sha1(p), "a9993e364706816aba3e25717850c26c9cd0d89d");
  write_file_bytes(p, "");
  EXPECT_EQ(file_sha1(p), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
}  // namespace orvalis
