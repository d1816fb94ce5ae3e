// The TOML document tree: every value with its kind and byte span, every table entry with the
// span of its key. Tables hold their entries in ascending byte order of the key text. Built by
// `parse`, read by the pack readers; knows no I/O. A value takes 24 bytes and an entry 48, texts
// of up to 8 bytes held in place, so that a tree costs a small multiple of its document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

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

// The largest document a tree can place: its positions are held in 32 bits.
inline constexpr std::size_t kMaxDocumentBytes = std::numeric_limits<std::uint32_t>::max() - 1;

class Entry;

namespace detail {
struct Build;  // the parser's growing of arrays and tables
// A place within the document, or none.
struct Place {
  std::uint32_t start = kNone, end = kNone;
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  Span span() const { return start == kNone ? Span::none() : Span{start, end}; }
  void set(Span s);
};
// The bytes of a text: up to 8 in place, longer ones in a block of their own.
union Chars {
  char small[8];
  char* large;
};
std::string_view chars_view(const Chars& c, std::uint32_t size);
void chars_set(Chars& c, std::uint32_t& size, std::string_view text);
void chars_free(Chars& c, std::uint32_t& size);
}  // namespace detail

class Value {
 public:
  Kind kind = Kind::table;
  std::uint8_t radix = 10;  // integers: 2, 8, 10 or 16
  bool boolean = false;

  Value() : flags_(0), holds_(kNothing), store_{} {}
  Value(Value&& o) noexcept;
  Value& operator=(Value&& o) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() { release(); }

  // An array of n values, or a table of n entries, each empty, to be filled in place.
  static Value array_of(std::size_t n);
  static Value table_of(std::size_t n);

  bool is(Kind k) const { return kind == k; }
  Span span() const { return place_.span(); }
  void set_span(Span s) { place_.set(s); }

  // string: the content; integer: an optional '-' and the digits, without underscores or prefix;
  // float: the literal without underscores; datetime: the literal.
  std::string_view text() const { return holds_ == kChars ? detail::chars_view(store_.chars, size_) : std::string_view(); }
  void set_text(std::string_view t);

  std::span<const Value> items() const { return {holds_ == kItems ? store_.items : nullptr, holds_ == kItems ? size_ : 0}; }
  std::span<Value> items() { return {holds_ == kItems ? store_.items : nullptr, holds_ == kItems ? size_ : 0}; }
  std::span<const Entry> entries() const;
  std::span<Entry> entries();

 private:
  friend struct detail::Build;
  enum : std::uint8_t { kNothing, kChars, kItems, kEntries };
  void release();

  std::uint8_t flags_ : 5;  // parser bookkeeping
  std::uint8_t holds_ : 2;
  detail::Place place_;
  std::uint32_t size_ = 0;  // bytes of text, or items, or entries
  union Store {
    detail::Chars chars;
    Value* items;
    Entry* entries;
  } store_;
};

class Entry {
 public:
  Value value;

  Entry() = default;
  Entry(std::string_view key, Span key_span, Value v);
  Entry(Entry&& o) noexcept;
  Entry& operator=(Entry&& o) noexcept;
  ~Entry() { detail::chars_free(key_, key_size_); }

  std::string_view key() const { return detail::chars_view(key_, key_size_); }
  Span key_span() const { return key_place_.span(); }
  void set_key(std::string_view key, Span at);

 private:
  detail::Place key_place_;
  std::uint32_t key_size_ = 0;
  detail::Chars key_{};
};

inline std::span<const Entry> Value::entries() const {
  return {holds_ == kEntries ? store_.entries : nullptr, holds_ == kEntries ? size_ : 0};
}
inline std::span<Entry> Value::entries() {
  return {holds_ == kEntries ? store_.entries : nullptr, holds_ == kEntries ? size_ : 0};
}

// Kind words of fault texts: "string", "integer", "float", "boolean", "datetime", "array", "table".
std::string_view kind_word(Kind k);

}  // namespace ovist_protocol::toml
