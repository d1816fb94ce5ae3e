// Valve's key/value text format (VDF): quoted or bare strings, each key followed by a string or a
// block in braces. An ordered tree with duplicate keys kept, held compactly (its strings in one
// buffer no larger than the text, each entry 16 bytes); comments and platform conditionals
// skipped. Stops at the first syntax error with its byte position. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_recorder::installed::vdf {

class Document;
class Block;

// One entry: its key, and a text or a block. A view into its document, valid while the document
// lives where it is.
class Entry {
 public:
  std::string_view key() const;
  // The text; none for a block.
  std::optional<std::string_view> text() const;
  // The block; none for a text.
  std::optional<Block> block() const;

 private:
  friend class Block;
  Entry(const Document* doc, std::uint32_t at) : doc_(doc), at_(at) {}
  const Document* doc_;
  std::uint32_t at_;
};

// The entries of a block (or of the document's top level), in file order.
class Block {
 public:
  class Iterator {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    Entry operator*() const { return Entry(doc_, at_); }
    Iterator& operator++();
    Iterator operator++(int) {
      auto was = *this;
      ++*this;
      return was;
    }
    bool operator==(const Iterator& o) const { return at_ == o.at_; }

   private:
    friend class Block;
    Iterator(const Document* doc, std::uint32_t at) : doc_(doc), at_(at) {}
    const Document* doc_ = nullptr;
    std::uint32_t at_ = 0;
  };
  Iterator begin() const { return Iterator(doc_, first_); }
  Iterator end() const { return Iterator(doc_, end_); }
  bool empty() const { return first_ == end_; }

 private:
  friend class Entry;
  friend class Document;
  Block(const Document* doc, std::uint32_t first, std::uint32_t end) : doc_(doc), first_(first), end_(end) {}
  const Document* doc_;
  std::uint32_t first_, end_;  // the entries of its whole subtree, in file order
};

class Document {
 public:
  Block root() const { return Block(this, 0, static_cast<std::uint32_t>(nodes_.size())); }

 private:
  friend class Entry;
  friend class Block;
  friend class Reader;
  // A text's or a key's place in `bytes_`; a block's value is the count of entries under it,
  // which follow it.
  struct Node {
    std::uint32_t key_at = 0, key_size = 0;
    std::uint32_t value_at = 0, value_size = 0;  // a block: value_size is the count under it
  };
  static constexpr std::uint32_t kBlock = 0x8000'0000;  // in key_size
  std::string bytes_;
  std::vector<Node> nodes_;
};

// Blocks deeper than this fail like a syntax error.
inline constexpr std::size_t kMaxDepth = 256;

struct Error {
  // "unclosed quote", "unclosed block", "a block needs a key", "unexpected }",
  // "a key needs a value", "blocks nested too deeply" or "too long".
  std::string message;
  std::size_t position = 0;
  // "{message} at byte {position}".
  std::string display() const;
  bool operator==(const Error&) const = default;
};

// Texts past 2 GiB fail with "too long" at byte 0.
std::expected<Document, Error> parse(std::string_view text);

// The first entry whose key equals `key` ignoring ASCII case.
std::optional<Entry> find(const Block& block, std::string_view key);

}  // namespace ovist_recorder::installed::vdf
