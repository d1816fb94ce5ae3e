// Walking VS_VERSIONINFO blocks: length, value length, type, key, value, children, each
// aligned to four bytes and checked against its parent.
#include "input/pe/version_info.h"

#include <fmt/format.h>

#include "input/pe/pe_file.h"

namespace ovist_input::pe {
namespace {

std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::size_t align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

struct Block {
  std::u16string key;
  std::size_t value_at = 0;
  std::size_t value_size = 0;  // bytes
  std::size_t children_at = 0;
  std::size_t end = 0;
};

std::optional<Block> block_at(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t limit) {
  if (at + 6 > limit) return std::nullopt;
  const std::size_t length = u16(b, at);
  const std::size_t value_length = u16(b, at + 2);
  const std::uint16_t type = u16(b, at + 4);
  if (length < 6 || at + length > limit) return std::nullopt;
  Block out;
  out.end = at + length;
  std::size_t p = at + 6;
  for (;;) {
    if (p + 2 > out.end) return std::nullopt;
    const char16_t c = static_cast<char16_t>(u16(b, p));
    p += 2;
    if (c == 0) break;
    out.key.push_back(c);
  }
  p = align4(p);
  out.value_at = p;
  out.value_size = type == 1 ? value_length * 2 : value_length;
  if (out.value_size > 0 && (p > out.end || out.value_size > out.end - p)) return std::nullopt;
  out.children_at = std::min(align4(p + out.value_size), out.end);
  return out;
}

bool same_key(const std::u16string& key, std::string_view want) {
  if (key.size() != want.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char16_t a = key[i];
    char b = want[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != static_cast<unsigned char>(b)) return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 units up to the first NUL, unpaired surrogates as U+FFFD.
std::string utf16_text(const std::vector<std::uint8_t>& units) {
  std::string out;
  const std::size_t n = units.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = static_cast<char32_t>(units[2 * i] | (units[2 * i + 1] << 8));
    if (c == 0) break;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      const char32_t d = static_cast<char32_t>(units[2 * i + 2] | (units[2 * i + 3] << 8));
      if (d >= 0xDC00 && d <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c);
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string s) {
  // Unicode white space beyond ASCII: U+00A0 (C2 A0), U+3000 (E3 80 80) and U+2000..U+200A.
  auto strip = [&](bool front) {
    for (;;) {
      if (s.empty()) return;
      if (front) {
        if (is_space(s.front())) { s.erase(0, 1); continue; }
        if (s.rfind("\xC2\xA0", 0) == 0) { s.erase(0, 2); continue; }
        if (s.rfind("\xE3\x80\x80", 0) == 0) { s.erase(0, 3); continue; }
      } else {
        if (is_space(s.back())) { s.pop_back(); continue; }
        if (s.size() >= 2 && s.ends_with("\xC2\xA0")) { s.resize(s.size() - 2); continue; }
        if (s.size() >= 3 && s.ends_with("\xE3\x80\x80")) { s.resize(s.size() - 3); continue; }
      }
      return;
    }
  };
  strip(true);
  strip(false);
  return s;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> query_value(const std::vector<std::uint8_t>& b, std::string_view path) {
  auto root = block_at(b, 0, b.size());
  if (!root) return std::nullopt;
  Block current = *root;
  while (!path.empty()) {
    if (path.front() == '\\') {
      path.remove_prefix(1);
      continue;
    }
    const auto cut = path.find('\\');
    const std::string_view want = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut);
    std::optional<Block> found;
    std::size_t p = current.children_at;
    for (int guard = 0; p < current.end && guard < 4096; ++guard) {
      auto child = block_at(b, p, current.end);
      if (!child) break;
      if (same_key(child->key, want)) {
        found = std::move(child);
        break;
      }
      p = align4(child->end);
    }
    if (!found) return std::nullopt;
    current = std::move(*found);
  }
  return std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(current.value_at),
                                   b.begin() + static_cast<std::ptrdiff_t>(current.value_at + current.value_size));
}

VersionStrings version_strings_of(const std::vector<std::uint8_t>& resource) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  if (auto list = query_value(resource, "\\VarFileInfo\\Translation"); list && !list->empty()) {
    for (std::size_t i = 0; i + 4 <= list->size(); i += 4)
      pairs.emplace_back(static_cast<std::uint16_t>((*list)[i] | ((*list)[i + 1] << 8)),
                         static_cast<std::uint16_t>((*list)[i + 2] | ((*list)[i + 3] << 8)));
  }
  pairs.emplace_back(0x0409, 0x04B0);
  pairs.emplace_back(0x0409, 0x04E4);
  pairs.emplace_back(0x0409, 0x0000);
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [lang, page] : pairs) {
      auto units = query_value(resource, fmt::format("\\StringFileInfo\\{:04x}{:04x}\\{}", lang, page, name));
      if (!units || units->empty()) continue;
      auto text = trimmed(utf16_text(*units));
      if (!text.empty()) return text;
    }
    return std::nullopt;
  };
  return VersionStrings{lookup("ProductName"), lookup("FileDescription")};
}

VersionStrings read_version_strings(const std::filesystem::path& path) {
  if (is_elf(path)) return {};
  auto resources = read_resources(path);
  if (!resources) return {};
  auto name = resources->first_name(kRtVersion);
  if (!name) return {};
  const auto data = resources->find(kRtVersion, *name);
  if (!data) return {};
  return version_strings_of(*data);
}

}  // namespace ovist_input::pe
