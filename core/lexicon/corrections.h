#pragma once
// The fixed corrections ("heard → written") applied to each decoded segment before
// its text is shown, saved or sent.
//
// A correction matches whole words only (the characters around the match are not
// letters nor digits; an apostrophe or a hyphen ends a word), ignoring case and
// accents ("La Chemin", "la chémin" and "la chemin" all match "la chemin"); a space
// of `heard` matches any run of white space. The text is read once, from left to
// right: at each place the longest `heard` that matches wins (among equal lengths,
// the first in the list), its `written` form goes in, and reading goes on after
// the replaced words, so a correction never applies to its own output nor to that
// of another. `written` is used as the doctor typed it, except that its first
// letter takes a capital when the words it replaces begin as a sentence does (a
// capital not followed by another one; for a heard form typed with a capital, a
// name such as "Lachman", only at the start of a sentence) and it begins with a
// lower-case letter.
//
// A place where a written form that holds its own heard form and says more
// ("Lachman → test de Lachman", "genou → genou droit") already stands, ignoring
// case, accents and white space as `heard` does, is left as it is, its words
// included, unless a longer `heard` matches there: text already corrected, or
// dictated as the doctor wants it, comes back unchanged. So applying the
// corrections to their own result changes nothing ("test de Lachman" never becomes
// "test de test de Lachman"), except where corrections feed each other (one's
// written form is another's heard form: "gauche → droit" with "droit → gauche").
//
// Threads: pure functions, any thread. Nothing throws but std::bad_alloc.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/lexicon/lexicon.h"

namespace orvalis {

struct CorrectedText {
  std::string text;
  std::size_t replaced = 0;  // how many places were corrected
};

// `text` (UTF-8) with the corrections applied. With nothing to replace the text
// comes back byte for byte.
CorrectedText apply_corrections(std::string_view text, const std::vector<Correction>& corrections);

}  // namespace orvalis
