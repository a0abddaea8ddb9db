// The doctor's lexicon in the transcriptions, on a scripted recogniser: the lexicon
// in force reaches the recogniser as the prompt's source, its corrections change
// every kept segment (live window, tail, whole file), and a recited list is left
// out and counted with its own journal line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scripted_model.h"
#include "support/test_support.h"
#include "core/speech/whole_file.h"
#include "wav_fixtures.h"

namespace orvalis {
namespace {

using test::ScriptedModel;

const auto kLexicon = std::make_shared<const Lexicon>(
    Lexicon{{"Lachman", "ménisque interne", "tiroir antérieur", "LCA"}, {{"la chemin", "Lachman"}}});

// Silence before the speech, where a model recites its prompt; then a sentence
// with the terms, a segment with nothing but one heard badly, a credit.
const std::vector<Segment> kWindow = {
    {" Lachman, ménisque interne, tiroir antérieur, LCA.", 0.0, 1.0, 0.2f},
    {" Le test de la chemin est positif, LCA rompu, tiroir antérieur.", 1.0, 3.0, 0.1f},
    {" La chemin.", 3.0, 4.0, 0.1f},
    {" Merci d'avoir regardé cette vidéo !", 4.0, 5.0, 0.1f},
};

class LexiconInTranscripts : public ::testing::Test {
 protected:
  void SetUp() override {
    model = std::make_shared<ScriptedModel>(kWindow);
    set_speech_model_factory([m = model] { return m; });
  }
  void TearDown() override {
    set_lexicon(nullptr);
    set_speech_model_factory({});
  }
  std::shared_ptr<ScriptedModel> model;
  test::TempDir dir;
};

TEST_F(LexiconInTranscripts, ALiveWindowIsCorrectedAndLeavesTheRecitalOut) {
  set_lexicon(kLexicon);
  const SpeechText got = transcribe_chunk(std::vector<float>(SAMPLE_RATE * 5, 0.0f));
  EXPECT_EQ(got.text, "Le test de Lachman est positif, LCA rompu, tiroir antérieur. Lachman.");
  EXPECT_EQ(got.dropped_recited, 1u);
  EXPECT_EQ(got.dropped_credits, 1u);
  EXPECT_EQ(model->last_options().lexicon, kLexicon);
  EXPECT_EQ(dropped_lines(got), (std::vector<std::string>{"1 segment écarté : formule de sous-titrage",
                                                          "1 segment écarté : lexique récité"}));
}

TEST_F(LexiconInTranscripts, AWholeFileIsCorrectedInItsTextAndItsProgress) {
  set_lexicon(kLexicon);
  const auto wav = dir.path() / "f.wav";
  test::write_wav_pcm16(wav, 16000, std::vector<int16_t>(5 * 16000, 0));
  std::vector<std::string> so_far;
  const SpeechText got = transcribe_full_wav(wav, [&](int, const std::string& text) { so_far.push_back(text); });
  EXPECT_EQ(got.text, "Le test de Lachman est positif, LCA rompu, tiroir antérieur. Lachman.");
  EXPECT_EQ(got.dropped_recited, 1u);
  EXPECT_EQ(model->last_options().lexicon, kLexicon);
  ASSERT_EQ(so_far.size(), 4u);
  EXPECT_EQ(so_far[1], "Le test de Lachman est positif, LCA rompu, tiroir antérieur.");
}

TEST_F(LexiconInTranscripts, WithoutALexiconTheTextIsAsHeard) {
  const SpeechText got = transcribe_chunk(std::vector<float>(SAMPLE_RATE * 5, 0.0f));
  EXPECT_EQ(got.text,
            "Lachman, ménisque interne, tiroir antérieur, LCA. Le test de la chemin est positif, LCA rompu, "
            "tiroir antérieur. La chemin.");
  EXPECT_EQ(got.dropped_recited, 0u);
  EXPECT_EQ(model->last_options().lexicon, nullptr);
  EXPECT_TRUE(dropped_lines(SpeechText("x")).empty());
}

TEST_F(LexiconInTranscripts, ANewLexiconSteersTheNextCallAndLogoutEndsIt) {
  set_lexicon(kLexicon);
  transcribe_chunk(std::vector<float>(SAMPLE_RATE, 0.0f));
  const auto edited = std::make_shared<const Lexicon>(Lexicon{{"Latarjet"}, {{"la chemin", "Lachmann"}}});
  set_lexicon(edited);
  EXPECT_EQ(transcribe_chunk(std::vector<float>(SAMPLE_RATE, 0.0f)).text,
            "Lachman, ménisque interne, tiroir antérieur, LCA. Le test de Lachmann est positif, LCA rompu, "
            "tiroir antérieur. Lachmann.");
  EXPECT_EQ(model->last_options().lexicon, edited);
  set_lexicon(nullptr);
  transcribe_chunk(std::vector<float>(SAMPLE_RATE, 0.0f));
  EXPECT_EQ(model->last_options().lexicon, nullptr);
}

TEST(DroppedLines, CountsAddUpOverARecording) {
  SpeechText total;
  SpeechText window("a", 2);
  window.dropped_recited = 1;
  total.count_dropped(window);
  total.count_dropped(window);
  EXPECT_EQ(dropped_lines(total), (std::vector<std::string>{"4 segments écartés : formule de sous-titrage",
                                                            "2 segments écartés : lexique récité"}));
}

}  // namespace
}  // namespace orvalis
