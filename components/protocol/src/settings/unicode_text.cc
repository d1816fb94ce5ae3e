/*
 * Small text helpers that decode, trim and fold case without failing on ill-formed UTF-8.
 */
#include "unicode_text.h"

#include "protocol/text/utf8.h"

namespace ovist_protocol::settings {

std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const ovist_protocol::text::Scalar s = ovist_protocol::text::scalar_at(text, i);
    out.push_back(s.length == 0 ? U'\uFFFD' : s.value);
    // A length of zero marks an ill-formed byte; stepping over one byte keeps the loop moving and
    // lets decoding pick up again at the next.
    i += s.length == 0 ? 1 : s.length;
  }
  return out;
}

bool is_blank(std::string_view text) { return ovist_protocol::text::trim_white_space(text).empty(); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace ovist_protocol::settings
