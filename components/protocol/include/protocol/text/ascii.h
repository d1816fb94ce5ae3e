// ASCII case: names, keys and file endings compared with only A-Z folded, whatever the locale;
// and the visible ASCII that header values are made of.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovist_protocol::text {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `s` with A-Z folded to lower case.
inline std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Only visible ASCII (32 to 126) and tabs: what a header value may hold.
constexpr bool visible_ascii(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  }
  return true;
}

}  // namespace ovist_protocol::text
