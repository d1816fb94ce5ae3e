/*
 * Text helpers for the installed-games code: lower-casing, trimming, splitting into words and
 * strict number parsing. Input that may not be valid UTF-8 is repaired before ICU sees it.
 */
#include "recorder/installed/text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <cstdint>

#include "protocol/text/ascii.h"
#include "protocol/text/utf8.h"

namespace ovist_recorder::installed::text {

// Pure ASCII takes a short path without ICU. The root locale keeps the result the same in every
// user language; Turkish rules, for one, would lower "I" to a dotless letter.
std::string lower(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return lower_ascii(text);
  const std::string valid = ovist_protocol::text::lossy_utf8(text);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) { return ovist_protocol::text::equal_ignoring_ascii_case(a, b); }

bool iends_with_ascii(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && iequals_ascii(text.substr(text.size() - suffix.size()), suffix);
}

std::string trim(std::string_view t) { return std::string(ovist_protocol::text::trim_white_space(t)); }

std::string path_text(const std::filesystem::path& path) { return ovist_protocol::text::lossy_utf8(path.native()); }

// "Half-Life 2" gives "Half", "Life" and "2"; the case is kept.
std::vector<std::string> alnum_words(std::string_view text) {
  const std::string valid = ovist_protocol::text::lossy_utf8(text);
  std::vector<std::string> out;
  std::string word;
  std::size_t i = 0;
  while (i < valid.size()) {
    const auto s = ovist_protocol::text::scalar_at(valid, i);
    // A length of zero is counted as one byte, or the loop would never advance.
    const std::size_t len = s.length ? s.length : 1;
    if (u_isalnum(static_cast<UChar32>(s.value))) {
      word.append(valid, i, len);
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
    i += len;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string_view strip_trailing_separators(std::string_view t) {
  while (!t.empty() && (t.back() == '\\' || t.back() == '/')) t.remove_suffix(1);
  return t;
}

// Accepts digits with at most one leading "+"; spaces, a minus sign or no digits fail. The output
// is written only on success.
bool parse_u64(std::string_view t, std::uint64_t& out) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return false;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow wraps silently. With v at
    // 1844674407370955161, a digit 5 still fits and gives the maximum, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

bool parse_u32(std::string_view t, std::uint32_t& out) {
  std::uint64_t v = 0;
  if (!parse_u64(t, v) || v > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace ovist_recorder::installed::text
