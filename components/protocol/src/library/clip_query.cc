#include "protocol/library/clip_query.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <unicode/uchar.h>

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

bool not_later(const std::optional<UnixMillis>& changed, UnixMillis at) { return !changed || !(*changed > at); }

template <class V>
bool take(V& value, std::optional<UnixMillis>& changed, const std::optional<V>& wanted, UnixMillis at) {
  if (!wanted || !not_later(changed, at)) return false;
  value = *wanted;
  changed = at;
  return true;
}

std::optional<std::int64_t> parse_millis(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The magnitude first, so that the most negative value fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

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

ClipEdit apply_edit(EditableClip& clip, const ClipEdit& edit, UnixMillis at) {
  ClipEdit took;
  if (take(clip.title, clip.title_changed, edit.title, at)) took.title = edit.title;
  if (take(clip.starred, clip.starred_changed, edit.starred, at)) took.starred = edit.starred;
  if (take(clip.reviewed, clip.reviewed_changed, edit.reviewed, at)) took.reviewed = edit.reviewed;
  if (edit.deleted && not_later(clip.deleted_changed, at)) {
    if (*edit.deleted) {
      if (!clip.deleted_at) clip.deleted_at = at;
    } else {
      clip.deleted_at.reset();
    }
    clip.deleted_changed = at;
    took.deleted = edit.deleted;
  }
  return took;
}

std::expected<ClipCursor, std::string> ClipCursor::parse(std::string_view text) {
  auto fail = [&] { return std::unexpected(fmt::format("invalid cursor `{}`", json::fault::input(text))); };
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return fail();
  auto millis = parse_millis(text.substr(0, dot));
  if (!millis) return fail();
  auto id = ClipId::parse(text.substr(dot + 1));
  if (!id) return fail();
  return ClipCursor{UnixMillis{*millis}, *id};
}

std::string ClipCursor::to_string() const { return fmt::format("{}.{}", created_at.value, id.to_string()); }

std::uint32_t page_size(std::optional<std::uint32_t> limit) {
  if (!limit) return kDefaultPageSize;
  if (*limit == 0) return 1;
  return *limit > kMaxPageSize ? kMaxPageSize : *limit;
}

std::optional<std::string> take_page(std::vector<Clip>& fetched, std::uint32_t size) {
  if (fetched.size() <= size) return std::nullopt;
  fetched.resize(size);
  if (fetched.empty()) return std::nullopt;
  return ClipCursor{fetched.back().created_at, fetched.back().id}.to_string();
}

std::optional<std::string> search_terms(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  std::size_t word_begin = std::string_view::npos;
  auto flush = [&](std::size_t word_end) {
    if (word_begin == std::string_view::npos) return;
    if (!out.empty()) out += ' ';
    out += '"';
    out.append(text.substr(word_begin, word_end - word_begin));
    out += "\"*";
    word_begin = std::string_view::npos;
  };
  while (pos < text.size()) {
    std::size_t at = pos;
    char32_t c = next_code_point(text, pos);
    if (is_word_char(c)) {
      if (word_begin == std::string_view::npos) word_begin = at;
    } else {
      flush(at);
    }
  }
  flush(text.size());
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace ovist_protocol::library
