// The recogniser of the guide's pictures, through the program's own short-chunk and
// whole-file transcription: live windows tell the consultation sentence by sentence
// and in order, a whole file tells it all with its progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/speech/recogniser.h"
#include "core/speech/whole_file.h"
#include "support/test_support.h"
#include "testing/replayed_consultation.h"
#include "wav_fixtures.h"

namespace orvalis {
namespace {

using testing::example_consultation;
using testing::ReplayedConsultation;

class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    set_speech_model_factory([] { return std::make_shared<ReplayedConsultation>(); });
  }
  void TearDown() override { set_speech_model_factory({}); }
  test::TempDir dir;
};

TEST_F(Replay, LiveWindowsTellTheSentencesInOrderThenNothing) {
  const std::vector<float> window(5 * SAMPLE_RATE, 0.0f);
  EXPECT_EQ(transcribe_chunk(std::vector<float>(MIN_CHUNK_SAMPLES - 1, 0.0f)).text, "")
      << "a chunk too short to decode uses no sentence";
  for (const std::string& sentence : example_consultation()) EXPECT_EQ(transcribe_chunk(window).text, sentence);
  EXPECT_EQ(transcribe_chunk(window).text, "") << "once all is said";
  EXPECT_EQ(transcribe_chunk(std::vector<float>(MIN_CHUNK_SAMPLES, 0.0f)).text, "") << "the tail";
}

TEST_F(Replay, AWholeFileTellsTheWholeConsultationWithItsProgress) {
  const auto wav = dir.path() / "consultation.wav";
  test::write_wav_pcm16(wav, SAMPLE_RATE, std::vector<int16_t>(60 * SAMPLE_RATE, 0));
  transcribe_chunk(std::vector<float>(5 * SAMPLE_RATE, 0.0f));  // a live window first changes nothing
  std::vector<int> percents;
  const SpeechText text = transcribe_full_wav(wav, [&](int pct, const std::string&) { percents.push_back(pct); });
  EXPECT_EQ(text.text, testing::example_consultation_text());
  ASSERT_EQ(percents.size(), example_consultation().size());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_LT(percents.front(), 20);
  EXPECT_EQ(percents.back(), 99);
}

// The letter tells the consultation that was dictated, not another one.
TEST(ReplayedLetter, TellsTheFactsOfTheDictation) {
  const std::string& letter = testing::example_consultation_letter();
  EXPECT_EQ(letter.rfind("Cher confrère,", 0), 0u);
  for (const char* fact : {"Lefèvre", "genou droit", "trois mois", "McMurray", "IRM", "trois semaines"}) {
    SCOPED_TRACE(fact);
    EXPECT_NE(testing::example_consultation_text().find(fact), std::string::npos);
    EXPECT_NE(letter.find(fact), std::string::npos);
  }
}

}  // namespace
}  // namespace orvalis
