/*
 * Holds the fixed sentences of an invented consultation and the letter written from it, and a
 * speech model that replays those sentences instead of recognising any audio. The model's
 * transcribe is serialised by a mutex; a background call emits every sentence with evenly spaced
 * times, while each other call emits the next unread sentence and moves a cursor that never goes
 * back.
 */
#include "testing/replayed_consultation.h"

#include <utility>

namespace orvalis::testing {

const std::vector<std::string>& example_consultation() {
  // A function-local static is built once, on first call, and the returned reference stays valid
  // for the rest of the program.
  static const std::vector<std::string> sentences = {
      "Bonjour madame Lefèvre, asseyez-vous. Qu'est-ce qui vous amène aujourd'hui ?",
      "J'ai mal au genou droit depuis trois mois, surtout quand je descends les escaliers.",
      "Est-ce que le genou gonfle, ou est-ce qu'il se bloque par moments ?",
      "Il gonfle le soir après la marche, et il s'est bloqué deux fois le mois dernier.",
      "Vous n'avez pas fait de chute, pas eu de choc sur ce genou ?",
      "Non, aucune chute, mais je me suis tordu le genou en jardinant au printemps.",
      "À l'examen, épanchement modéré et douleur à la palpation de l'interligne interne.",
      "Le test de McMurray est positif en interne, les ligaments croisés sont stables.",
      "Les radiographies montrent un pincement fémoro-tibial interne débutant, sans fracture.",
      "Je vous propose une IRM du genou droit pour rechercher une lésion du ménisque interne.",
      "En attendant, du paracétamol si besoin, de la glace le soir, et pas de sport en pivot.",
      "On se revoit avec l'IRM dans trois semaines.",
  };
  return sentences;
}

std::string example_consultation_text() {
  std::string text;
  // The separator is added only once the text is non-empty, so the result has no leading space.
  for (const std::string& s : example_consultation()) text += (text.empty() ? "" : " ") + s;
  return text;
}

const std::string& example_consultation_letter() {
  static const std::string letter =
      "Cher confrère,\n\n"
      "J'ai vu ce jour en consultation Mme Lefèvre pour une gonalgie droite évoluant depuis "
      "trois mois, apparue au décours d'un mouvement de torsion en jardinant, sans notion de "
      "chute ni de traumatisme direct.\n\n"
      "Elle décrit des douleurs mécaniques, majorées à la descente des escaliers, un "
      "épanchement vespéral après la marche et deux épisodes de blocage le mois dernier.\n\n"
      "À l'examen : épanchement intra-articulaire modéré, douleur à la palpation de "
      "l'interligne fémoro-tibial interne, test de McMurray positif en interne. Les "
      "ligaments croisés et collatéraux sont stables.\n\n"
      "Les radiographies montrent un pincement fémoro-tibial interne débutant, sans lésion "
      "osseuse traumatique.\n\n"
      "Au total, tableau évocateur d'une lésion du ménisque interne sur un genou débutant "
      "une arthrose fémoro-tibiale interne.\n\n"
      "Je demande une IRM du genou droit. En attendant : paracétamol à la demande, glaçage "
      "le soir, arrêt des sports en pivot. Je la reverrai avec les résultats dans trois "
      "semaines.\n\n"
      "Bien confraternellement,";
  return letter;
}

ReplayedConsultation::ReplayedConsultation(std::vector<std::string> sentences)
    : sentences_(std::move(sentences)) {}

void ReplayedConsultation::transcribe(const std::vector<float>& samples, const TranscribeOptions& options,
                                      const SegmentCallback& on_segment) {
  std::lock_guard lock(m_);
  // The audio's length comes only from the sample count; the samples themselves are never read.
  const double seconds = static_cast<double>(samples.size()) / SAMPLE_RATE;
  if (options.background) {
    // Each sentence gets an equal share of the audio: for 12 sentences and 60 s, each = 5 s, so
    // the third (i = 2) spans 10 s to 15 s. The empty check keeps the division from running on
    // zero.
    const double each = sentences_.empty() ? 0.0 : seconds / static_cast<double>(sentences_.size());
    for (std::size_t i = 0; i < sentences_.size(); ++i)
      on_segment(Segment{" " + sentences_[i], each * static_cast<double>(i), each * static_cast<double>(i + 1), 0.0f});
    return;
  }
  // The sentence covers the whole window; once the cursor reaches the end, later calls emit
  // nothing and the cursor is never reset.
  if (next_ < sentences_.size()) on_segment(Segment{" " + sentences_[next_++], 0.0, seconds, 0.0f});
}

}  // namespace orvalis::testing
