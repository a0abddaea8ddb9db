// The doctor's lexicon in the transcriptions, on a scripted recogniser: the lexicon
// in force reaches the recogniser as the prompt's source, its corrections change
// every kept segment (live window, tail, whole file), the prompt said back over
// next to no speech is left out and named in the journal with its text, and a
// list the doctor dictates is kept.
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
// The prompt the engine gave the decode: the lexicon's terms within its budget.
const PromptTerms kPrompt = std::make_shared<const std::vector<std::string>>(kLexicon->terms);

// A segment as the engine delivers it: the decode's prompt and the seconds of
// speech the voice filter heard under it.
Segment heard(const char* text, double start, double end, double speech_seconds, PromptTerms prompt = kPrompt) {
  Segment s{text, start, end, 0.1f};
  s.prompt_terms = std::move(prompt);
  s.speech_seconds = speech_seconds;
  return s;
}

// Before the speech, over a breath, the model says its prompt back; then a
// sentence with the terms, a segment with nothing but one heard badly, a credit.
const std::vector<Segment> kWindow = {
    heard(" Lachman, ménisque interne, tiroir antérieur, LCA.", 0.0, 1.0, 0.2),
    heard(" Le test de la chemin est positif, LCA rompu, tiroir antérieur.", 1.0, 3.0, 2.0),
    heard(" La chemin.", 3.0, 4.0, 0.6),
    heard(" Merci d'avoir regardé cette vidéo !", 4.0, 5.0, 0.8),
};

const std::string kRecitedLine =
    "Segment écarté, pris pour le lexique récité par le modèle (presque pas de parole entendue) : « Lachman, "
    "ménisque interne, tiroir antérieur, LCA. ». S'il a été dicté, ajoutez-le à la transcription dans « 🧪  Mode "
    "Test » et renvoyez-la.";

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
  EXPECT_EQ(got.dropped_recited, std::vector<std::string>{"Lachman, ménisque interne, tiroir antérieur, LCA."});
  EXPECT_EQ(got.dropped_credits, 1u);
  EXPECT_EQ(model->last_options().lexicon, kLexicon);
  EXPECT_EQ(dropped_lines(got), (std::vector<std::string>{"1 segment écarté : formule de sous-titrage", kRecitedLine}));
}

TEST_F(LexiconInTranscripts, AWholeFileIsCorrectedInItsTextAndItsProgress) {
  set_lexicon(kLexicon);
  const auto wav = dir.path() / "f.wav";
  test::write_wav_pcm16(wav, 16000, std::vector<int16_t>(5 * 16000, 0));
  std::vector<std::string> so_far;
  const SpeechText got = transcribe_full_wav(wav, [&](int, const std::string& text) { so_far.push_back(text); });
  EXPECT_EQ(got.text, "Le test de Lachman est positif, LCA rompu, tiroir antérieur. Lachman.");
  EXPECT_EQ(got.dropped_recited.size(), 1u);
  EXPECT_EQ(model->last_options().lexicon, kLexicon);
  ASSERT_EQ(so_far.size(), 4u);
  EXPECT_EQ(so_far[1], "Le test de Lachman est positif, LCA rompu, tiroir antérieur.");
}

TEST_F(LexiconInTranscripts, WithoutALexiconTheTextIsAsHeard) {
  model = std::make_shared<ScriptedModel>(std::vector<Segment>{
      heard(" Lachman, ménisque interne, tiroir antérieur, LCA.", 0.0, 1.0, 0.2, nullptr),
      heard(" Le test de la chemin est positif.", 1.0, 3.0, 2.0, nullptr)});
  set_speech_model_factory([m = model] { return m; });
  const SpeechText got = transcribe_chunk(std::vector<float>(SAMPLE_RATE * 5, 0.0f));
  EXPECT_EQ(got.text, "Lachman, ménisque interne, tiroir antérieur, LCA. Le test de la chemin est positif.");
  EXPECT_TRUE(got.dropped_recited.empty());
  EXPECT_EQ(model->last_options().lexicon, nullptr);
  EXPECT_TRUE(dropped_lines(SpeechText("x")).empty());
}

TEST_F(LexiconInTranscripts, ANewLexiconSteersTheNextCallAndLogoutEndsIt) {
  set_lexicon(kLexicon);
  transcribe_chunk(std::vector<float>(SAMPLE_RATE, 0.0f));
  const auto edited = std::make_shared<const Lexicon>(Lexicon{{"Latarjet"}, {{"la chemin", "Lachmann"}}});
  set_lexicon(edited);
  EXPECT_EQ(transcribe_chunk(std::vector<float>(SAMPLE_RATE, 0.0f)).text,
            "Le test de Lachmann est positif, LCA rompu, tiroir antérieur. Lachmann.");
  EXPECT_EQ(model->last_options().lexicon, edited);
  set_lexicon(nullptr);
  transcribe_chunk(std::vector<float>(SAMPLE_RATE, 0.0f));
  EXPECT_EQ(model->last_options().lexicon, nullptr);
}

// The dictated lists that the old guard took for a recitation of the seed list,
// as a live window of a doctor with the seed list of "hanche_genou" gives them:
// each kept, whether the segment carries the engine's evidence or none at all.
TEST_F(LexiconInTranscripts, DictatedListsOfTheSeedListsTermsAreKept) {
  const std::vector<std::string> seed = seed_terms("hanche_genou");
  set_lexicon(std::make_shared<const Lexicon>(Lexicon{seed, {}}));
  const auto whole_seed = std::make_shared<const std::vector<std::string>>(seed);
  const char* dictated[] = {" Antalgiques, anti-inflammatoires, kinésithérapie.", " IRM, scanner, infiltration.",
                            " Attelle, décharge, rééducation.", " Kinésithérapie, rééducation, attelle."};
  const std::string expected = "Antalgiques, anti-inflammatoires, kinésithérapie. IRM, scanner, infiltration. "
                               "Attelle, décharge, rééducation. Kinésithérapie, rééducation, attelle.";
  std::vector<Segment> bare, with_evidence;
  for (std::size_t i = 0; i < std::size(dictated); ++i) {
    const double at = 3.0 * static_cast<double>(i);
    bare.push_back(Segment{dictated[i], at, at + 3.0, 0.1f});
    with_evidence.push_back(heard(dictated[i], at, at + 3.0, 2.4, whole_seed));
  }
  for (const auto& script : {bare, with_evidence}) {
    model = std::make_shared<ScriptedModel>(script);
    set_speech_model_factory([m = model] { return m; });
    const SpeechText got = transcribe_chunk(std::vector<float>(SAMPLE_RATE * 5, 0.0f));
    EXPECT_EQ(got.text, expected);
    EXPECT_TRUE(dropped_lines(got).empty());
  }
}

TEST(DroppedLines, AddUpOverARecordingEachRecitalWithItsText) {
  SpeechText total;
  SpeechText window("a", 2);
  window.dropped_recited = {"Lachman, LCA, tiroir antérieur."};
  total.count_dropped(window);
  window.dropped_recited = {"LCA, tiroir antérieur, Lachman"};
  total.count_dropped(window);
  const std::vector<std::string> lines = dropped_lines(total);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "4 segments écartés : formule de sous-titrage");
  EXPECT_EQ(lines[1], dropped_recited_line("Lachman, LCA, tiroir antérieur."));
  EXPECT_EQ(lines[2], dropped_recited_line("LCA, tiroir antérieur, Lachman"));
  EXPECT_NE(lines[1].find("« Lachman, LCA, tiroir antérieur. »"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace orvalis
