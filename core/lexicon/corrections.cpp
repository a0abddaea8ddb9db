#include "core/lexicon/corrections.h"

#include <algorithm>

#include "core/base/qt_text.h"
#include "core/lexicon/word_fold.h"

namespace orvalis {
namespace {

using lexicon_detail::fold_chars;
using lexicon_detail::is_word_char;

struct Pattern {
  QString heard;    // what is looked for: folded, white space simplified
  QString written;  // as typed
  bool proper = false;  // the heard form as typed begins with a capital (a name)
};

// The longest first; stable, so the list's order settles equal lengths.
void longest_first(std::vector<Pattern>& patterns) {
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const Pattern& a, const Pattern& b) { return a.heard.size() > b.heard.size(); });
}

std::vector<Pattern> patterns_of(const std::vector<Correction>& corrections) {
  std::vector<Pattern> out;
  for (const Correction& c : corrections) {
    QString heard = fold_chars(qs(c.heard).simplified());
    if (heard.isEmpty()) continue;
    const QString typed = qs(c.heard).trimmed();
    out.push_back({std::move(heard), qs(c.written), typed.front().isUpper()});
  }
  longest_first(out);
  return out;
}

// Whether `words` holds `part` as whole words (both folded and simplified).
bool holds_words(const QString& words, const QString& part) {
  for (qsizetype at = words.indexOf(part); at >= 0; at = words.indexOf(part, at + 1)) {
    const qsizetype end = at + part.size();
    if ((at == 0 || !is_word_char(words[at - 1])) && (end == words.size() || !is_word_char(words[end]))) {
      return true;
    }
  }
  return false;
}

// The written forms that hold their own heard form and say more ("Lachman → test
// de Lachman"), folded and simplified as heard forms are, the longest first: where
// one already stands, the text is left as it is. (A written form that only
// respells the heard one, "menisque → ménisque", gives the same text again.)
std::vector<Pattern> standing_of(const std::vector<Correction>& corrections) {
  std::vector<Pattern> out;
  for (const Correction& c : corrections) {
    const QString heard = fold_chars(qs(c.heard).simplified());
    QString written = fold_chars(qs(c.written).simplified());
    if (heard.isEmpty() || written == heard || !holds_words(written, heard)) continue;
    out.push_back({std::move(written), {}});
  }
  longest_first(out);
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

// Whether `at` begins a sentence of `text`: only white space, opening quotes and
// brackets between it and the start, a line break or an end mark.
bool begins_sentence(const QString& text, qsizetype at) {
  for (qsizetype i = at - 1; i >= 0; --i) {
    const QChar c = text[i];
    if (c == u'\n' || c == u'.' || c == u'!' || c == u'?' || c == u'…') return true;
    if (!c.isSpace() && c != u'«' && c != u'"' && c != u'(' && c != u'[') return false;
  }
  return true;
}

// `written`, with a capital when the replaced words began with one as a sentence
// does (a capital, then a lower-case letter or nothing): an abbreviation in
// capitals is no start of a sentence, nor a name's capital (a heard form typed
// with one, "Lachman") elsewhere than at the start of a sentence.
QString written_for(const Pattern& p, QStringView replaced, bool sentence_start) {
  const QString& written = p.written;
  const bool capitalised = replaced.front().isUpper() && (replaced.size() == 1 || !replaced[1].isUpper()) &&
                           (!p.proper || sentence_start);
  if (written.isEmpty() || !capitalised || !written.front().isLower()) return written;
  return written.front().toUpper() + written.mid(1);
}

}  // namespace

CorrectedText apply_corrections(std::string_view text, const std::vector<Correction>& corrections) {
  const std::vector<Pattern> patterns = patterns_of(corrections);
  if (patterns.empty() || text.empty()) return {std::string(text), 0};
  const std::vector<Pattern> standing = standing_of(corrections);
  const QString original = qs(text).normalized(QString::NormalizationForm_C);
  const QString folded = fold_chars(original);

  // End (exclusive) of the first of `list` found at `at`, the characters around it
  // no letters nor digits, or -1 (`which` then untouched).
  auto first_match = [&](const std::vector<Pattern>& list, qsizetype at, const Pattern*& which) {
    if (at > 0 && is_word_char(original[at - 1])) return qsizetype{-1};
    for (const Pattern& p : list) {
      const qsizetype end = match_at(folded, at, p.heard);
      if (end >= 0 && (end == original.size() || !is_word_char(original[end]))) {
        which = &p;
        return end;
      }
    }
    return qsizetype{-1};
  };

  QString out;
  std::size_t replaced = 0;
  qsizetype i = 0;
  while (i < original.size()) {
    // A written form already here, at least as long as anything heard here: left
    // as it is, its words included, so that applying again changes nothing.
    const Pattern* stands = nullptr;
    const qsizetype stands_end = first_match(standing, i, stands);
    const Pattern* hit = nullptr;
    const qsizetype hit_end = is_word_char(original[i]) ? first_match(patterns, i, hit) : -1;
    if (stands && stands_end >= hit_end) {
      out += QStringView(original).mid(i, stands_end - i);
      i = stands_end;
      continue;
    }
    if (hit) {
      out += written_for(*hit, QStringView(original).mid(i, hit_end - i), begins_sentence(original, i));
      ++replaced;
      i = hit_end;
      continue;
    }
    out += original[i];
    ++i;
  }
  if (replaced == 0) return {std::string(text), 0};
  return {out.toStdString(), replaced};
}

}  // namespace orvalis
