/*
 * Reads Wine's text registry files into compact tables and answers lookups that ignore ASCII case.
 * Parsing copies decoded names and values into one buffer and refers to them by offset and size;
 * each key record marks a run of value records. A registry pairs the machine's file with the
 * user's. The value sets it hands out point back into a hive, so that hive must stay alive and in
 * place while they are used.
 */
#include "recorder/installed/sources/registry.h"

#include <functional>
#include <limits>
#include <map>

#include "protocol/text/utf8.h"
#include "recorder/installed/sources/read_text.h"
#include "recorder/installed/text.h"
#include "runtime/log.h"

namespace ovist_recorder::installed::registry {
namespace {

// 64 shifted left by 20 is 67,108,864 bytes, well within the 32-bit offsets that the spans use.
constexpr std::uintmax_t kMaxHive = std::uintmax_t{64} << 20;
constexpr std::string_view kLogTarget = "ovist_recorder::installed::registry";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted text starting at `at` (on the quote); the end is just past the closing quote.
std::optional<std::string> quoted(std::string_view line, std::size_t& at) {
  // On failure `at` keeps its old value; only a closing quote moves it.
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = at + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      at = i + 1;
      return out;
    }
    // A backslash that ends the line has nothing to escape and is copied as it is; the text is
    // then unclosed and is refused below.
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
        // Takes at most four hex digits and stops early at any other character: \x41g gives "Ag",
        // and \x00e9 gives é as two UTF-8 bytes.
        while (n < 4 && i + 1 < line.size() && hex_digit(line[i + 1]) >= 0) {
          v = v * 16 + static_cast<char32_t>(hex_digit(line[++i]));
          ++n;
        }
        // A surrogate half has no UTF-8 form, so each one becomes the replacement character.
        ovist_protocol::text::append_utf8(out, (v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : v);
        break;
      }
      // Covers the escaped quote and the escaped backslash, which stand for themselves.
      default: out.push_back(e); break;
    }
  }
  return std::nullopt;
}

// The section's key path, its doubled backslashes made single.
std::string key_name(std::string_view section) {
  std::string out;
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (section[i] == '\\' && i + 1 < section.size() && section[i + 1] == '\\') ++i;
    out.push_back(section[i]);
  }
  return out;
}

// Registry strings can carry their terminating NULs as data; left in place, they would make
// comparisons with plain text fail.
std::string_view trim_value(std::string_view s) {
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

Hive read_hive(const std::filesystem::path& file) {
  auto t = sources::read_file_or_fault(file, kMaxHive);
  if (!t) {
    // A missing file is normal and passes quietly; other faults are logged. Either way the caller
    // gets an empty hive.
    if (t.error().kind != sources::ReadFault::Kind::missing)
      OVIST_LOG_WARN(kLogTarget, "unreadable registry file", {"file", file.string()}, {"err", t.error().text()});
    return {};
  }
  return Hive::parse(*t);
}

}  // namespace

std::optional<std::string> Values::get(std::string_view name) const {
  if (!hive) return std::nullopt;
  const std::string lowered = text::lower_ascii(name);
  // The same key can appear in several sections. Going from the last to the first lets the later
  // section win, while an earlier one still supplies names the later one lacks.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key)
    if (auto v = hive->value(*key, lowered)) return std::string(*v);
  return std::nullopt;
}

// Offsets stay valid when the buffer moves, which pointers would not. The casts lose nothing,
// because parse refuses text whose size does not fit in 32 bits.
Hive::Span Hive::append(std::string_view s) {
  const Span out{static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(s.size())};
  bytes_.append(s);
  return out;
}

std::optional<std::string_view> Hive::value(std::size_t key, std::string_view name) const {
  const KeyRecord& k = keys_[key];
  // Walks the key's run backwards, so a name written twice gives its last value. Counting down
  // from `count` and subtracting one inside keeps the unsigned index from wrapping.
  for (std::uint32_t i = k.count; i > 0; --i) {
    const ValueRecord& v = values_[k.first + i - 1];
    if (v.name.size == name.size() && text::iequals_ascii(text(v.name), name)) return text(v.text);
  }
  return std::nullopt;
}

Hive Hive::parse(std::string_view t) {
  Hive out;
  if (t.size() > std::numeric_limits<std::uint32_t>::max()) return out;
  // What is kept is decoded from the text and never longer than it: one buffer, allocated once.
  out.bytes_.reserve(t.size());
  KeyRecord* current = nullptr;
  std::size_t start = 0;
  while (start < t.size()) {
    auto end = t.find('\n', start);
    if (end == std::string_view::npos) end = t.size();
    std::string_view line = t.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      // The last bracket is the closing one, since a key name may hold brackets itself and a
      // number can follow: [A]B] 12 gives the key A]B.
      const auto close = line.rfind(']');
      if (close == std::string_view::npos || close < 1) {
        // Without this, the values below a broken header would be added to the key before it.
        current = nullptr;
        continue;
      }
      const Span path = out.append(key_name(line.substr(1, close - 1)));
      // The run starts at the current end of the values and grows as lines are added, so a key's
      // values must stay contiguous until the next header.
      out.keys_.push_back(KeyRecord{path, static_cast<std::uint32_t>(out.values_.size()), 0});
      // Points into the vector, so it is set again after each push, which may move the records.
      current = &out.keys_.back();
      continue;
    }
    if (!current || !line.starts_with('"')) continue;
    std::size_t at = 0;
    auto name = quoted(line, at);
    if (!name || at >= line.size() || line[at] != '=') continue;
    std::string_view value = line.substr(at + 1);
    std::size_t v = 0;
    // Only plain strings and the expandable kind, marked str(2):, are kept; numbers and binary
    // data are skipped.
    if (value.starts_with("str(2):")) {
      value.remove_prefix(7);
    } else if (!value.starts_with('"')) {
      continue;
    }
    auto text_value = quoted(value, v);
    if (!text_value || !ovist_protocol::text::valid_utf8(*text_value)) continue;
    const Span n = out.append(text::lower_ascii(*name));
    out.values_.push_back(ValueRecord{n, out.append(trim_value(*text_value))});
    ++current->count;
  }
  return out;
}

Registry Registry::of_prefix(const std::filesystem::path& prefix) {
  return Registry(read_hive(prefix / "system.reg"), read_hive(prefix / "user.reg"));
}

std::vector<std::pair<std::string, Values>> Registry::read_key_values(Root root, std::string_view path) const {
  // The closing backslash makes the match end at a whole component, so a search under Uninstall
  // does not pick up Uninstaller.
  const std::string want = text::lower_ascii(path) + "\\";
  const Hive& h = hive(root);
  std::vector<std::pair<std::string, Values>> out;
  // Each subkey's place in `out` by its name in ASCII lower case: a file lists thousands of keys
  // under one (the uninstall keys), and looking each up in the list took the square of them. An
  // ordered index, since the file chooses the names (and could choose ones that share a hash).
  std::map<std::string, std::size_t, std::less<>> places;
  for (std::size_t key = 0; key < h.size(); ++key) {
    const std::string_view key_path = h.path(key);
    if (key_path.size() <= want.size() || !text::iequals_ascii(key_path.substr(0, want.size()), want)) continue;
    const std::string_view rest = key_path.substr(want.size());
    const auto cut = rest.find('\\');
    const std::string_view name = rest.substr(0, cut);
    const auto [place, added] = places.try_emplace(text::lower_ascii(name), out.size());
    if (added) out.emplace_back(std::string(name), Values{&h, {}});
    // Only the subkey's own section adds values. Under Games, the path Games\7\Info creates an
    // entry for 7 with no keys, and a section Games\7 then adds its index to that entry.
    if (cut == std::string_view::npos) out[place->second].second.keys.push_back(static_cast<std::uint32_t>(key));
  }
  return out;
}

// Returns the value from the first section at this path that has it; a matching section without
// the value does not end the search.
std::optional<std::string> Registry::value(Root root, std::string_view path, std::string_view name) const {
  const Hive& h = hive(root);
  for (std::size_t key = 0; key < h.size(); ++key)
    if (text::iequals_ascii(h.path(key), path))
      if (auto v = h.value(key, text::lower_ascii(name))) return std::string(*v);
  return std::nullopt;
}

}  // namespace ovist_recorder::installed::registry
