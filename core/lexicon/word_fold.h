#pragma once
// Comparing the doctor's words with decoded text: one character folded at a time
// (lower case, accent taken off: "É" → "e"), so that a folded text keeps the
// length and the positions of the original.
//
// Threads: pure functions, any thread. Nothing throws but std::bad_alloc.
#include <QString>

namespace orvalis::lexicon_detail {

// `text` with every character folded; same length, same positions.
QString fold_chars(const QString& text);

// A character that belongs to a word: letter, digit or combining mark.
bool is_word_char(QChar c);

}  // namespace orvalis::lexicon_detail
