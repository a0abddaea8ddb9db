#pragma once
// TEMPORARY until the shared constants land; removed then.
#include <cstddef>
namespace orvalis {
inline constexpr std::size_t MIN_TRANSCRIPT_CHARS = 30;
}  // namespace orvalis
