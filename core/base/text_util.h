#pragma once
// Small text helpers shared by the widget-free code (UTF-8 std::string).
#include <cstddef>
#include <string>
#include <string_view>

namespace orvalis {

// Removes white space at both ends: ASCII spaces, tabs, line breaks, vertical tab
// and form feed, plus the Unicode spaces a pasted text may carry (no-break space,
// the U+2000 family, ideographic space, line/paragraph separators, NEL).
std::string strip_ws(std::string_view s);

// Number of Unicode characters (code points) of a UTF-8 text. Bytes that do not
// start a character (continuation bytes) are not counted.
std::size_t utf8_length(std::string_view s);

// True when the whole text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

}  // namespace orvalis
