// Request target pieces.
#include "query.h"

#include <charconv>

#include <fmt/format.h>

#include "protocol/text/utf8.h"

namespace ovist_recorder::api {
namespace {

// Splits a request target at its first question mark and decodes the pieces. read_window takes the
// query, cuts it at each ampersand, runs names and values through percent_decode, which uses hex
// for the digits, and reads the two bounds with signed_number. Views returned by query_of and
// path_of point into the target, so it must outlive them.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::int64_t> signed_number(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    // from_chars takes a minus but no plus, so the plus is removed by hand; without this check
    // "+-5" would read as -5.
    if (s.starts_with('-') || s.starts_with('+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first other character, so "12x" is refused by the end check.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string_view> query_of(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  // A target ending in the question mark gives an empty query, not none.
  return target.substr(q + 1);
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      // A plus is kept and not turned into a space, which lets "from=+5" reach signed_number
      // intact.
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!ovist_protocol::text::valid_utf8(out)) return std::nullopt;
  return out;
}

std::expected<Window, std::string> read_window(std::string_view target) {
  Window w;
  auto query = query_of(target);
  if (!query) return w;
  bool seen_from = false;
  bool seen_to = false;
  std::string_view rest = *query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    auto name = percent_decode(piece.substr(0, eq));
    auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    // Checked before the name is looked at, so a broken escape in an ignored parameter fails the
    // request too.
    if (!name || !value) return std::unexpected("Failed to deserialize query string: invalid percent-encoding");
    if (*name != "from" && *name != "to") continue;
    bool& seen = *name == "from" ? seen_from : seen_to;
    if (seen) return std::unexpected(fmt::format("Failed to deserialize query string: duplicate field `{}`", *name));
    seen = true;
    auto n = signed_number(*value);
    if (!n)
      return std::unexpected(
          fmt::format("Failed to deserialize query string: {}: invalid digit found in string", *name));
    (*name == "from" ? w.from : w.to) = ovist_protocol::MediaTime{*n};
  }
  return w;
}

}  // namespace ovist_recorder::api
