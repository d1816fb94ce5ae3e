/*
 * Accepts an id of the form name#1234 and returns it without outer white space; every failure
 * gives the same error.
 */
#include "protocol/settings/corvane_id.h"

#include "protocol/text/utf8.h"
#include "unicode_text.h"

namespace ovist_protocol::settings {

std::expected<std::string, CorvaneIdError> validate_corvane_id(std::string_view text) {
  std::string_view candidate = ovist_protocol::text::trim_white_space(text);
  // Splitting at the last '#' leaves any earlier one in the name, where the loop below rejects it:
  // "a#b#1234" fails.
  std::size_t hash = candidate.rfind('#');
  if (hash == std::string_view::npos) return std::unexpected(CorvaneIdError{});
  std::string_view name = candidate.substr(0, hash);
  std::string_view tag = candidate.substr(hash + 1);
  std::vector<char32_t> chars = decode_utf8(name);
  // The limit of 32 counts code points, not bytes, so accented letters do not shorten the allowed
  // name.
  if (chars.empty() || chars.size() > 32) return std::unexpected(CorvaneIdError{});
  for (char32_t c : chars) {
    bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (c == U'#' || control) return std::unexpected(CorvaneIdError{});
  }
  if (tag.size() != 4) return std::unexpected(CorvaneIdError{});
  for (char c : tag)
    if (c < '0' || c > '9') return std::unexpected(CorvaneIdError{});
  return std::string(candidate);
}

}  // namespace ovist_protocol::settings
