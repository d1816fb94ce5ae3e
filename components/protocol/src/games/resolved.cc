#include "protocol/games/resolved.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ovist_protocol::games {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t b = byte(i);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) n = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Invalid bytes become U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The last component of a Windows or POSIX path; empty when it has none (a root, a drive, or a
// path ending in "..").
std::string_view file_name(std::string_view path) {
  for (;;) {
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    std::size_t cut = path.find_last_of("\\/");
    std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (last == "." && cut != std::string_view::npos) {
      path = path.substr(0, cut);
      continue;
    }
    if (last == ".." || last == ".") return {};
    // A bare drive ("C:") is a prefix, not a file name.
    if (cut == std::string_view::npos && last.size() == 2 && last[1] == ':') return {};
    return last;
  }
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace

std::expected<std::string, std::string> write_stored_list(const std::vector<Resolved>& list) {
  for (const Resolved& r : list)
    if (r.icon_file && !valid_utf8(*r.icon_file)) return std::unexpected("path contains invalid UTF-8 characters");
  return json::to_json(list);
}

json::Result<std::vector<Resolved>> read_stored_list(std::string_view text) {
  return json::from_json<std::vector<Resolved>>(text);
}

void remove_by_exe_names(std::vector<Resolved>& list, const std::vector<std::string>& names) {
  std::erase_if(list, [&](const Resolved& r) {
    if (!r.game.exe) return false;
    std::string name = utf8_lossy(file_name(*r.game.exe));
    if (name.empty()) return false;
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return equal_ignoring_ascii_case(trim(n), name); });
  });
}

}  // namespace ovist_protocol::games
