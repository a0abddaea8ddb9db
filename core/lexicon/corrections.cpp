#include "core/lexicon/corrections.h"

#include <algorithm>

#include "core/base/qt_text.h"
#include "core/lexicon/word_fold.h"

namespace orvalis {
namespace {

using lexicon_detail::fold_chars;
using lexicon_detail::is_word_char;

struct Pattern {
  QString heard;    // folded, white space simplified
  QString written;  // as typed
};

std::vector<Pattern> patterns_of(const std::vector<Correction>& corrections) {
  std::vector<Pattern> out;
  for (const Correction& c : corrections) {
    QString heard = fold_chars(qs(c.heard).simplified());
    if (heard.isEmpty()) continue;
    out.push_back({std::move(heard), qs(c.written)});
  }
  // The longest first; stable, so the list's order settles equal lengths.
  std::stable_sort(out.begin(), out.end(),
                   [](const Pattern& a, const Pattern& b) { return a.heard.size() > b.heard.size(); });
  return out;
}

// End (exclusive) of `heard` matched in the folded text from `at`, or -1.
qsizetype match_at(const QString& folded, qsizetype at, const QString& heard) {
  qsizetype i = at;
  for (const QChar h : heard) {
    if (i >= folded.size()) return -1;
    if (h == u' ') {
      if (!folded[i].isSpace()) return -1;
      while (i < folded.size() && folded[i].isSpace()) ++i;
      continue;
    }
    if (folded[i] != h) return -1;
    ++i;
  }
  return i;
}

// `written`, with a capital when the replaced words began with one as a sentence
// does (a capital, then a lower-case letter or nothing): an abbreviation in
// capitals is no start of a sentence.
QString written_for(const QString& written, QStringView replaced) {
  const bool capitalised = replaced.front().isUpper() && (replaced.size() == 1 || !replaced[1].isUpper());
  if (written.isEmpty() || !capitalised || !written.front().isLower()) return written;
  return written.front().toUpper() + written.mid(1);
}

}  // namespace

CorrectedText apply_corrections(std::string_view text, const std::vector<Correction>& corrections) {
  const std::vector<Pattern> patterns = patterns_of(corrections);
  if (patterns.empty() || text.empty()) return {std::string(text), 0};
  const QString original = qs(text).normalized(QString::NormalizationForm_C);
  const QString folded = fold_chars(original);

  QString out;
  std::size_t replaced = 0;
  qsizetype i = 0;
  while (i < original.size()) {
    if (is_word_char(original[i]) && (i == 0 || !is_word_char(original[i - 1]))) {
      const auto hit = std::find_if(patterns.begin(), patterns.end(), [&](const Pattern& p) {
        const qsizetype end = match_at(folded, i, p.heard);
        return end >= 0 && (end == original.size() || !is_word_char(original[end]));
      });
      if (hit != patterns.end()) {
        const qsizetype end = match_at(folded, i, hit->heard);
        out += written_for(hit->written, QStringView(original).mid(i, end - i));
        ++replaced;
        i = end;
        continue;
      }
    }
    out += original[i];
    ++i;
  }
  if (replaced == 0) return {std::string(text), 0};
  return {out.toStdString(), replaced};
}

}  // namespace orvalis
