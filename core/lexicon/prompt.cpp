#include "core/lexicon/prompt.h"

#include <QStringList>

#include "core/base/qt_text.h"
#include "core/lexicon/word_fold.h"

namespace orvalis {
namespace {

using lexicon_detail::fold_chars;
using lexicon_detail::is_word_char;

QString folded_term(const QString& term) { return fold_chars(term.simplified()); }

// The marks that may end a recited list.
bool is_end_mark(QChar c) { return c == u'.' || c == u'…' || c == u',' || c == u'!' || c == u'?'; }

// The segment's parts where the prompt separates its terms, folded; nothing when
// one is empty.
QStringList folded_parts(std::string_view segment_text) {
  QString text = qs(segment_text).trimmed();
  while (!text.isEmpty() && (is_end_mark(text.back()) || text.back().isSpace())) text.chop(1);
  QStringList parts = text.split(u',');  // PROMPT_SEPARATOR without its space
  for (QString& part : parts) {
    part = folded_term(part);
    if (part.isEmpty()) return {};
  }
  return parts;
}

// Whether `piece` is the first (`head`) or the last words of `term`, not all of them.
bool is_cut_of(const QString& piece, const QString& term, bool head) {
  if (piece.size() >= term.size()) return false;
  return head ? term.startsWith(piece) && term[piece.size()] == u' '
              : term.endsWith(piece) && term[term.size() - piece.size() - 1] == u' ';
}

// Letters and digits of the text.
std::size_t spoken_chars(const QString& text) {
  std::size_t n = 0;
  for (const QChar c : text) n += is_word_char(c) && !c.isMark();
  return n;
}

}  // namespace

std::string prompt_text(const std::vector<std::string>& terms) {
  std::string out;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i) out += PROMPT_SEPARATOR;
    out += terms[i];
  }
  return out;
}

std::vector<std::string> terms_within_budget(const std::vector<std::string>& terms, std::size_t budget,
                                             const std::function<std::size_t(const std::string&)>& count_tokens) {
  // A longer run never counts fewer tokens: the longest one that fits is found by halves.
  std::size_t fits = 0, too_many = terms.size() + 1;
  while (too_many - fits > 1) {
    const std::size_t mid = fits + (too_many - fits) / 2;
    const std::vector<std::string> run(terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(mid));
    (count_tokens(prompt_text(run)) <= budget ? fits : too_many) = mid;
  }
  return {terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(fits)};
}

bool repeats_prompt(std::string_view segment_text, const std::vector<std::string>& prompt_terms) {
  if (prompt_terms.size() < MIN_RECITED_TERMS) return false;
  const QStringList parts = folded_parts(segment_text);
  if (static_cast<std::size_t>(parts.size()) < MIN_RECITED_TERMS) return false;
  QStringList terms;
  for (const std::string& t : prompt_terms) terms << folded_term(qs(t));

  // Each place of the prompt where the run of whole terms may begin, the segment's
  // first part being that term, or else the last words of the one before it.
  const qsizetype n_parts = parts.size();
  for (qsizetype start = 0; start < terms.size(); ++start) {
    for (const qsizetype first_whole : {0, 1}) {
      if (first_whole == 1 && (start == 0 || !is_cut_of(parts.front(), terms[start - 1], /*head=*/false))) continue;
      qsizetype whole = 0;
      qsizetype p = first_whole;
      while (p < n_parts && start + whole < terms.size() && parts[p] == terms[start + whole]) {
        ++p;
        ++whole;
      }
      // The last part may be the first words of the term after the run.
      if (p == n_parts - 1 && start + whole < terms.size() && is_cut_of(parts[p], terms[start + whole], true)) ++p;
      if (p == n_parts && static_cast<std::size_t>(whole) >= MIN_RECITED_TERMS) return true;
    }
  }
  return false;
}

bool is_prompt_said_back(std::string_view segment_text, const PromptTerms& prompt_terms, double speech_seconds) {
  if (!prompt_terms || speech_seconds < 0) return false;
  const auto chars = static_cast<double>(spoken_chars(qs(segment_text)));
  if (chars <= speech_seconds * MAX_SPOKEN_CHARS_PER_SECOND) return false;
  return repeats_prompt(segment_text, *prompt_terms);
}

std::string dropped_recited_line(std::string_view segment_text) {
  return "Segment écarté, pris pour le lexique récité par le modèle (presque pas de parole entendue) : « " +
         qs(segment_text).trimmed().toStdString() +
         " ». S'il a été dicté, ajoutez-le à la transcription dans « 🧪  Mode Test » et renvoyez-la.";
}

}  // namespace orvalis
