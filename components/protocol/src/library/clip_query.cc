#include "protocol/library/clip_query.h"

#include <unicode/uchar.h>

#include "protocol/api/command_caps.h"

namespace ovist_protocol::library {

LibraryQuery query_of(const ClipFilter& filter) {
  LibraryQuery q;
  q.session_id = filter.session_id;
  q.game = filter.game;
  q.starred = filter.starred;
  q.reviewed = filter.reviewed;
  q.include_deleted = filter.include_deleted;
  q.cursor = filter.cursor;
  q.limit = filter.limit;
  return q;
}

namespace {

// Decodes one UTF-8 code point at `pos`; malformed bytes come back as U+FFFD, one byte long.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return U'\uFFFD';
  }
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[pos + i]);
    if ((c >> 6) != 0x2) {
      ++pos;
      return U'\uFFFD';
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  pos += len;
  return cp;
}

// Letters and digits of every script: Unicode alphabetic (vowel signs included) or numeric.
bool is_word_char(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::uint32_t page_size(std::optional<std::uint32_t> limit) {
  if (!limit) return kDefaultPageSize;
  if (*limit == 0) return 1;
  return *limit > kMaxPageSize ? kMaxPageSize : *limit;
}

std::optional<std::string> search_terms(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  std::size_t word_begin = std::string_view::npos;
  std::size_t words = 0;
  auto flush = [&](std::size_t word_end) {
    if (word_begin == std::string_view::npos) return;
    ++words;
    if (!out.empty()) out += ' ';
    out += '"';
    out.append(text.substr(word_begin, word_end - word_begin));
    out += "\"*";
    word_begin = std::string_view::npos;
  };
  // The full-text match costs the square of its terms: the words past the cap are left out.
  while (pos < text.size() && words < api::kSearchWords) {
    std::size_t at = pos;
    char32_t c = next_code_point(text, pos);
    if (is_word_char(c)) {
      if (word_begin == std::string_view::npos) word_begin = at;
    } else {
      flush(at);
    }
  }
  if (words < api::kSearchWords) flush(text.size());
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace ovist_protocol::library
