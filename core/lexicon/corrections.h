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
// capital not followed by another one) and it begins with a lower-case letter.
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
