#pragma once
// Recognising a subtitle credit (subtitle_credit_list.h) in a segment of decoded
// text. A segment is a credit when its WHOLE text is one: compared without case,
// accents or punctuation, with a few letters of difference allowed on long
// phrases, and, for the credits of a name, up to CREDIT_NAME_WORDS words after
// the phrase. A credit among other words is not one: that segment is kept.
//
// Threads: pure functions, any thread. Nothing throws but std::bad_alloc.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvalis {

// `text` (UTF-8) folded for comparison: lower case, accents and ligatures of the
// Latin letters taken off (é→e, œ→oe), every character that is not a letter or a
// digit turned into a space, runs of spaces made one, no space at either end.
// Other letters (Greek, …) are kept as they are.
std::string fold_for_matching(std::string_view text);

// Whether the segment's whole text is a subtitle credit.
bool is_subtitle_credit(std::string_view segment_text);

// Journal line for `count` (≥ 1) segments left out as subtitle credits:
// "1 segment écarté : formule de sous-titrage", "2 segments écartés : …".
std::string dropped_credits_line(std::size_t count);

}  // namespace orvalis
