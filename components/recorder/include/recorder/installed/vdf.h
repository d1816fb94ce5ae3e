// Valve's key/value text format (VDF): quoted or bare strings, each key followed by a string or a
// block in braces. An ordered tree with duplicate keys kept; comments and platform conditionals
// skipped. Stops at the first syntax error with its byte position. Pure; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ovist_recorder::installed::vdf {

struct Entry;
using Block = std::vector<Entry>;

struct Value {
  std::variant<std::string, Block> data;
  const std::string* text() const { return std::get_if<std::string>(&data); }
  const Block* block() const { return std::get_if<Block>(&data); }
  bool operator==(const Value&) const = default;
};

struct Entry {
  std::string key;
  Value value;
  bool operator==(const Entry&) const = default;
};

using Document = std::vector<Entry>;

// Blocks deeper than this fail like a syntax error.
inline constexpr std::size_t kMaxDepth = 256;

struct Error {
  // "unclosed quote", "unclosed block", "a block needs a key", "unexpected }",
  // "a key needs a value" or "blocks nested too deeply".
  std::string message;
  std::size_t position = 0;
  // "{message} at byte {position}".
  std::string display() const;
  bool operator==(const Error&) const = default;
};

std::expected<Document, Error> parse(std::string_view text);

// The first entry whose key equals `key` ignoring ASCII case.
const Entry* find(const Block& block, std::string_view key);

}  // namespace ovist_recorder::installed::vdf
