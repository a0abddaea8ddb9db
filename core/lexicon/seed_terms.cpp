// The lists a new lexicon starts from: words an orthopaedic surgeon dictates every
// day and that a general speech model tends to turn into common words.
#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <vector>

#include "core/lexicon/lexicon.h"

namespace orvalis {
namespace {

// Every orthopaedic specialty: signs and tests, procedures, implants, scores and
// abbreviations written as they are dictated.
constexpr std::string_view COMMON[] = {
    "Lachman", "tiroir antérieur", "tiroir postérieur", "ressaut rotatoire", "pivot shift",
    "McMurray", "Thessaly", "Trendelenburg", "Lasègue", "Tinel", "Phalen", "Finkelstein",
    "Neer", "Hawkins", "Jobe", "Patte", "Kellgren-Lawrence", "Ahlbäck", "Outerbridge",
    "arthroscopie", "méniscectomie", "suture méniscale", "ligamentoplastie", "ostéotomie",
    "ostéosynthèse", "arthrodèse", "arthroplastie", "ténodèse", "ténotomie", "synovectomie",
    "enclouage centromédullaire", "broche de Kirschner", "fixateur externe", "plaque verrouillée",
    "vis-plaque", "vis d'interférence", "ancre", "polyéthylène", "céramique", "ciment",
    "ligament croisé antérieur", "ligament croisé postérieur", "ligament latéral interne",
    "ligament latéral externe", "LCA", "LCP", "IRM", "arthroscanner", "scanner", "EVA",
    "ménisque interne", "ménisque externe", "chondropathie", "ostéonécrose", "algodystrophie",
    "tendinopathie", "bursite", "enthésopathie", "épanchement", "hémarthrose", "laxité",
    "flexum", "recurvatum", "valgus", "varus", "infiltration", "viscosupplémentation",
    "acide hyaluronique", "PRP", "kinésithérapie", "rééducation", "attelle", "orthèse",
    "décharge", "appui partiel", "anticoagulation", "thromboprophylaxie", "antalgiques",
    "anti-inflammatoires"};

// A specialty's key paired with its list. The string_views point at string literals, which live
// for the whole program.
struct SpecialtyTerms {
  std::string_view key;
  std::vector<std::string_view> terms;
};

// The table is built once, on the first call, and returned by reference after that. C++ makes that
// first initialisation happen only once, even when several threads call at the same time. The
// array's size, 5, is the number of specialties in the table.
const std::array<SpecialtyTerms, 5>& specialty_terms() {
  static const std::array<SpecialtyTerms, 5> lists{{
      {"hanche_genou",
       {"gonarthrose", "coxarthrose", "prothèse totale de genou", "prothèse totale de hanche",
        "prothèse unicompartimentale", "PTG", "PTH", "cupule double mobilité", "tige fémorale",
        "fémoro-patellaire", "fémoro-tibial", "syndrome rotulien", "choc rotulien",
        "ostéotomie tibiale de valgisation", "score IKS", "score de Lysholm", "Oxford"}},
      {"epaule",
       {"coiffe des rotateurs", "sus-épineux", "sous-épineux", "sous-scapulaire", "long biceps",
        "conflit sous-acromial", "acromioplastie", "capsulite rétractile", "Latarjet", "Bankart",
        "Hill-Sachs", "Constant", "prothèse inversée", "omarthrose", "acromio-claviculaire"}},
      {"main",
       {"canal carpien", "neurolyse du nerf médian", "doigt à ressaut", "Dupuytren",
        "aponévrotomie", "rhizarthrose", "trapézectomie", "scaphoïde", "Pouteau-Colles",
        "De Quervain", "Kanavel", "Froment", "Quick DASH", "syndrome de loge", "ténolyse"}},
      {"rachis",
       {"hernie discale", "lombosciatique", "cruralgie", "canal lombaire étroit",
        "spondylolisthésis", "laminectomie", "discectomie", "arthrodèse intersomatique",
        "cage intersomatique", "vis pédiculaire", "cyphoplastie", "scoliose", "Oswestry",
        "queue de cheval", "radiculalgie"}},
      {"pediatrique",
       {"Osgood-Schlatter", "Legg-Calvé-Perthes", "épiphysiolyse", "pied bot varus équin",
        "Ponseti", "genu valgum", "genu varum", "Salter-Harris", "Sever", "scoliose idiopathique",
        "inégalité de longueur", "épiphysiodèse", "luxation congénitale de hanche", "Ortolani",
        "Barlow"}},
  }};
  return lists;
}

}  // namespace

// The common list comes first, then the list whose key equals `specialty_key` exactly, case and
// spelling included. An unknown or empty key adds nothing. No repeat check is made here.
std::vector<std::string> seed_terms(std::string_view specialty_key) {
  std::vector<std::string> out(std::begin(COMMON), std::end(COMMON));
  for (const SpecialtyTerms& s : specialty_terms()) {
    // The loop does not stop at a match, but because the five keys all differ, at most one list is
    // added.
    if (s.key == specialty_key) out.insert(out.end(), s.terms.begin(), s.terms.end());
  }
  return out;
}

// Unlike seed_terms, each specialty term is added only if it is not already present, searching
// everything collected so far. COMMON itself is copied as it is.
std::vector<std::string> all_seed_terms() {
  std::vector<std::string> out(std::begin(COMMON), std::end(COMMON));
  for (const SpecialtyTerms& s : specialty_terms()) {
    for (std::string_view t : s.terms) {
      // The comparison is exact, byte for byte. "scoliose" from the "rachis" list and "scoliose
      // idiopathique" from the "pediatrique" list are both kept, as would be two spellings that
      // differ only in case or accent.
      if (std::find(out.begin(), out.end(), t) == out.end()) out.emplace_back(t);
    }
  }
  // The order is the common terms, then the specialties in table order: hanche_genou, epaule,
  // main, rachis, pediatrique.
  return out;
}

}  // namespace orvalis
