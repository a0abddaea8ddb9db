#include "core/speech/subtitle_credits.h"

#include <algorithm>
#include <vector>

#include "core/speech/subtitle_credit_list.h"

namespace orvalis {
namespace {

// Decodes one UTF-8 sequence at `i`; a malformed byte stands for itself (as an
// unknown character) so that nothing is lost or read twice.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b >> 6) != 0x2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

// The plain lower-case letters of a Latin letter with an accent or a ligature
// (Latin-1 Supplement and Latin Extended-A as French writes them), or nullptr.
const char* plain_latin(char32_t cp) {
  switch (cp) {
    case U'à': case U'á': case U'â': case U'ã': case U'ä': case U'å':
    case U'À': case U'Á': case U'Â': case U'Ã': case U'Ä': case U'Å': return "a";
    case U'æ': case U'Æ': return "ae";
    case U'ç': case U'Ç': return "c";
    case U'è': case U'é': case U'ê': case U'ë':
    case U'È': case U'É': case U'Ê': case U'Ë': return "e";
    case U'ì': case U'í': case U'î': case U'ï':
    case U'Ì': case U'Í': case U'Î': case U'Ï': return "i";
    case U'ñ': case U'Ñ': return "n";
    case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': case U'ø':
    case U'Ò': case U'Ó': case U'Ô': case U'Õ': case U'Ö': case U'Ø': return "o";
    case U'œ': case U'Œ': return "oe";
    case U'ù': case U'ú': case U'û': case U'ü':
    case U'Ù': case U'Ú': case U'Û': case U'Ü': return "u";
    case U'ý': case U'ÿ': case U'Ý': case U'Ÿ': return "y";
    default: return nullptr;
  }
}

// Punctuation, symbols and spaces beyond ASCII that French text carries: they
// separate words like ASCII punctuation does.
bool is_separator(char32_t cp) {
  return (cp >= 0x80 && cp <= 0xBF) ||            // Latin-1 punctuation: « » ° NBSP …
         (cp >= 0x2000 && cp <= 0x206F) ||        // general punctuation: ’ – — … NNBSP
         (cp >= 0x2190 && cp <= 0x2BFF) ||        // arrows, symbols, dingbats (♪ ❤)
         (cp >= 0x1F000 && cp <= 0x1FAFF) ||      // emoji
         cp == 0xD7 || cp == 0xF7 || cp == 0xFE0F || cp == 0x3000 || cp == 0xFFFD;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Levenshtein distance between two byte strings (the folded texts are ASCII but
// for rare letters), stopping early above `limit`.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
  const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (gap > limit) return gap;
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    std::size_t best = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
      best = std::min(best, row[j]);
    }
    if (best > limit) return best;
  }
  return row[b.size()];
}

// Letters of difference allowed against a folded phrase of `length` characters:
// one per twelve, so that a misheard word ("para" for "par") still matches a long
// credit while a different word ("radio" for "vidéo") does not, and short
// phrases match exactly.
std::size_t tolerance(std::size_t length) { return length / 12; }

bool close_to(std::string_view folded, std::string_view phrase) {
  const std::size_t limit = tolerance(phrase.size());
  return edit_distance(folded, phrase, limit) <= limit;
}

std::size_t word_count(std::string_view folded) {
  return folded.empty() ? 0 : static_cast<std::size_t>(std::count(folded.begin(), folded.end(), ' ')) + 1;
}

// `folded` without its last `n` words.
std::string_view drop_last_words(std::string_view folded, std::size_t n) {
  for (; n > 0; --n) {
    const auto space = folded.rfind(' ');
    if (space == std::string_view::npos) return {};
    folded = folded.substr(0, space);
  }
  return folded;
}

struct FoldedCredit {
  std::string phrase;
  bool followed_by_name;
};

const std::vector<FoldedCredit>& folded_credits() {
  static const std::vector<FoldedCredit> credits = [] {
    std::vector<FoldedCredit> out;
    for (const SubtitleCredit& c : SUBTITLE_CREDITS) out.push_back({fold_for_matching(c.phrase), c.followed_by_name});
    return out;
  }();
  return credits;
}

}  // namespace

std::string fold_for_matching(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  auto put = [&](std::string_view letters) {
    if (pending_space && !out.empty()) out += ' ';
    pending_space = false;
    out += letters;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = next_code_point(text, i);
    if (cp < 0x80) {
      const char c = static_cast<char>(cp);
      if (c >= 'A' && c <= 'Z') {
        const char lower = static_cast<char>(c - 'A' + 'a');
        put(std::string_view(&lower, 1));
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        put(std::string_view(&c, 1));
      } else {
        pending_space = true;
      }
    } else if (const char* plain = plain_latin(cp)) {
      put(plain);
    } else if (is_separator(cp)) {
      pending_space = true;
    } else {
      std::string other;
      append_utf8(other, cp);
      put(other);
    }
  }
  return out;
}

bool is_subtitle_credit(std::string_view segment_text) {
  const std::string folded = fold_for_matching(segment_text);
  if (folded.empty()) return false;
  const std::size_t words = word_count(folded);
  for (const FoldedCredit& credit : folded_credits()) {
    if (close_to(folded, credit.phrase)) return true;
    if (!credit.followed_by_name) continue;
    const std::size_t phrase_words = word_count(credit.phrase);
    for (std::size_t extra = 1; extra <= CREDIT_NAME_WORDS && phrase_words + extra <= words; ++extra) {
      if (close_to(drop_last_words(folded, extra), credit.phrase)) return true;
    }
  }
  return false;
}

std::string dropped_credits_line(std::size_t count) {
  if (count == 1) return "1 segment écarté : formule de sous-titrage";
  return std::to_string(count) + " segments écartés : formule de sous-titrage";
}

}  // namespace orvalis
