// Whole-file transcription rules (filtering, join, progress), on a scripted recogniser.
#include <gtest/gtest.h>

#include <utility>

#include "scripted_model.h"
#include "support/test_support.h"
#include "core/speech/whole_file.h"
#include "wav_fixtures.h"

namespace orvalis {
namespace {

using test::ScriptedModel;
using Report = std::pair<int, std::string>;

// `install` also counts factory calls in `creations`, so a test can tell whether a recogniser was
// ever built. The lambda captures `this`, which holds because the factory is reset in TearDown.
class WholeFile : public ::testing::Test {
 protected:
  void TearDown() override { set_speech_model_factory({}); }

  std::shared_ptr<ScriptedModel> install(std::vector<Segment> script) {
    auto model = std::make_shared<ScriptedModel>(std::move(script));
    set_speech_model_factory([this, model] {
      ++creations;
      return model;
    });
    return model;
  }
  // A silent 16 kHz mono file of `seconds`.
  std::filesystem::path silent_wav(double seconds) {
    // Every call writes the same f.wav, so a second call in one test replaces the first file.
    const auto p = dir.path() / "f.wav";
    test::write_wav_pcm16(p, 16000, std::vector<int16_t>(static_cast<std::size_t>(seconds * 16000), 0));
    return p;
  }
  // Collects each (percentage, text so far) report in order and stores the final text through
  // `text`.
  std::vector<Report> run(const std::filesystem::path& p, std::string* text) {
    std::vector<Report> reports;
    *text = transcribe_full_wav(p, [&](int pct, const std::string& so_far) { reports.emplace_back(pct, so_far); }).text;
    return reports;
  }

  test::TempDir dir;
  int creations = 0;
};

// The percentage comes from a segment's end over the duration: 30/120 gives 25. 119.9/120 gives
// 99, not 100, and the end at 120 s still gives 99.
TEST_F(WholeFile, ProgressOfA120SecondFile) {
  install({{" Le patient", 0.0, 30.0, 0.1f},
           {" se plaint", 30.0, 119.9, 0.2f},
           {" du genou.", 119.9, 120.0, 0.3f}});
  std::string text;
  const auto reports = run(silent_wav(120), &text);
  EXPECT_EQ(reports, (std::vector<Report>{{25, "Le patient"},
                                          {99, "Le patient se plaint"},
                                          {99, "Le patient se plaint du genou."}}));
  EXPECT_EQ(text, "Le patient se plaint du genou.");
}

// The threshold is inclusive: 0.5499 is kept and 0.55 is rejected. The blank segment is dropped
// and " deux " is trimmed. Each of the four segments still reports 2/10, 4/10, 6/10 and 8/10 of
// the duration.
TEST_F(WholeFile, RejectedSegmentsStillReportProgressWithTheTextUnchanged) {
  install({{" un", 0.0, 2.0, 0.5499f},
           {" bruit", 2.0, 4.0, 0.55f},
           {"   ", 4.0, 6.0, 0.1f},
           {" deux ", 6.0, 8.0, 0.0f}});
  std::string text;
  const auto reports = run(silent_wav(10), &text);
  EXPECT_EQ(reports, (std::vector<Report>{{20, "un"}, {40, "un"}, {60, "un"}, {80, "un deux"}}));
  EXPECT_EQ(text, "un deux") << "no doubled, leading or trailing spaces";
}

TEST_F(WholeFile, WithoutCallbackTheResultIsTheSame) {
  install({{" un", 0.0, 2.0, 0.1f}, {"", 2.0, 3.0, 0.1f}, {" deux", 3.0, 4.0, 0.1f}});
  EXPECT_EQ(transcribe_full_wav(silent_wav(5)).text, "un deux");
}

// Three seconds at 16 kHz must reach the recogniser as 48000 samples, read back from the scripted
// model.
TEST_F(WholeFile, PassesTheWholeFileOptionsAndTheConvertedSamples) {
  auto model = install({});
  EXPECT_EQ(transcribe_full_wav(silent_wav(3)).text, "");
  const auto o = model->last_options();
  EXPECT_EQ(o.language, "fr");
  EXPECT_EQ(o.beam_size, 3);
  EXPECT_TRUE(o.vad);
  EXPECT_TRUE(o.condition_on_previous_text);
  EXPECT_FLOAT_EQ(o.no_speech_threshold, 0.55f);
  EXPECT_FALSE(o.trim_audio_ctx) << "whole files keep the full encoder context";
  EXPECT_TRUE(o.background) << "a whole file never holds up the live windows";
  EXPECT_EQ(model->last_sample_count(), 48000u);
}

// A zero-length file produces no progress reports, yet the script's text is still returned.
TEST_F(WholeFile, EmptyFileReportsNoProgress) {
  install({{" fantôme", 0.0, 1.0, 0.1f}});
  std::string text;
  const auto reports = run(silent_wav(0), &text);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(text, "fantôme");
}

// A four-byte "RIFF" must fail while being read, before the factory is called or the model run.
TEST_F(WholeFile, UnreadableFileFailsBeforeLoadingAndReportsNothing) {
  auto model = install({{" x", 0.0, 1.0, 0.1f}});
  const auto p = dir.path() / "pas_un_wav.wav";
  test::write_file_bytes(p, "RIFF");
  std::string text;
  EXPECT_THROW(run(p, &text), std::runtime_error);
  EXPECT_EQ(creations, 0);
  EXPECT_EQ(model->calls(), 0);
}

// An exception thrown by the factory must reach the caller with its message unchanged.
TEST_F(WholeFile, RecogniserCreationFailureReachesTheCaller) {
  set_speech_model_factory([]() -> std::shared_ptr<SpeechModel> {
    throw std::runtime_error("Modèle de reconnaissance vocale introuvable");
  });
  try {
    transcribe_full_wav(silent_wav(1));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Modèle de reconnaissance vocale introuvable");
  }
}

}  // namespace
}  // namespace orvalis
