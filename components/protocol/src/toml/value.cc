// The TOML tree's storage: texts in place or in a block of their own, arrays and tables in one
// block each, sized by whoever fills them.
#include "protocol/toml/value.h"

#include <cstring>
#include <new>
#include <utility>

namespace ovist_protocol::toml {

// Manages the memory of the tree by hand to keep each node small. holds_ says which member of
// store_ is in use, and size_ is its length in bytes or elements; release needs both to free the
// right thing. A move copies the raw storage and then empties the source, so a block has one owner
// at a time. The sizes are fixed here, so a new or wider member stops the build.
static_assert(sizeof(Value) == 24 && sizeof(Entry) == 48);

namespace detail {

// An unknown span is stored as kNone at both ends. Known offsets are cut to 32 bits, so they have
// to fit.
void Place::set(Span s) {
  if (!s.known()) {
    start = end = kNone;
    return;
  }
  start = static_cast<std::uint32_t>(s.start);
  end = static_cast<std::uint32_t>(s.end);
}

// The size alone tells whether the text lies in place or in a block, so it must never change apart
// from the storage.
std::string_view chars_view(const Chars& c, std::uint32_t size) {
  return {size <= sizeof c.small ? c.small : c.large, size};
}

void chars_free(Chars& c, std::uint32_t& size) {
  if (size > sizeof c.small) ::operator delete(c.large);
  size = 0;
}

// The old text is freed first, so the new one must not be a view into it. If the allocation
// throws, the size is already zero and the text is simply empty.
void chars_set(Chars& c, std::uint32_t& size, std::string_view text) {
  chars_free(c, size);
  char* to = c.small;
  if (text.size() > sizeof c.small) to = c.large = static_cast<char*>(::operator new(text.size()));
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(to, text.data(), text.size());
  size = static_cast<std::uint32_t>(text.size());
}

}  // namespace detail

Value::Value(Value&& o) noexcept
    : kind(o.kind), radix(o.radix), boolean(o.boolean), flags_(o.flags_), holds_(o.holds_), place_(o.place_),
      size_(o.size_), store_(o.store_) {
  // Without this both values would free the same block. The source keeps its kind but holds
  // nothing.
  o.holds_ = kNothing;
  o.size_ = 0;
}

// The old content is released before the source is read, so the source must not lie inside this
// value's own tree. Assigning to itself would free what is about to be copied, hence the test.
Value& Value::operator=(Value&& o) noexcept {
  if (this == &o) return *this;
  release();
  kind = o.kind;
  radix = o.radix;
  boolean = o.boolean;
  flags_ = o.flags_;
  holds_ = o.holds_;
  place_ = o.place_;
  size_ = o.size_;
  store_ = o.store_;
  o.holds_ = kNothing;
  o.size_ = 0;
  return *this;
}

// The blocks are raw memory, so the elements are destroyed one by one before the block goes. Each
// of them releases what it holds, down to the leaves.
void Value::release() {
  switch (holds_) {
    case kChars: detail::chars_free(store_.chars, size_); break;
    case kItems:
      for (std::uint32_t i = 0; i < size_; ++i) store_.items[i].~Value();
      ::operator delete(store_.items);
      break;
    case kEntries:
      for (std::uint32_t i = 0; i < size_; ++i) store_.entries[i].~Entry();
      ::operator delete(store_.entries);
      break;
    default: break;
  }
  holds_ = kNothing;
  size_ = 0;
}

void Value::set_text(std::string_view t) {
  // chars_set frees an earlier text itself. Items or entries have to go first, as it would take
  // their count for a text length.
  if (holds_ != kChars) release();
  detail::chars_set(store_.chars, size_, t);
  holds_ = kChars;
}

namespace {

// A block of n elements, each made empty.
template <class T>
T* empty_block(std::size_t n) {
  T* block = static_cast<T*>(::operator new(n * sizeof(T)));
  for (std::size_t i = 0; i < n; ++i) new (block + i) T();
  return block;
}

}  // namespace

Value Value::array_of(std::size_t n) {
  Value v;
  v.kind = Kind::array;
  // An empty array holds no block at all, so release has nothing to free.
  if (n == 0) return v;
  v.store_.items = empty_block<Value>(n);
  v.holds_ = kItems;
  v.size_ = static_cast<std::uint32_t>(n);
  return v;
}

Value Value::table_of(std::size_t n) {
  Value v;
  v.kind = Kind::table;
  if (n == 0) return v;
  v.store_.entries = empty_block<Entry>(n);
  v.holds_ = kEntries;
  v.size_ = static_cast<std::uint32_t>(n);
  return v;
}

Entry::Entry(std::string_view key, Span key_span, Value v) : value(std::move(v)) { set_key(key, key_span); }

Entry::Entry(Entry&& o) noexcept
    : value(std::move(o.value)), key_place_(o.key_place_), key_size_(o.key_size_), key_(o.key_) {
  o.key_size_ = 0;
}

Entry& Entry::operator=(Entry&& o) noexcept {
  if (this == &o) return *this;
  value = std::move(o.value);
  // Has to run while key_size_ is still the old one, which tells whether there is a block to free.
  detail::chars_free(key_, key_size_);
  key_place_ = o.key_place_;
  key_size_ = o.key_size_;
  key_ = o.key_;
  o.key_size_ = 0;
  return *this;
}

void Entry::set_key(std::string_view key, Span at) {
  detail::chars_set(key_, key_size_, key);
  key_place_.set(at);
}

}  // namespace ovist_protocol::toml
