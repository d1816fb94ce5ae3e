#include "text_trim.h"

#include <array>
#include <cstddef>

namespace ovist_protocol::hotkeys {
namespace {

// UTF-8 forms of the white space code points above ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white space that starts (front) or ends (back) the text, 0 when none.
std::size_t space_at(std::string_view t, bool front) {
  if (t.empty()) return 0;
  char c = front ? t.front() : t.back();
  if (ascii_space(c)) return 1;
  auto check = [&](std::string_view s) { return front ? t.starts_with(s) : t.ends_with(s); };
  for (auto s : kWideSpaces)
    if (check(s)) return s.size();
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = space_at(text, true)) text.remove_prefix(n);
  while (std::size_t n = space_at(text, false)) text.remove_suffix(n);
  return text;
}

}  // namespace ovist_protocol::hotkeys
