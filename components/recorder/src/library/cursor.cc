// List cursors: parsed strictly, so a cursor never silently starts a list elsewhere.
#include "recorder/library/cursor.h"

#include <fmt/format.h>

#include <charconv>

#include "protocol/uuid.h"

namespace ovist_recorder::library {

// Reads back what format_cursor writes, split at the first dot: "-5.<uuid>" gives at = -5 and the
// UUID text as the id. Any failure reports the whole input, not just the bad part.
LibraryResult<ListCursor> parse_cursor(std::string_view text) {
  const auto fail = [&] { return std::unexpected(LibraryError::invalid_cursor(std::string(text))); };
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return fail();
  std::string_view number = text.substr(0, dot);
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts a minus but no plus. Only one is
  // removed, so "+-5" fails the digit check.
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  if (number.empty()) return fail();
  for (char c : number)
    if (c < '0' || c > '9') return fail();
  // Parse with the sign attached so that the most negative value fits.
  std::string signed_text;
  signed_text.reserve(number.size() + 1);
  if (negative) signed_text += '-';
  signed_text.append(number);
  std::int64_t at = 0;
  // Only digits are left by now, so what fails here is overflow: -9223372036854775808 fits,
  // 9223372036854775808 does not.
  const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), at);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return fail();
  const std::string_view id = text.substr(dot + 1);
  if (!ovist_protocol::Uuid::parse(id)) return fail();
  return ListCursor{at, std::string(id)};
}

std::string format_cursor(std::int64_t at, std::string_view id) { return fmt::format("{}.{}", at, id); }

}  // namespace ovist_recorder::library
