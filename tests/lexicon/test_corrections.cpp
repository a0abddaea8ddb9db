// The fixed corrections on decoded text: whole words, case and accents, overlaps,
// one pass (a correction never applies to its own output).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lexicon/corrections.h"

namespace orvalis {
namespace {

const std::vector<Correction> kCorrections = {
    {"la chemin", "Lachman"},
    {"ménisque interne", "ménisque médial"},
    {"ménisque", "ménisque"},
    {"LCA", "ligament croisé antérieur"},
    {"tiroir", "tiroir antérieur"},
    {"pivot", "pivot shift"},
    {"shift", "ressaut"},
    {"oe", "œdème"},
};

struct Case {
  const char* name;
  const char* heard;
  const char* written;
  std::size_t replaced;
};

const Case kCases[] = {
    {"plain", "test de la chemin positif", "test de Lachman positif", 1},
    {"start of sentence takes no lower case", "La chemin est positif.", "Lachman est positif.", 1},
    {"case ignored", "LA CHEMIN négatif", "Lachman négatif", 1},
    {"accents ignored", "là chémin négatif", "Lachman négatif", 1},
    {"any white space between words", "la  \tchemin", "Lachman", 1},
    {"punctuation around", "(la chemin), puis", "(Lachman), puis", 1},
    {"not inside a word", "lala chemin, la cheminée, la chemins", "lala chemin, la cheminée, la chemins", 0},
    {"after an apostrophe", "qu'oe persiste", "qu'œdème persiste", 1},
    {"capitals of an abbreviation are no sentence start", "rupture du LCA droit",
     "rupture du ligament croisé antérieur droit", 1},
    {"capitalised abbreviation starts a sentence", "Lca rompu", "Ligament croisé antérieur rompu", 1},
    {"longest match wins", "lésion du ménisque interne", "lésion du ménisque médial", 1},
    {"shorter one where the longer does not match", "lésion du menisque externe", "lésion du ménisque externe",
     1},
    {"own output never corrected again", "tiroir", "tiroir antérieur", 1},
    {"one output never feeds the next correction", "pivot et shift", "pivot shift et ressaut", 2},
    {"start of a sentence keeps its capital", "Tiroir net", "Tiroir antérieur net", 1},
    {"every place", "la chemin, la chemin", "Lachman, Lachman", 2},
    {"short pattern needs whole word", "oedème et oe", "oedème et œdème", 1},
    {"nothing to correct keeps the bytes", "Genou\u00a0droit  sec ", "Genou\u00a0droit  sec ", 0},
    {"empty text", "", "", 0},
};

TEST(Corrections, AppliedAsTheTableSays) {
  for (const Case& c : kCases) {
    const CorrectedText got = apply_corrections(c.heard, kCorrections);
    EXPECT_EQ(got.text, c.written) << c.name;
    EXPECT_EQ(got.replaced, c.replaced) << c.name;
  }
}

TEST(Corrections, AWrittenFormThatContainsTheHeardOneIsAppliedOnce) {
  // "genou" → "genou droit": applied once even though the output holds "genou" again.
  const std::vector<Correction> growing = {{"genou", "genou droit"}};
  EXPECT_EQ(apply_corrections("le genou, le genou", growing).text, "le genou droit, le genou droit");
  // Two corrections that undo each other do not swap back and forth.
  const std::vector<Correction> swap = {{"gauche", "droit"}, {"droit", "gauche"}};
  EXPECT_EQ(apply_corrections("droit puis gauche", swap).text, "gauche puis droit");
}

TEST(Corrections, EqualLengthsFollowTheListOrder) {
  const std::vector<Correction> both = {{"rotule", "patella"}, {"Rotule", "rotula"}};
  EXPECT_EQ(apply_corrections("rotule", both).text, "patella");
}

TEST(Corrections, NoCorrectionOrBlankHeardChangesNothing) {
  EXPECT_EQ(apply_corrections("la chemin", {}).text, "la chemin");
  EXPECT_EQ(apply_corrections("la chemin", {{"  ", "X"}}).replaced, 0u);
}

}  // namespace
}  // namespace orvalis
