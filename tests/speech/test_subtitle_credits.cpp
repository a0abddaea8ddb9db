// Subtitle credits: the matcher, and their removal from live windows and whole
// files on a scripted recogniser.
#include <gtest/gtest.h>

#include "scripted_model.h"
#include "support/test_support.h"
#include "core/speech/subtitle_credit_list.h"
#include "core/speech/subtitle_credits.h"
#include "core/speech/whole_file.h"
#include "wav_fixtures.h"

namespace orvalis {
namespace {

using test::ScriptedModel;

// One row of the matcher table: `name` becomes the test's suffix and its printed label, `text` is
// passed whole to is_subtitle_credit, and `credit` is the verdict expected for it.
struct CreditCase {
  const char* name;
  const char* text;
  bool credit;
};
// GoogleTest calls this to print a parameter, so a failing row is shown by its short name and not
// as the struct's raw bytes.
void PrintTo(const CreditCase& c, std::ostream* os) { *os << c.name; }

class CreditMatch : public ::testing::TestWithParam<CreditCase> {};

// The table shows that only a text that is a credit as a whole counts: a credit followed or
// preceded by a clinical sentence is expected false, and the streamed text makes a failing row
// readable.
TEST_P(CreditMatch, WholeTextOnly) {
  EXPECT_EQ(is_subtitle_credit(GetParam().text), GetParam().credit) << GetParam().text;
}

// The name generator turns each `name` into the test suffix, so names must stay unique and made of
// letters and digits only. Read the rows in groups. The short tail in APersonsCredit is accepted.
// The long tail in LongAfterTheCredit and a lone "Merci." or "Radio-Canada" are rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, CreditMatch,
    ::testing::Values(
        // As reported.
        CreditCase{"Amara", "Sous-titres réalisés par la communauté d'Amara.org", true},
        CreditCase{"RadioCanada", "Sous-titrage Société Radio-Canada", true},
        CreditCase{"ST501", "Sous-titrage ST' 501", true},
        CreditCase{"EndOfVideo", "Merci d'avoir regardé cette vidéo", true},
        CreditCase{"Subscribe", "Abonnez-vous", true},
        // Case, accents, punctuation and spacing.
        CreditCase{"UpperCaseNoAccents", "SOUS-TITRES REALISES PAR LA COMMUNAUTE D'AMARA.ORG", true},
        CreditCase{"PunctuationAndSpaces", "  « Merci d’avoir regardé cette vidéo ! »  ", true},
        CreditCase{"NoHyphenNoApostrophe", "sous titrage societe radio canada.", true},
        CreditCase{"ExclamationAndEllipsis", "Abonnez-vous !…", true},
        CreditCase{"EmojiAround", "❤️ Abonnez-vous ! ❤️", true},
        // Small variations.
        CreditCase{"MisheardWord", "Sous-titres réalisés para la communauté d'Amara.org", true},
        CreditCase{"OneLetterOff", "Sous-titre réalisé par la communauté d'Amara.org", true},
        CreditCase{"AnotherAgency", "Sous-titrage FR 2021", true},
        CreditCase{"APersonsCredit", "Sous-titres réalisés par Jean-Pierre Martin", true},
        CreditCase{"ThePlainVideoWord", "Merci d'avoir regardé la vidéo.", true},
        // Near misses: real speech, kept.
        CreditCase{"ThanksAlone", "Merci.", false},
        CreditCase{"ThanksForTheXRay", "Merci d'avoir regardé la radio.", false},
        CreditCase{"ThanksGoodbye", "Merci, au revoir.", false},
        CreditCase{"SubscribeToAJournal", "Abonnez-vous à la revue de chirurgie orthopédique.", false},
        CreditCase{"LongAfterTheCredit", "Sous-titres réalisés par le service de radiologie du CHU de Nantes", false},
        CreditCase{"RadioAlone", "Radio-Canada", false},
        CreditCase{"Empty", "", false},
        CreditCase{"Punctuation", " … ", false},
        // A credit among real speech: kept.
        CreditCase{"CreditThenSpeech",
                   "Sous-titres réalisés par la communauté d'Amara.org. Le genou droit est gonflé.", false},
        CreditCase{"SpeechThenCredit", "Le patient va mieux. Merci d'avoir regardé cette vidéo", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every listed phrase must be matched by the matcher itself, so a list entry the folding or
// matching would miss fails here. Its `reported_at` note must be longer than 10 characters.
TEST(CreditList, EveryEntryMatchesItselfAndSaysWhereItWasReported) {
  for (const SubtitleCredit& c : SUBTITLE_CREDITS) {
    EXPECT_TRUE(is_subtitle_credit(c.phrase)) << c.phrase;
    EXPECT_GT(std::string(c.reported_at).size(), 10u) << c.phrase;
  }
}

// Folding lowercases, removes accents, expands the œ ligature to "oe", and turns dashes,
// apostrophes, dots and other punctuation into single spaces with the ends trimmed. Non-Latin
// letters such as Greek pass through unchanged, and an empty input stays empty.
TEST(CreditFold, CaseAccentsLigaturesAndPunctuation) {
  EXPECT_EQ(fold_for_matching("  Œdème du COUDE — À GAUCHE ; ça ira…"), "oedeme du coude a gauche ca ira");
  EXPECT_EQ(fold_for_matching("d'Amara.org"), "d amara org");
  EXPECT_EQ(fold_for_matching("ST'501"), "st 501");
  EXPECT_EQ(fold_for_matching("αβ γ"), "αβ γ");
  // The literal is split after \xFF so that "b" is not read as a further hex digit of the escape.
  // The lone 0xFF byte, not valid UTF-8, becomes a separating space.
  EXPECT_EQ(fold_for_matching(std::string("a\xFF" "b")), "a b");  // a malformed byte separates
  EXPECT_EQ(fold_for_matching(""), "");
}

// The count sets the grammar: 1 gives the singular "segment écarté", and 2 and any larger count
// such as 11 give the plural.
TEST(CreditJournal, SingularAndPlural) {
  EXPECT_EQ(dropped_credits_line(1), "1 segment écarté : formule de sous-titrage");
  EXPECT_EQ(dropped_credits_line(2), "2 segments écartés : formule de sous-titrage");
  EXPECT_EQ(dropped_credits_line(11), "11 segments écartés : formule de sous-titrage");
}

// `install` wraps a script in one ScriptedModel. TearDown resets the factory to an empty function
// so the next test cannot pick up this model.
class CreditsInTranscripts : public ::testing::Test {
 protected:
  void TearDown() override { set_speech_model_factory({}); }
  void install(std::vector<Segment> script) {
    auto model = std::make_shared<ScriptedModel>(std::move(script));
    // The lambda holds the shared_ptr by value, so every creation returns the same scripted model
    // for as long as the factory is installed.
    set_speech_model_factory([model] { return model; });
  }
  test::TempDir dir;
};

const std::vector<Segment> kConsultationWithCredits = {
    {" Sous-titres réalisés par la communauté d'Amara.org", 0.0, 1.0, 0.2f},
    {" Le genou droit est gonflé.", 1.0, 2.0, 0.1f},
    {" Merci d'avoir regardé cette vidéo !", 2.0, 3.0, 0.3f},
    {" Merci.", 3.0, 4.0, 0.1f},
    {" Abonnez-vous", 4.0, 5.0, 0.7f},  // above the no-speech threshold: not a credit dropped
};

// The five seconds of silence only give the window its length; the script alone decides the text.
// Two credits are counted, and the leading spaces of the kept segments do not appear at the ends.
TEST_F(CreditsInTranscripts, ALiveWindowLeavesThemOutAndCountsThem) {
  install(kConsultationWithCredits);
  const SpeechText got = transcribe_chunk(std::vector<float>(SAMPLE_RATE * 5, 0.0f));
  EXPECT_EQ(got.text, "Le genou droit est gonflé. Merci.");
  EXPECT_EQ(got.dropped_credits, 2u);
}

// The percentage argument is ignored here; only the text so far is recorded, one report per
// scripted segment.
TEST_F(CreditsInTranscripts, AWholeFileLeavesThemOutOfTheTextAndTheProgress) {
  install(kConsultationWithCredits);
  const auto wav = dir.path() / "f.wav";
  test::write_wav_pcm16(wav, 16000, std::vector<int16_t>(5 * 16000, 0));
  std::vector<std::string> so_far;
  const SpeechText got = transcribe_full_wav(wav, [&](int, const std::string& text) { so_far.push_back(text); });
  EXPECT_EQ(got.text, "Le genou droit est gonflé. Merci.");
  EXPECT_EQ(got.dropped_credits, 2u);
  // Traced segment by segment: the credit gives "", the knee sentence adds itself, the second
  // credit leaves the text unchanged, "Merci." is appended, and the no-speech segment again leaves
  // it unchanged.
  EXPECT_EQ(so_far, (std::vector<std::string>{"", "Le genou droit est gonflé.", "Le genou droit est gonflé.",
                                               "Le genou droit est gonflé. Merci.",
                                               "Le genou droit est gonflé. Merci."}));
}

// The double space in the expected text matches " Douleur", " " and " Merci." joined as they are
// with only the ends trimmed. Whole files instead expect no doubled spaces. With no credit in the
// script, the count is 0.
TEST_F(CreditsInTranscripts, WithoutCreditsNothingIsCounted) {
  install({{" Douleur", 0.0, 1.0, 0.1f}, {" ", 1.0, 2.0, 0.1f}, {" Merci.", 2.0, 3.0, 0.1f}});
  const SpeechText live = transcribe_chunk(std::vector<float>(SAMPLE_RATE, 0.0f));
  EXPECT_EQ(live.text, "Douleur  Merci.");
  EXPECT_EQ(live.dropped_credits, 0u);
}

}  // namespace
}  // namespace orvalis
