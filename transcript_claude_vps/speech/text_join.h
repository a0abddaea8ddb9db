#pragma once
// Small text helpers shared by the chunk and whole-file transcriptions.
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::speech_detail {

// `s` without leading and trailing ASCII white space.
std::string trim(std::string_view s);

// The texts joined with one space between two of them (no trimming of the result).
std::string join_with_spaces(const std::vector<std::string>& texts);

}  // namespace orvalis::speech_detail
