// Template syntax: literal runs, "{name}" placeholders of ASCII letters, digits and underscores,
// and doubled braces for literal ones. Pack text is only ever an argument of the messages.
#include "events/pack/template.h"

#include <fmt/format.h>

#include "protocol/json/number_format.h"
#include "protocol/toml/read.h"

namespace ovist_events::templates {
namespace toml = ovist_protocol::toml;
namespace {

// Explicit ranges keep the test independent of the locale and reject bytes of multi-byte
// characters.
bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string quoted(std::string_view s) { return ovist_protocol::json::debug_quoted(s); }

// One character in single quotes with the quoted-string escapes; a single quote becomes \'.
std::string quoted_char(std::string_view ch) {
  // The two quote characters are handled apart because their escaping swaps: inside single quotes
  // the single quote needs a backslash and the double quote does not.
  if (ch == "'") return "'\\''";
  if (ch == "\"") return "'\"'";
  std::string q = quoted(ch);
  // Drops the first and last characters of the quoted form, its double quotes, and puts single
  // quotes in their place.
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// Length of a UTF-8 sequence, judged by its lead byte. A stray continuation byte or an invalid
// lead counts as 1, so the result is at least one byte.
std::size_t char_len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// The Unicode White_Space set, in UTF-8.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::string_view kWide[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  // substr() shortens at the end of the text, so a sequence cut off there compares unequal and is
  // not read past the end.
  for (auto w : kWide)
    if (s.substr(i, w.size()) == w) return w.size();
  return 0;
}

// Returns a view into the argument, so the result lives no longer than the text behind it.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = white_space_at(s, 0);
    if (!n) break;
    s.remove_prefix(n);
  }
  // UTF-8 has to be walked backwards to find where the last character starts: continuation bytes
  // look like 10xxxxxx. For "a" followed by C2 A0, k moves from 2 to 1, the white space found
  // there is 2 bytes long, which equals the remaining tail, and both bytes go.
  while (!s.empty()) {
    std::size_t k = s.size() - 1;
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    if (white_space_at(s, k) != s.size() - k) break;
    s.remove_suffix(s.size() - k);
  }
  return s;
}

// Adds the position in the TOML text to a plain error message, which check_format() cannot know.
toml::Result<TextTemplate> as_field(std::expected<TextTemplate, std::string> r, toml::Span at) {
  if (!r) return toml::fail(std::move(r.error()), at);
  return std::move(*r);
}

}  // namespace

std::string RenderError::message() const {
  if (kind == Kind::missing_capture) return fmt::format("capture `{}` is missing", name);
  return fmt::format("capture `{}` = {} is not a whole number", name, quoted(value));
}

// Splits the text in one pass, collecting literal characters until a placeholder or the end
// flushes them. "R{n}{{x}}" becomes literal "R", capture "n", literal "{x}". Empty text gives a
// template with no parts. The first error ends the scan.
std::expected<TextTemplate, std::string> check_format(std::string_view text) {
  TextTemplate out;
  std::string literal;
  // Empty runs are not stored, so adjacent placeholders have no blank literal between them. The
  // clear() is needed because a moved-from string has an unspecified value.
  auto flush = [&] {
    if (!literal.empty()) out.parts.push_back({TemplatePart::Kind::literal, std::move(literal)});
    literal.clear();
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (c == '{') {
      if (i + 1 == n) return std::unexpected(fmt::format("unclosed brace in {}", quoted(text)));
      if (text[i + 1] == '{') {
        literal += '{';
        i += 2;
        continue;
      }
      std::string name;
      std::size_t j = i + 1;
      while (true) {
        if (j == n) return std::unexpected(fmt::format("unclosed brace in {}", quoted(text)));
        char d = text[j];
        if (d == '}') {
          if (name.empty()) return std::unexpected(fmt::format("empty placeholder in {}", quoted(text)));
          flush();
          out.parts.push_back({TemplatePart::Kind::capture, std::move(name)});
          i = j + 1;
          break;
        }
        if (!name_char(d)) {
          // Takes the whole character for the message instead of its first byte, cut to what is
          // left of the text if the sequence is incomplete.
          std::size_t len = std::min(char_len(static_cast<unsigned char>(d)), n - j);
          return std::unexpected(fmt::format("invalid character {} in placeholder of {}",
                                             quoted_char(text.substr(j, len)), quoted(text)));
        }
        name += d;
        ++j;
        if (j == n) return std::unexpected(fmt::format("unclosed brace in {}", quoted(text)));
      }
      continue;
    }
    // A closing brace that ends a placeholder is consumed in the loop above, so one seen here must
    // be half of a doubled pair.
    if (c == '}') {
      if (i + 1 < n && text[i + 1] == '}') {
        literal += '}';
        i += 2;
        continue;
      }
      return std::unexpected(fmt::format("unmatched closing brace in {}; double it for a literal brace", quoted(text)));
    }
    literal += c;
    ++i;
  }
  // Stores the literal text after the last placeholder.
  flush();
  return out;
}

// Returns the bare capture name. "{n}" gives "n", while " {n}" fails because the space is a
// literal part of its own. The doubled braces in the message are format escapes and print as
// single ones.
std::expected<std::string, std::string> check_single_placeholder(std::string_view text) {
  auto t = check_format(text);
  if (!t) return std::unexpected(std::move(t.error()));
  if (t->parts.size() == 1 && t->parts[0].kind == TemplatePart::Kind::capture) return std::move(t->parts[0].text);
  return std::unexpected(fmt::format("expected exactly one placeholder such as \"{{round}}\", got {}", quoted(text)));
}

toml::Result<TextTemplate> parse_text_field(const toml::Value& v) {
  auto s = toml::read_string(v);
  if (!s) return std::unexpected(std::move(s.error()));
  return as_field(check_format(*s), v.span());
}

toml::Result<NumberTemplate> parse_number_field(const toml::Value& v) {
  if (auto e = toml::number_limits(v)) return std::unexpected(std::move(*e));
  if (v.is(toml::Kind::integer)) {
    toml::Integer n = toml::classify_integer(v);
    // Accepts 0 to 4294967295, the range of the 32-bit result, so the cast cannot lose anything.
    // -1 and 4294967296 are refused as out of range.
    if (n.range == toml::Integer::Range::i64 && n.i >= 0 && n.i <= 4294967295LL)
      return NumberTemplate{static_cast<std::uint32_t>(n.i)};
    // The value sits in a different field for each range, so the message has to pick the one that
    // was filled.
    std::string decimal = n.range == toml::Integer::Range::i64   ? std::to_string(n.i)
                          : n.range == toml::Integer::Range::u64 ? std::to_string(n.u)
                                                                 : n.decimal;
    return toml::fail(fmt::format("{} is out of range", decimal), v.span());
  }
  if (v.is(toml::Kind::string)) {
    auto name = check_single_placeholder(v.text());
    if (!name) return toml::fail(std::move(name.error()), v.span());
    return NumberTemplate{std::move(*name)};
  }
  return std::unexpected(toml::invalid_type(v, "a whole number or a single \"{capture}\" placeholder").at(v.span()));
}

// Captured values are trimmed and literal text is kept as written. The first name without a
// capture fails the whole text, and no partial result is returned. An empty capture is not an
// error.
std::expected<std::string, RenderError> render_text(const TextTemplate& t, const Captures& captures) {
  std::string out;
  for (const auto& part : t.parts) {
    if (part.kind == TemplatePart::Kind::literal) {
      out += part.text;
      continue;
    }
    auto it = captures.find(part.text);
    if (it == captures.end()) return std::unexpected(RenderError{RenderError::Kind::missing_capture, part.text, {}});
    out += trim(it->second);
  }
  return out;
}

// A literal number ignores the captures. Otherwise the trimmed capture must be decimal digits with
// at most one leading plus: " +07 " gives 7, while "", "+", "-1" and "1.5" are refused.
std::expected<std::uint32_t, RenderError> render_number(const NumberTemplate& t, const Captures& captures) {
  if (auto* literal = std::get_if<std::uint32_t>(&t.value)) return *literal;
  const auto& name = std::get<std::string>(t.value);
  auto it = captures.find(name);
  if (it == captures.end()) return std::unexpected(RenderError{RenderError::Kind::missing_capture, name, {}});
  std::string_view s = trim(it->second);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  std::uint64_t v = 0;
  bool ok = !s.empty();
  for (char c : s) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the input is.
    if (v > 4294967295ULL) {
      ok = false;
      break;
    }
  }
  // The error carries the capture as it was found, before trimming, so the message shows the real
  // text.
  if (!ok) return std::unexpected(RenderError{RenderError::Kind::not_whole_number, name, it->second});
  return static_cast<std::uint32_t>(v);
}

}  // namespace ovist_events::templates
