#include "core/lexicon/prompt.h"

#include <QSet>
#include <QStringList>

#include "core/base/qt_text.h"
#include "core/lexicon/word_fold.h"

namespace orvalis {
namespace {

QString folded_term(const QString& term) { return lexicon_detail::fold_chars(term.simplified()); }

// The marks that may end a recited list.
bool is_end_mark(QChar c) { return c == u'.' || c == u'…' || c == u',' || c == u'!' || c == u'?'; }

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

bool is_recited_lexicon(std::string_view segment_text, const std::vector<std::string>& terms) {
  if (terms.size() < MIN_RECITED_TERMS) return false;
  QString text = qs(segment_text).trimmed();
  while (!text.isEmpty() && (is_end_mark(text.back()) || text.back().isSpace())) text.chop(1);
  const QStringList parts = text.split(u',');  // PROMPT_SEPARATOR without its space
  if (static_cast<std::size_t>(parts.size()) < MIN_RECITED_TERMS) return false;
  QSet<QString> known;
  for (const std::string& t : terms) known.insert(folded_term(qs(t)));
  for (const QString& part : parts) {
    const QString folded = folded_term(part);
    if (folded.isEmpty() || !known.contains(folded)) return false;
  }
  return true;
}

std::string dropped_recited_line(std::size_t count) {
  return std::to_string(count) + (count > 1 ? " segments écartés" : " segment écarté") + " : lexique récité";
}

}  // namespace orvalis
