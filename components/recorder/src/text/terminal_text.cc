// Escaping control characters in text shown on a terminal.
#include "recorder/text/terminal_text.h"

#include <fmt/format.h>

#include <cstdint>

#include "protocol/text/utf8.h"

namespace ovist_recorder::text {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string for_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto scalar = ovist_protocol::text::scalar_at(text, i);
    if (scalar.length == 0) {
      // A byte that starts no scalar becomes U+FFFD. Stepping one byte keeps the loop moving and
      // lets the next byte be tried.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (is_control(scalar.value)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(scalar.value));
    } else {
      out.append(text.substr(i, scalar.length));
    }
    i += scalar.length;
  }
  return out;
}

}  // namespace ovist_recorder::text
