#pragma once
// The lexicon as the recogniser's prompt, and recognising the prompt recited back.
//
// The prompt is the terms joined by PROMPT_SEPARATOR, most recently edited first,
// cut to what the decoder takes (its budget in tokens). On silence or noise a
// model may write its prompt back as if it were heard: a segment whose whole text
// is a list of three or more lexicon terms, separated as the prompt separates them
// (an end mark allowed), is that recitation and is left out like a subtitle
// credit. Terms compare without case and accents; a sentence that uses the terms
// among other words is never one.
//
// Threads: pure functions, any thread. Nothing throws but std::bad_alloc and what
// `count_tokens` throws.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

inline constexpr std::string_view PROMPT_SEPARATOR = ", ";
// Fewer terms in a list are taken for speech.
inline constexpr std::size_t MIN_RECITED_TERMS = 3;

// The terms joined by PROMPT_SEPARATOR.
std::string prompt_text(const std::vector<std::string>& terms);

// The longest run of terms from the first whose prompt_text counts at most
// `budget` tokens by `count_tokens`, in their order.
std::vector<std::string> terms_within_budget(const std::vector<std::string>& terms, std::size_t budget,
                                             const std::function<std::size_t(const std::string&)>& count_tokens);

// Whether the segment's whole text is a recited list of lexicon terms.
bool is_recited_lexicon(std::string_view segment_text, const std::vector<std::string>& terms);

// Journal line for `count` (≥ 1) segments left out as a recited lexicon:
// "1 segment écarté : lexique récité", "2 segments écartés : lexique récité".
std::string dropped_recited_line(std::size_t count);

}  // namespace orvalis
