// The fixed corrections on decoded text: whole words, case and accents, overlaps,
// one pass (a correction never applies to its own output), and applied once: a
// text already corrected comes back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lexicon/corrections.h"

namespace orvalis {
namespace {

// Each pair is a heard form and its written form. Matching ignores case and accents, so the entry
// whose written form equals its heard form still puts the accent back on "menisque". "pivot" and
// "shift" chain: "pivot" is written as "pivot shift", and "shift" is itself a heard form.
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

// name is printed when a check fails, heard is the input, written is the text expected back, and
// replaced is the number of corrections expected to be counted.
struct Case {
  const char* name;
  const char* heard;
  const char* written;
  std::size_t replaced;
};

// Case carries over at a sentence start: "Lca rompu" becomes "Ligament croisé antérieur rompu". An
// all-capital "LCA" in mid-sentence does not, so its written form stays lower case. Where a
// written form already stands in the text, its heard words inside it are left alone. In "pivot
// shift", the "shift" is not turned into "ressaut". "oe" inside "oedème" is no match because it is
// not a whole word. With nothing to correct, the no-break space and double spaces come back byte
// for byte.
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
    {"written form already there is left as it is", "tiroir antérieur net", "tiroir antérieur net", 0},
    {"written form dictated around a heard one of another", "pivot shift", "pivot shift", 0},
    {"one output never feeds the next correction", "pivot et shift", "pivot shift et ressaut", 2},
    {"start of a sentence keeps its capital", "Tiroir net", "Tiroir antérieur net", 1},
    {"every place", "la chemin, la chemin", "Lachman, Lachman", 2},
    {"short pattern needs whole word", "oedème et oe", "oedème et œdème", 1},
    {"nothing to correct keeps the bytes", "Genou\u00a0droit  sec ", "Genou\u00a0droit  sec ", 0},
    {"empty text", "", "", 0},
};

// Each case is checked three ways: the text, the count, and that a second application gives back
// the same text.
TEST(Corrections, AppliedAsTheTableSays) {
  for (const Case& c : kCases) {
    const CorrectedText got = apply_corrections(c.heard, kCorrections);
    EXPECT_EQ(got.text, c.written) << c.name;
    EXPECT_EQ(got.replaced, c.replaced) << c.name;
    // "tiroir" becomes "tiroir antérieur", and that output starts with a heard form. The second
    // pass must see the written form already in place and leave it, or the text would grow on
    // every pass.
    EXPECT_EQ(apply_corrections(got.text, kCorrections).text, got.text) << c.name << " (applied twice)";
  }
}

// A doctor's corrections whose written forms hold the heard ones, as the test
// bench applies them again to a transcript the live windows already corrected.
const std::vector<Correction> kGrowing = {
    {"Lachman", "test de Lachman"},
    {"Tinel", "signe de Tinel"},
    {"LCA", "ligament croisé antérieur (LCA)"},
    {"genou", "genou droit"},
    {"menisque", "ménisque"},
    {"ménisque interne", "ménisque médial"},
    {"pivot", "pivot shift"},
    {"shift", "ressaut"},
};

// Every written form in kGrowing holds its own heard form. "Lachman positif" at the start of a
// text becomes "Test de Lachman positif": the sentence's capital moves to the written form's first
// letter. A capital on "Tinel" in mid-sentence is taken for a name and not a sentence start, so
// the result is "signe de Tinel". A newline starts a sentence just as a full stop does. In "le
// genou, le genou droit", only the first "genou" is counted and replaced.
const Case kOnceAndTwice[] = {
    {"inside the written form", "Lachman positif à droite.", "Test de Lachman positif à droite.", 1},
    {"already written", "Le test de Lachman est positif.", "Le test de Lachman est positif.", 0},
    {"already written, other case", "TEST DE LACHMAN négatif, test de lachman", "TEST DE LACHMAN négatif, test de lachman",
     0},
    {"already written, other accents", "tést de Lâchman", "tést de Lâchman", 0},
    {"already written, other white space", "test  de\tLachman", "test  de\tLachman", 0},
    {"one written, one heard", "test de Lachman, puis Lachman", "test de Lachman, puis test de Lachman", 1},
    {"a sentence starts with it", "Tinel positif. Signe de Tinel négatif.", "Signe de Tinel positif. Signe de Tinel négatif.",
     1},
    {"a name's capital elsewhere starts no sentence", "Genou droit : Tinel positif, puis Lachman.",
     "Genou droit : signe de Tinel positif, puis test de Lachman.", 2},
    {"a new line starts a sentence", "Genou droit\nLachman positif", "Genou droit\nTest de Lachman positif", 1},
    {"written form ending in a bracket", "rupture du LCA, LCA rompu", "rupture du ligament croisé antérieur (LCA), "
     "ligament croisé antérieur (LCA) rompu", 2},
    {"written form ending in a bracket, already written", "ligament croisé antérieur (LCA) rompu",
     "ligament croisé antérieur (LCA) rompu", 0},
    {"growing form, twice in a row", "le genou, le genou droit", "le genou droit, le genou droit", 1},
    {"accent restored", "lésion du menisque externe", "lésion du ménisque externe", 1},
    {"accent restored, then longest first", "ménisque interne et menisque", "ménisque médial et ménisque", 2},
    {"word boundaries", "Lachmann, relachman, Tinelli, LCAs", "Lachmann, relachman, Tinelli, LCAs", 0},
    {"one output never feeds another", "pivot puis shift", "pivot shift puis ressaut", 2},
    {"a written form holding another's heard form", "pivot shift", "pivot shift", 0},
};

// The third application is checked as well, so once, twice and three times all give the same text.
TEST(Corrections, AppliedTwiceGiveTheTextOfOnce) {
  for (const Case& c : kOnceAndTwice) {
    const CorrectedText once = apply_corrections(c.heard, kGrowing);
    EXPECT_EQ(once.text, c.written) << c.name;
    EXPECT_EQ(once.replaced, c.replaced) << c.name;
    const CorrectedText twice = apply_corrections(once.text, kGrowing);
    EXPECT_EQ(twice.text, once.text) << c.name;
    EXPECT_EQ(apply_corrections(twice.text, kGrowing).text, once.text) << c.name;
  }
}

TEST(Corrections, AWrittenFormThatContainsTheHeardOneIsAppliedOnce) {
  // "genou" → "genou droit": applied once even though the output holds "genou" again.
  const std::vector<Correction> growing = {{"genou", "genou droit"}};
  EXPECT_EQ(apply_corrections("le genou, le genou", growing).text, "le genou droit, le genou droit");
  EXPECT_EQ(apply_corrections("le genou droit, le genou droit", growing).text, "le genou droit, le genou droit");
  // Two corrections that undo each other do not swap back and forth within one
  // pass; applied again, they swap back (the one case that is not applied once).
  const std::vector<Correction> swap = {{"gauche", "droit"}, {"droit", "gauche"}};
  EXPECT_EQ(apply_corrections("droit puis gauche", swap).text, "gauche puis droit");
  EXPECT_EQ(apply_corrections("gauche puis droit", swap).text, "droit puis gauche");
}

// "rotule" and "Rotule" are equal once case is ignored, and they have the same length. The first
// entry in the list wins, so the result is "patella".
TEST(Corrections, EqualLengthsFollowTheListOrder) {
  const std::vector<Correction> both = {{"rotule", "patella"}, {"Rotule", "rotula"}};
  EXPECT_EQ(apply_corrections("rotule", both).text, "patella");
}

// An empty list returns the text as it is. A heard form of only white space matches nothing and
// counts zero.
TEST(Corrections, NoCorrectionOrBlankHeardChangesNothing) {
  EXPECT_EQ(apply_corrections("la chemin", {}).text, "la chemin");
  EXPECT_EQ(apply_corrections("la chemin", {{"  ", "X"}}).replaced, 0u);
}

}  // namespace
}  // namespace orvalis
