// The lexicon as the decoder's prompt: its text, its budget, and the prompt said
// back left out of the transcript while everything dictated is kept, lists of
// terms included.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <QString>
#include <memory>

#include "core/lexicon/lexicon.h"
#include "core/lexicon/prompt.h"

namespace orvalis {
namespace {

const std::vector<std::string> kTerms = {"Lachman", "ménisque interne", "tiroir antérieur", "LCA",
                                         "ostéotomie tibiale", "Kellgren-Lawrence"};

struct RepeatCase {
  const char* segment;
  bool repeats;
};

// The text alone: the prompt's terms in its order, whole or cut, against
// everything else.
const RepeatCase kRepeats[] = {
    // The prompt said back, whole or in part, in any case or accents.
    {"Lachman, ménisque interne, tiroir antérieur", true},
    {" Lachman, ménisque interne, tiroir antérieur, LCA, ostéotomie tibiale, Kellgren-Lawrence.", true},
    {"lachman, MENISQUE INTERNE, tiroir anterieur", true},
    {"tiroir antérieur, LCA, ostéotomie tibiale…", true},
    {"LCA,  ostéotomie   tibiale , Kellgren-Lawrence,", true},
    // Cut in the middle of a term, at either end.
    {"Lachman, ménisque interne, tiroir antérieur, LCA, ostéotomie", true},
    {"interne, tiroir antérieur, LCA, ostéotomie tibiale", true},
    // Fewer than three whole terms is speech.
    {"Lachman, ménisque interne.", false},
    {"interne, tiroir antérieur, LCA", false},
    {"Lachman", false},
    // Not in the prompt's order, or not one run of it.
    {"LCA, Lachman, tiroir antérieur", false},
    {"Lachman, tiroir antérieur, LCA", false},
    {"Kellgren-Lawrence, ostéotomie tibiale, LCA", false},
    {"Lachman, ménisque interne, Lachman, ménisque interne", false},
    // A word cut elsewhere than between words, or a term that is not the prompt's.
    {"Lachman, ménisque interne, tiroir antér", false},
    {"Lachman, ménisque, tiroir antérieur", false},
    {"Lachman, ménisque interne, tiroir antérieur, PTG", false},
    // Sentences that use the terms are kept.
    {"Lachman positif, ménisque interne douloureux, tiroir antérieur net.", false},
    {"Test de Lachman, ménisque interne, tiroir antérieur", false},
    {"Lachman ménisque interne tiroir antérieur", false},  // not separated as the prompt is
    {"Lachman; ménisque interne; tiroir antérieur", false},
    {"Lachman, , ménisque interne, tiroir antérieur", false},
    {"", false},
    {"...", false},
};

TEST(PromptSaidBack, OnlyTheTermsOfThePromptInItsOrderRepeatIt) {
  for (const RepeatCase& c : kRepeats) EXPECT_EQ(repeats_prompt(c.segment, kTerms), c.repeats) << c.segment;
  EXPECT_FALSE(repeats_prompt("Lachman, LCA, Lachman", {"Lachman", "LCA"})) << "a prompt too short to recite";
  EXPECT_FALSE(repeats_prompt("a, b, c", {}));
}

// The seed list every doctor of the specialty starts from, and the prompts a decode
// is given from it: a live window takes the first terms within its budget (32
// tokens; counted here one token per word and comma, as strict as the model's
// tokeniser is about French), a whole file as many as the decoder takes (here:
// all of them, the strictest case for dictation).
const std::vector<std::string> kSeed = seed_terms("hanche_genou");

std::size_t word_tokens(const std::string& text) {
  std::size_t n = 0;
  std::istringstream words(text);
  for (std::string w; words >> w;) n += 1 + (w.back() == ',');
  return n;
}

PromptTerms live_prompt() {
  return std::make_shared<const std::vector<std::string>>(terms_within_budget(kSeed, 32, word_tokens));
}
PromptTerms file_prompt() { return std::make_shared<const std::vector<std::string>>(kSeed); }

double letters(const std::string& text) {
  double n = 0;
  for (const QChar c : QString::fromStdString(text)) n += c.isLetterOrNumber();
  return n;
}

struct Dictated {
  const char* text;
  double seconds;  // of speech under it, as the voice filter hears it said
};

// Real dictation: treatment lists, examination findings, imaging plans, the
// seed list's order and others. Every one is kept, whatever the prompt.
const Dictated kDictation[] = {
    // Treatment lists.
    {"Antalgiques, anti-inflammatoires, kinésithérapie.", 3.4},
    {"Attelle, décharge, rééducation.", 2.4},
    {"Kinésithérapie, rééducation, attelle.", 2.6},  // the seed list's order
    {"Anticoagulation, thromboprophylaxie, antalgiques, anti-inflammatoires.", 4.6},  // the seed list's order
    {"Appui partiel, attelle, rééducation, antalgiques.", 3.2},
    {"Infiltration, viscosupplémentation, acide hyaluronique.", 3.8},  // the seed list's order
    {"Prothèse totale de genou, prothèse totale de hanche, prothèse unicompartimentale.", 4.9},
    // Examination findings.
    {"Lachman, tiroir antérieur, tiroir postérieur.", 2.7},  // the live prompt's own first terms
    {"Lachman, tiroir antérieur, ressaut rotatoire, pivot shift.", 3.5},
    {"Épanchement, laxité, flexum.", 2.1},
    {"Laxité, flexum, recurvatum, valgus, varus.", 2.9},  // the seed list's order
    {"Choc rotulien, syndrome rotulien, flexum.", 2.6},
    {"McMurray, Thessaly, Trendelenburg.", 2.3},  // the seed list's order
    // Imaging plans.
    {"IRM, scanner, infiltration.", 2.2},
    {"IRM, arthroscanner, scanner.", 2.3},  // the seed list's order
    {"Arthroscanner, IRM, EVA.", 2.0},
    // Sentences with the terms among other words.
    {"Lachman positif, tiroir antérieur net, pas de ressaut rotatoire.", 3.9},
};

// Real recitations: the prompt's own text, whole and cut, over a cough, a door, a
// breath (what the voice filter let through under it).
struct Recited {
  std::string text;
  double seconds;
  bool whole_file;  // written by a whole file's decode (else a live window's)
};

std::vector<Recited> recitations() {
  const PromptTerms live = live_prompt();
  const std::vector<std::string>& t = *live;
  const auto run = [&](std::size_t from, std::size_t n) {
    return prompt_text({t.begin() + static_cast<std::ptrdiff_t>(from), t.begin() + static_cast<std::ptrdiff_t>(from + n)});
  };
  return {
      {prompt_text(t), 0.0, false},              // the whole live prompt, over nothing heard
      {" " + prompt_text(t) + ".", 0.6, false},  // the way the model writes it
      {run(0, 3), 0.3, false},                   // cut after three terms
      {run(0, 5) + ",", 0.8, false},
      {run(2, 4), 0.4, false},                   // the middle of it: a segment of a longer recitation
      {run(0, 3) + ", ressaut", 0.5, false},     // cut inside a term
      {"postérieur, " + run(3, 3), 0.2, false},  // from inside a term
      {prompt_text(kSeed), 3.0, true},           // a whole file's prompt
      {prompt_text({kSeed.begin() + 60, kSeed.begin() + 70}), 1.5, true},
  };
}

TEST(PromptSaidBack, ThePromptSaidBackOverLittleSpeechIsLeftOut) {
  for (const Recited& r : recitations()) {
    EXPECT_TRUE(is_prompt_said_back(r.text, r.whole_file ? file_prompt() : live_prompt(), r.seconds)) << r.text;
  }
}

// Without the evidence of both, a segment is speech: a recitation under as much
// speech as saying it takes, one of a decode that had no prompt or other terms, one
// the voice filter did not measure.
TEST(PromptSaidBack, WithoutEvidenceOfBothTheSegmentIsKept) {
  const PromptTerms live = live_prompt();
  const std::string text = prompt_text({live->begin(), live->begin() + 4});
  const double takes = letters(text) / MAX_SPOKEN_CHARS_PER_SECOND;  // said as fast as anyone speaks
  EXPECT_TRUE(is_prompt_said_back(text, live, takes * 0.9));
  EXPECT_FALSE(is_prompt_said_back(text, live, takes * 1.1)) << "speech enough to have said it";
  EXPECT_FALSE(is_prompt_said_back(text, live, -1.0)) << "no voice filter";
  EXPECT_FALSE(is_prompt_said_back(text, nullptr, 0.0)) << "no prompt";
  const auto others = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
      "Latarjet", "Bankart", "Hill-Sachs", "Constant"});
  EXPECT_FALSE(is_prompt_said_back(text, others, 0.0)) << "another lexicon's prompt";
  // The dictation of the issue, even over no speech at all: not in the prompt's order.
  for (const char* dictated : {"Antalgiques, anti-inflammatoires, kinésithérapie.", "IRM, scanner, infiltration.",
                               "Attelle, décharge, rééducation."}) {
    EXPECT_FALSE(is_prompt_said_back(dictated, file_prompt(), 0.0)) << dictated;
  }
}

TEST(PromptSaidBack, TheJournalLineNamesTheTextAndSaysWhatToDo) {
  EXPECT_EQ(dropped_recited_line(" Lachman, tiroir antérieur, tiroir postérieur. "),
            "Segment écarté, pris pour le lexique récité par le modèle (presque pas de parole entendue) : "
            "« Lachman, tiroir antérieur, tiroir postérieur. ». S'il a été dicté, ajoutez-le à la transcription "
            "dans « 🧪  Mode Test » et renvoyez-la.");
}

TEST(Prompt, TermsJoinedAsTheRecitalCheckSplitsThem) {
  EXPECT_EQ(prompt_text({}), "");
  EXPECT_EQ(prompt_text({"Lachman"}), "Lachman");
  const std::string all = prompt_text(kTerms);
  EXPECT_EQ(all, "Lachman, ménisque interne, tiroir antérieur, LCA, ostéotomie tibiale, Kellgren-Lawrence");
  EXPECT_TRUE(repeats_prompt(all, kTerms));
}

// A tokeniser as strict as a real one about what it is given: one token per word,
// one per comma; every text it counted is kept.
struct WordTokens {
  std::vector<std::string> seen;
  std::size_t operator()(const std::string& text) {
    seen.push_back(text);
    std::size_t n = 0;
    std::istringstream words(text);
    for (std::string w; words >> w;) n += 1 + (w.back() == ',');
    return n;
  }
};

struct BudgetCase {
  std::size_t budget;
  std::vector<std::string> kept;
};

TEST(Prompt, BudgetKeepsTheMostRecentTermsInTheirOrder) {
  // Tokens of the runs from the first term: 1, 4, 7, 9, 12, 14.
  const BudgetCase cases[] = {
      {100, kTerms},
      {14, kTerms},
      {13, {kTerms.begin(), kTerms.begin() + 5}},
      {9, {kTerms.begin(), kTerms.begin() + 4}},
      {8, {kTerms.begin(), kTerms.begin() + 3}},
      {4, {kTerms.begin(), kTerms.begin() + 2}},
      {1, {kTerms.front()}},
      {0, {}},
  };
  for (const BudgetCase& c : cases) {
    WordTokens count;
    const auto kept = terms_within_budget(kTerms, c.budget, std::ref(count));
    EXPECT_EQ(kept, c.kept) << "budget " << c.budget;
    EXPECT_LE(count(prompt_text(kept)), c.budget) << "budget " << c.budget;
    // Found by halves: a few countings, not one per term.
    EXPECT_LE(count.seen.size(), 5u) << "budget " << c.budget;
  }
}

TEST(Prompt, AFirstTermLongerThanTheBudgetLeavesNoPrompt) {
  WordTokens count;
  EXPECT_TRUE(terms_within_budget({"ostéotomie tibiale de valgisation", "LCA"}, 2, std::ref(count)).empty());
  EXPECT_TRUE(terms_within_budget({}, 10, std::ref(count)).empty());
}

}  // namespace
}  // namespace orvalis
