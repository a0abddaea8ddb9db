/*
 * Works on UTF-8 text byte by byte, without a library. decode_at reads one code point and rejects
 * truncated, overlong, surrogate and out-of-range sequences. is_valid_utf8 walks decode_at across
 * the whole text, and strip_ws uses it to peel whitespace code points off each end. utf8_length
 * counts lead bytes only and does no validation.
 */
#include "core/base/text_util.h"

#include <cstdint>

namespace orvalis {
namespace {

bool is_space_cp(std::uint32_t cp) {
  // Tab through carriage return, and the four separators 0x1C to 0x1F, count as space alongside
  // the ASCII space.
  if (cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F)) return true;
  if (cp == 0x85 || cp == 0xA0 || cp == 0x1680 || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
      cp == 0x205F || cp == 0x3000)
    return true;
  return cp >= 0x2000 && cp <= 0x200A;
}

// Decodes the character starting at s[i]; returns its length in bytes (0 when the
// bytes there do not form a valid character).
std::size_t decode_at(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  std::uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Example: C0 80 decodes to 0, below min 0x80, so this overlong NUL is refused. ED A0 80 decodes
  // to 0xD800, a surrogate, and is refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string strip_ws(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::uint32_t cp;
    const std::size_t n = decode_at(s, begin, cp);
    // A malformed byte stops the trimming, so it and everything after it are kept.
    if (n == 0 || !is_space_cp(cp)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::uint32_t cp;
    const std::size_t n = decode_at(s, start, cp);
    // When start + n differs from end, the lead byte found does not start a character ending
    // exactly at end (stray continuation bytes). Trimming then stops.
    if (n == 0 || start + n != end || !is_space_cp(cp)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp;
    const std::size_t n = decode_at(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace orvalis
