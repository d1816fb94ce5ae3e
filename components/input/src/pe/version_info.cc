// Walking VS_VERSIONINFO blocks: length, value length, type, key, value, children, each
// aligned to four bytes and checked against its parent.
#include "input/pe/version_info.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "input/pe/pe_file.h"
#include "protocol/text/utf8.h"

namespace ovist_input::pe {
namespace {

namespace text = ovist_protocol::text;

// Children looked at under one block.
constexpr int kMaxChildren = 4096;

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
        text::append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
        ++i;
        continue;
      }
    }
    text::append_utf8(out, (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c);
  }
  return out;
}

// The first child of `parent` whose key is `want` (ignoring ASCII case).
std::optional<Block> child_named(const std::vector<std::uint8_t>& b, const Block& parent, std::string_view want) {
  std::size_t p = parent.children_at;
  for (int guard = 0; p < parent.end && guard < kMaxChildren; ++guard) {
    auto child = block_at(b, p, parent.end);
    if (!child) break;
    if (same_key(child->key, want)) return child;
    p = align4(child->end);
  }
  return std::nullopt;
}

std::vector<std::uint8_t> value_of(const std::vector<std::uint8_t>& b, const Block& block) {
  return std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(block.value_at),
                                   b.begin() + static_cast<std::ptrdiff_t>(block.value_at + block.value_size));
}

// The string tables under "\StringFileInfo", each known by its key in ASCII lower case; the first
// of a key wins, as a lookup by path finds it.
std::map<std::u16string, Block> string_tables(const std::vector<std::uint8_t>& b) {
  std::map<std::u16string, Block> tables;
  auto root = block_at(b, 0, b.size());
  if (!root) return tables;
  auto info = child_named(b, *root, "StringFileInfo");
  if (!info) return tables;
  std::size_t p = info->children_at;
  for (int guard = 0; p < info->end && guard < kMaxChildren; ++guard) {
    auto table = block_at(b, p, info->end);
    if (!table) break;
    p = align4(table->end);
    std::u16string key = table->key;
    for (auto& c : key)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    tables.emplace(std::move(key), std::move(*table));
  }
  return tables;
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
    auto found = child_named(b, current, want);
    if (!found) return std::nullopt;
    current = std::move(*found);
  }
  return value_of(b, current);
}

VersionStrings version_strings_of(const std::vector<std::uint8_t>& resource) {
  // Each distinct pair is tried once, in the order first listed: a list that repeats one pair
  // thousands of times costs what one entry does.
  std::vector<std::uint32_t> pairs;
  std::set<std::uint32_t> seen;
  const auto add = [&](std::uint16_t lang, std::uint16_t page) {
    const std::uint32_t pair = (std::uint32_t{lang} << 16) | page;
    if (seen.insert(pair).second) pairs.push_back(pair);
  };
  if (auto list = query_value(resource, "\\VarFileInfo\\Translation"); list && !list->empty()) {
    for (std::size_t i = 0; i + 4 <= list->size(); i += 4)
      add(static_cast<std::uint16_t>((*list)[i] | ((*list)[i + 1] << 8)),
          static_cast<std::uint16_t>((*list)[i + 2] | ((*list)[i + 3] << 8)));
  }
  add(0x0409, 0x04B0);
  add(0x0409, 0x04E4);
  add(0x0409, 0x0000);
  // The tables are indexed once, so every pair's lookup walks only its own table.
  const auto tables = string_tables(resource);
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    for (const std::uint32_t pair : pairs) {
      const std::string key = fmt::format("{:08x}", pair);
      const auto table = tables.find(std::u16string(key.begin(), key.end()));
      if (table == tables.end()) continue;
      auto value = child_named(resource, table->second, name);
      if (!value || value->value_size == 0) continue;
      const std::string whole = utf16_text(value_of(resource, *value));
      const std::string_view text = ovist_protocol::text::trim_white_space(whole);
      if (!text.empty()) return std::string(text);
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
