#include "recorder/installed/sources/registry.h"

#include <unordered_map>

#include "protocol/text/utf8.h"
#include "recorder/installed/sources/read_text.h"
#include "recorder/installed/text.h"

namespace ovist_recorder::installed::registry {
namespace {

constexpr std::uintmax_t kMaxHive = std::uintmax_t{64} << 20;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted text starting at `at` (on the quote); the end is just past the closing quote.
std::optional<std::string> quoted(std::string_view line, std::size_t& at) {
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = at + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      at = i + 1;
      return out;
    }
    if (c != '\\' || i + 1 >= line.size()) {
      out.push_back(c);
      continue;
    }
    const char e = line[++i];
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '0': out.push_back('\0'); break;
      case 'x': {
        char32_t v = 0;
        int n = 0;
        while (n < 4 && i + 1 < line.size() && hex_digit(line[i + 1]) >= 0) {
          v = v * 16 + static_cast<char32_t>(hex_digit(line[++i]));
          ++n;
        }
        ovist_protocol::text::append_utf8(out, (v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : v);
        break;
      }
      default: out.push_back(e); break;
    }
  }
  return std::nullopt;
}

std::string key_name(std::string_view section) {
  std::string out;
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (section[i] == '\\' && i + 1 < section.size() && section[i + 1] == '\\') ++i;
    out.push_back(section[i]);
  }
  return out;
}

std::string trim_value(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

}  // namespace

std::optional<std::string> Values::get(std::string_view name) const {
  auto it = text.find(text::lower_ascii(name));
  if (it == text.end()) return std::nullopt;
  return it->second;
}

Hive Hive::parse(std::string_view t) {
  Hive out;
  Key* current = nullptr;
  std::size_t start = 0;
  while (start < t.size()) {
    auto end = t.find('\n', start);
    if (end == std::string_view::npos) end = t.size();
    std::string_view line = t.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      const auto close = line.rfind(']');
      if (close == std::string_view::npos || close < 1) {
        current = nullptr;
        continue;
      }
      out.keys.push_back(Key{key_name(line.substr(1, close - 1)), {}});
      current = &out.keys.back();
      continue;
    }
    if (!current || !line.starts_with('"')) continue;
    std::size_t at = 0;
    auto name = quoted(line, at);
    if (!name || at >= line.size() || line[at] != '=') continue;
    std::string_view value = line.substr(at + 1);
    std::size_t v = 0;
    if (value.starts_with("str(2):")) {
      value.remove_prefix(7);
    } else if (!value.starts_with('"')) {
      continue;
    }
    auto text_value = quoted(value, v);
    if (!text_value || !ovist_protocol::text::valid_utf8(*text_value)) continue;
    current->values.text[text::lower_ascii(*name)] = trim_value(std::move(*text_value));
  }
  return out;
}

Registry Registry::of_prefix(const std::filesystem::path& prefix) {
  auto read = [](const std::filesystem::path& file) {
    auto t = sources::read_file(file, kMaxHive);
    return t ? Hive::parse(*t) : Hive{};
  };
  return Registry(read(prefix / "system.reg"), read(prefix / "user.reg"));
}

std::vector<std::pair<std::string, Values>> Registry::read_key_values(Root root, std::string_view path) const {
  const std::string want = text::lower_ascii(path) + "\\";
  std::vector<std::pair<std::string, Values>> out;
  // Each subkey's place in `out` by its name in ASCII lower case: a file lists thousands of keys
  // under one (the uninstall keys), and looking each up in the list took the square of them.
  std::unordered_map<std::string, std::size_t> places;
  auto index_of = [&](const std::string& name) -> std::pair<std::string, Values>& {
    const auto [place, added] = places.try_emplace(text::lower_ascii(name), out.size());
    if (added) out.emplace_back(name, Values{});
    return out[place->second];
  };
  for (const auto& key : hive(root).keys) {
    if (key.path.size() <= want.size() || !text::iequals_ascii(key.path.substr(0, want.size()), want)) continue;
    const std::string rest = key.path.substr(want.size());
    const auto cut = rest.find('\\');
    auto& entry = index_of(rest.substr(0, cut));
    if (cut == std::string::npos)
      for (const auto& [n, v] : key.values.text) entry.second.text[n] = v;
  }
  return out;
}

std::optional<std::string> Registry::value(Root root, std::string_view path, std::string_view name) const {
  for (const auto& key : hive(root).keys)
    if (text::iequals_ascii(key.path, path))
      if (auto v = key.values.get(name)) return v;
  return std::nullopt;
}

}  // namespace ovist_recorder::installed::registry
