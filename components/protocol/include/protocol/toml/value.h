// The TOML document tree: every value with its kind and byte span, every table entry with the
// span of its key. Tables hold their entries in ascending byte order of the key text. Built by
// `parse`, read by the pack readers; knows no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_protocol::toml {

enum class Kind : std::uint8_t { string, integer, floating, boolean, datetime, array, table };

// Byte range start..end of a value or key in the document; `none()` when a value has no place
// (values copied out of the tree for tagged reading).
struct Span {
  std::size_t start = npos;
  std::size_t end = npos;
  static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();
  bool known() const { return start != npos; }
  static Span none() { return {}; }
  bool operator==(const Span&) const = default;
};

// The key under which a date-time is offered to a reader that expects a table.
inline constexpr std::string_view kDatetimeKey = "$__toml_private_datetime";

struct Entry;

struct Value {
  Kind kind = Kind::table;
  std::uint8_t radix = 10;  // integers: 2, 8, 10 or 16
  bool boolean = false;
  std::uint8_t flags = 0;   // parser bookkeeping
  std::uint32_t lookup = 0; // parser bookkeeping: a large table's key index
  Span span;
  // string: the content; integer: an optional '-' and the digits, without underscores or prefix;
  // float: the literal without underscores; datetime: the literal.
  std::string text;
  std::vector<Value> items;     // array
  std::vector<Entry> entries;   // table

  bool is(Kind k) const { return kind == k; }
};

struct Entry {
  std::string key;
  Span key_span;
  Value value;
};

// Kind words of fault texts: "string", "integer", "float", "boolean", "datetime", "array", "table".
std::string_view kind_word(Kind k);

}  // namespace ovist_protocol::toml
