// Valve's KeyValues text (VDF): Steam's library list, app manifests and the game-state
// configuration file. Keys keep their case and order; duplicates are all kept. Pure.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ovist_events::vdf {

struct VdfEntry;

struct VdfValue {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Object {
    std::vector<VdfEntry> entries;
    bool operator==(const Object&) const;
  };
  std::variant<Text, Object> value;

  const std::string* text() const;
  const std::vector<VdfEntry>* object() const;
  bool operator==(const VdfValue&) const = default;
};

struct VdfEntry {
  std::string key;
  VdfValue value;
  bool operator==(const VdfEntry&) const = default;
};

inline bool VdfValue::Object::operator==(const Object& o) const { return entries == o.entries; }

// Objects nest at most this deep.
inline constexpr std::size_t kMaxDepth = 128;

// The top-level entries, or the message of the first fault ("unterminated string starting on
// line {}", "missing closing brace", "expected a key on line {}", "unexpected closing brace on
// line {}", "key {} on line {} has no value", "nesting deeper than 128 levels on line {}"). The
// caller adds the file.
std::expected<std::vector<VdfEntry>, std::string> parse(std::string_view text);

// The first entry whose key equals `key`, ASCII case ignored.
const VdfEntry* find(const std::vector<VdfEntry>& entries, std::string_view key);

}  // namespace ovist_events::vdf
