/*
 * Folds text one UTF-16 unit at a time, so a folded string keeps the original's length and
 * indices. ASCII characters are only lower-cased, while other characters lose their accents by
 * decomposition.
 */
#include "core/lexicon/word_fold.h"

namespace orvalis::lexicon_detail {
namespace {

QChar fold_char(QChar c) {
  if (c.unicode() < 0x80) return c.toLower();
  const QString decomposed = QString(c).normalized(QString::NormalizationForm_D);
  const QChar base = decomposed.isEmpty() ? c : decomposed.front();
  return base.toCaseFolded();
}

}  // namespace

QString fold_chars(const QString& text) {
  QString out(text.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i) out[i] = fold_char(text[i]);
  return out;
}

bool is_word_char(QChar c) { return c.isLetterOrNumber() || c.isMark(); }

}  // namespace orvalis::lexicon_detail
