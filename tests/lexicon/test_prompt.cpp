// The lexicon as the decoder's prompt: its text, its budget, and the recited list
// left out of the transcript while real sentences with the terms are kept.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/lexicon/prompt.h"

namespace orvalis {
namespace {

const std::vector<std::string> kTerms = {"Lachman", "ménisque interne", "tiroir antérieur", "LCA",
                                         "ostéotomie tibiale", "Kellgren-Lawrence"};

struct RecitedCase {
  const char* segment;
  bool recited;
};

const RecitedCase kRecited[] = {
    // The prompt said back, whole or in part, in any case or accents.
    {"Lachman, ménisque interne, tiroir antérieur", true},
    {" Lachman, ménisque interne, tiroir antérieur, LCA, ostéotomie tibiale, Kellgren-Lawrence.", true},
    {"lachman, MENISQUE INTERNE, lca", true},
    {"LCA, Lachman, LCA…", true},
    {"Kellgren-Lawrence,  ostéotomie   tibiale , tiroir antérieur,", true},
    // Fewer than three terms is speech.
    {"Lachman, LCA.", false},
    {"Lachman", false},
    // Sentences that use the terms are kept.
    {"Lachman positif, ménisque interne douloureux, tiroir antérieur net.", false},
    {"Test de Lachman, ménisque interne, tiroir antérieur", false},
    {"Le Lachman est positif, le LCA est rompu, ostéotomie tibiale à discuter.", false},
    {"Lachman ménisque interne tiroir antérieur", false},  // not separated as the prompt is
    {"Lachman; LCA; tiroir antérieur", false},
    {"Lachman, , LCA, tiroir antérieur", false},
    {"", false},
    {"...", false},
};

TEST(RecitedLexicon, ListsOfTermsAreRecitalsAndSentencesAreSpeech) {
  for (const RecitedCase& c : kRecited) {
    EXPECT_EQ(is_recited_lexicon(c.segment, kTerms), c.recited) << c.segment;
  }
}

TEST(RecitedLexicon, ALexiconTooShortToReciteRecognisesNothing) {
  EXPECT_FALSE(is_recited_lexicon("Lachman, LCA, Lachman", {"Lachman", "LCA"}));
  EXPECT_FALSE(is_recited_lexicon("a, b, c", {}));
}

TEST(RecitedLexicon, JournalLineCountsTheSegments) {
  EXPECT_EQ(dropped_recited_line(1), "1 segment écarté : lexique récité");
  EXPECT_EQ(dropped_recited_line(3), "3 segments écartés : lexique récité");
}

TEST(Prompt, TermsJoinedAsTheRecitalCheckSplitsThem) {
  EXPECT_EQ(prompt_text({}), "");
  EXPECT_EQ(prompt_text({"Lachman"}), "Lachman");
  const std::string all = prompt_text(kTerms);
  EXPECT_EQ(all, "Lachman, ménisque interne, tiroir antérieur, LCA, ostéotomie tibiale, Kellgren-Lawrence");
  EXPECT_TRUE(is_recited_lexicon(all, kTerms));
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
