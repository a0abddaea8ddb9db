#pragma once
// The lexicon as the recogniser's prompt, and recognising the prompt said back.
//
// The prompt is the terms joined by PROMPT_SEPARATOR, most recently edited first,
// cut to what the decoder takes (its budget in tokens). On silence or noise a
// model may write its prompt back as if it were heard. A segment is left out as
// that only on evidence (is_prompt_said_back): its text repeats, in the prompt's
// order, a run of the terms given to the very decode that wrote it, and the voice
// filter heard too little speech under it to have said it. A list the doctor
// dictates is speech under the voice filter, and is kept whatever its order; a
// sentence that uses the terms among other words is never a recitation.
//
// Threads: pure functions, any thread. Nothing throws but std::bad_alloc and what
// `count_tokens` throws.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

inline constexpr std::string_view PROMPT_SEPARATOR = ", ";
// Fewer terms in a row are taken for speech.
inline constexpr std::size_t MIN_RECITED_TERMS = 3;
// Characters a second that no dictation reaches (ordinary French speech says 12 to
// 15, a fast reader 20): a text longer than this many characters per second of
// speech under it was not said there.
inline constexpr double MAX_SPOKEN_CHARS_PER_SECOND = 25.0;

// The terms one decode was given as its prompt, in the prompt's order.
using PromptTerms = std::shared_ptr<const std::vector<std::string>>;

// The terms joined by PROMPT_SEPARATOR.
std::string prompt_text(const std::vector<std::string>& terms);

// The longest run of terms from the first whose prompt_text counts at most
// `budget` tokens by `count_tokens`, in their order.
std::vector<std::string> terms_within_budget(const std::vector<std::string>& terms, std::size_t budget,
                                             const std::function<std::size_t(const std::string&)>& count_tokens);

// Whether the segment's text repeats the prompt: split where the prompt separates
// its terms (an end mark allowed at the end), it is at least MIN_RECITED_TERMS
// terms that follow each other in `prompt_terms` in that order, possibly after the
// last words of the term before them and before the first words of the term after
// them (a recitation cut in the middle of a term). Terms compare without case,
// accents and extra white space.
bool repeats_prompt(std::string_view segment_text, const std::vector<std::string>& prompt_terms);

// Whether a decoded segment is the prompt said back, not speech: it repeats the
// prompt (repeats_prompt, with `prompt_terms`, the terms given to the decode that
// wrote it) and holds more letters and digits than the `speech_seconds` of speech
// the voice filter heard under it could say at MAX_SPOKEN_CHARS_PER_SECOND. With
// `speech_seconds` negative (no voice filter ran) or no prompt, nothing shows that
// it was not heard: it is speech.
bool is_prompt_said_back(std::string_view segment_text, const PromptTerms& prompt_terms, double speech_seconds);

// Journal line naming a segment left out as the prompt said back, with its text,
// so that the doctor can put it back if it was dictated after all.
std::string dropped_recited_line(std::string_view segment_text);

}  // namespace orvalis
