// The TOML 1.0 parser. One pass over the text with a cursor; tables keep their entries in file
// order while parsing and are sorted by key and sized exactly at the end. A small table's keys are
// looked up one by one, a larger one's through an ordered index of its own, so that a table with
// many keys costs in step with its size whatever the keys are. Each table remembers how it came to
// be, so that redefinitions are refused as TOML requires.
#include "protocol/text/utf8.h"
#include "protocol/toml/parse.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <type_traits>

namespace ovist_protocol::toml {

namespace detail {

// The parser's growing of arrays and tables: while the parser fills a block it has room for the
// next power of two of elements (its count says how many are there), and `fit` gives it its exact
// size once it is whole.
struct Build {
  static std::uint8_t flags(const Value& v) { return v.flags_; }
  // The mask keeps the five Flag bits: 1 + 2 + 4 + 8 + 16 = 31.
  static void set_flags(Value& v, std::uint8_t f) { v.flags_ = f & 31; }

  static Value& push_item(Value& array, Value&& item) { return push(array, std::move(item)); }
  static Entry& push_entry(Value& table, Entry&& e) { return push(table, std::move(e)); }
  static void fit(Value& v) {
    // A count that is 0 or a power of two already fills its block. Five elements sit in room for
    // eight and move to a block of five. Nothing may be pushed after that, because `push` would
    // take a count of 5 to mean that there is still room.
    if (full(v.size_)) return;
    if (v.holds_ == Value::kItems) v.store_.items = move_to(v.store_.items, v.size_, v.size_);
    else if (v.holds_ == Value::kEntries) v.store_.entries = move_to(v.store_.entries, v.size_, v.size_);
  }

 private:
  // 0 or a power of two: a block of this many elements has no room left.
  static bool full(std::uint32_t n) { return (n & (n - 1)) == 0; }
  template <class T>
  static T*& block(Value& v) {
    if constexpr (std::is_same_v<T, Value>) return v.store_.items;
    else return v.store_.entries;
  }
  // The reference returned points into the block, so it holds only until a later push moves that
  // block.
  template <class T>
  static T& push(Value& v, T&& x) {
    constexpr std::uint8_t holds = std::is_same_v<T, Value> ? Value::kItems : Value::kEntries;
    if (v.holds_ != holds) {
      v.release();
      v.holds_ = holds;
      // The null block lets the first push go through `move_to` like any other, since deleting a
      // null pointer does nothing.
      block<T>(v) = nullptr;
    }
    T*& at = block<T>(v);
    // The room grows 1, 2, 4, 8: the fifth push finds four places full and moves them to a block
    // of eight.
    if (full(v.size_)) at = move_to(at, v.size_, v.size_ ? 2 * v.size_ : 1);
    new (at + v.size_) T(std::move(x));
    return at[v.size_++];
  }
  template <class T>
  static T* move_to(T* from, std::uint32_t count, std::uint32_t room) {
    // The block is raw memory, so elements are constructed in place and the old ones destroyed by
    // hand before their block is freed.
    T* to = static_cast<T*>(::operator new(std::size_t{room} * sizeof(T)));
    for (std::uint32_t i = 0; i < count; ++i) {
      new (to + i) T(std::move(from[i]));
      from[i].~T();
    }
    ::operator delete(from);
    return to;
  }
};

}  // namespace detail

namespace {

using detail::Build;

// How a table or array came to be.
enum Flag : std::uint8_t {
  kDefined = 1,   // by its own header, or written as a value
  kDotted = 2,    // by a dotted key
  kInline = 4,    // an inline table or a value array: closed
  kAot = 8,       // an array of tables made by [[headers]]
  kImplicit = 16, // by the path of a header
};

bool is_bare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The offset of the first byte that breaks UTF-8, or npos.
std::size_t utf8_fault(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) { ++i; continue; }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return i;
    // The length is checked before the continuation bytes are read, so a sequence cut off by the
    // end is reported at its lead byte.
    if (i + len > n) return i;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // The lead and continuation checks let some bad forms through, which the decoded number shows:
    // E0 80 80 comes to 0, too small for three bytes.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return i;
    i += len;
  }
  return std::string_view::npos;
}

// `text` is the key after quotes and escapes are resolved; `span` covers it as written, quotes
// included.
struct KeyPart {
  std::string text;
  Span span;
};

// Recursive descent over one cursor, `p_`, a byte offset into the text. Methods return at the
// first error and `run` passes it out, so the cursor is not restored after a failure. A parser is
// good for one run, and the text must stay alive during it.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<Value> run() {
    if (s_.size() > kMaxDocumentBytes) return err("document too large", 0);
    Value root;
    root.kind = Kind::table;
    Build::set_flags(root, kDefined);
    root.set_span({0, s_.size()});
    // With the whole text checked first, the string and comment readers can pass bytes of 0x80 and
    // above through without decoding them.
    if (auto bad = utf8_fault(s_); bad != std::string_view::npos) return err("invalid UTF-8", bad);
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
    // The table that key/value lines go to. `keyval` grows only this table and those under it, so
    // the pointer holds between lines; a header may move the block it points into, but then
    // replaces it.
    Value* current = &root;
    // The nesting level of `current`, so that dotted keys and nested values below a header count
    // on from there.
    int current_depth = 0;
    while (true) {
      skip_ws();
      if (eof()) break;
      char c = s_[p_];
      if (c == '\n' || (c == '\r')) {
        if (!newline()) return err("invalid line ending", p_);
        continue;
      }
      if (c == '#') {
        if (auto r = comment(); !r) return std::unexpected(r.error());
        continue;
      }
      if (c == '[') {
        auto r = header(root, current_depth);
        if (!r) return std::unexpected(r.error());
        current = *r;
      } else {
        if (auto r = keyval(*current, current_depth); !r) return std::unexpected(r.error());
      }
      // After a header or a pair, only a comment may stand before the line ends, so `a = 1 b = 2`
      // fails at `b`.
      skip_ws();
      if (eof()) break;
      if (s_[p_] == '#') {
        if (auto r = comment(); !r) return std::unexpected(r.error());
      }
      if (eof()) break;
      if (!newline()) return err("expected newline or end of document", p_);
    }
    // Finishing moves and sorts the entry blocks, which would leave the indexes with stale
    // addresses and places.
    indexes_.clear();
    finish(root);
    return root;
  }

 private:
  // Tables of this many entries or more get an index of their keys, made at their next look-up.
  static constexpr std::size_t kIndexFrom = 16;
  // The places of a table's entries in the order of their keys. Ordered rather than hashed, so
  // that no choice of keys makes its look-ups cost more than the logarithm of their number.
  struct Index {
    // Orders places by the keys they stand for. The overloads taking a string_view, with
    // `is_transparent`, let `find` search by a key that has no place yet.
    struct ByKey {
      using is_transparent = void;
      // The base is read through the Index at each comparison, so changing `base` there redirects
      // the whole set when the block moves.
      const Index* index;
      std::string_view key(std::uint32_t i) const { return index->base[i].key(); }
      bool operator()(std::uint32_t a, std::uint32_t b) const { return key(a) < key(b); }
      bool operator()(std::uint32_t a, std::string_view b) const { return key(a) < b; }
      bool operator()(std::string_view a, std::uint32_t b) const { return a < key(b); }
    };
    const Entry* base = nullptr;  // the table's block of entries
    // The comparator holds the address of its own Index, so an Index must stay where it was made;
    // the map therefore holds it by unique_ptr.
    std::set<std::uint32_t, ByKey> places{ByKey{this}};
  };

  std::string_view s_;
  std::size_t p_ = 0;
  // The indexes of the large tables, by their block of entries (which moves only as they grow).
  std::map<const Entry*, std::unique_ptr<Index>> indexes_;

  bool eof() const { return p_ >= s_.size(); }
  // Past the end this gives '\0', which matches none of the characters callers look for, so
  // looking ahead needs no check for the end.
  char peek(std::size_t k = 0) const { return p_ + k < s_.size() ? s_[p_ + k] : '\0'; }

  static std::unexpected<Error> err(std::string msg, std::size_t at, std::size_t len = 1) {
    return fail(std::move(msg), Span{at, at + len});
  }
  static std::unexpected<Error> err_span(std::string msg, Span sp) { return fail(std::move(msg), sp); }

  void skip_ws() {
    while (!eof() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
  }
  // Takes LF or CRLF. A lone CR leaves the cursor in place and gives false, which callers turn
  // into an error.
  bool newline() {
    if (peek() == '\n') { ++p_; return true; }
    if (peek() == '\r' && peek(1) == '\n') { p_ += 2; return true; }
    return false;
  }
  // Expects the cursor on '#' and stops before the line ending, which the caller still has to
  // take. A CR without LF counts as an invalid character.
  Result<void> comment() {
    ++p_;  // '#'
    while (!eof()) {
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '\n' || (c == '\r' && peek(1) == '\n')) break;
      if ((c < 0x20 && c != '\t') || c == 0x7F) return err("invalid character in comment", p_);
      ++p_;
    }
    return {};
  }
  // Whitespace, newlines and comments, as between array elements.
  Result<void> skip_ws_nl() {
    while (true) {
      skip_ws();
      if (eof()) return {};
      if (s_[p_] == '#') {
        if (auto r = comment(); !r) return r;
        continue;
      }
      if (s_[p_] == '\n' || s_[p_] == '\r') {
        if (!newline()) return err("invalid line ending", p_);
        continue;
      }
      return {};
    }
  }

  // ---- keys ----
  Result<KeyPart> simple_key() {
    std::size_t start = p_;
    KeyPart k;
    char c = peek();
    if (c == '"') {
      ++p_;
      auto r = basic_string_body(false);
      if (!r) return std::unexpected(r.error());
      k.text = std::move(*r);
    } else if (c == '\'') {
      ++p_;
      auto r = literal_string_body(false);
      if (!r) return std::unexpected(r.error());
      k.text = std::move(*r);
    } else {
      while (!eof() && is_bare(s_[p_])) ++p_;
      // Only a bare key is refused for being empty; the quoted key "" is accepted.
      if (p_ == start) return err("invalid key", p_);
      k.text.assign(s_.substr(start, p_ - start));
    }
    k.span = {start, p_};
    return k;
  }
  // A dotted key's parts. Past the number that any path can nest, parts are checked but not kept:
  // the path fails on its depth before it reaches them.
  Result<std::vector<KeyPart>> key() {
    std::vector<KeyPart> parts;
    while (true) {
      auto k = simple_key();
      if (!k) return std::unexpected(k.error());
      // With kMaxDepth + 2 parts kept, walking all but the last would count kMaxDepth + 1 levels,
      // so a shortened path fails and its last kept part is not mistaken for the real end.
      if (parts.size() < kMaxDepth + 2) parts.push_back(std::move(*k));
      // Whitespace is allowed around the dots, so `a . b` reads as two parts.
      skip_ws();
      if (peek() != '.') return parts;
      ++p_;
      skip_ws();
    }
  }

  // The pointer returned holds only until the table next grows.
  Entry* find(Value& table, std::string_view key) {
    const auto all = table.entries();
    if (all.size() < kIndexFrom) {
      for (auto& e : all)
        if (e.key() == key) return &e;
      return nullptr;
    }
    auto it = indexes_.find(all.data());
    if (it == indexes_.end()) {
      auto index = std::make_unique<Index>();
      index->base = all.data();
      // The end hint makes this cheap when the keys are already in order. No place is lost as a
      // duplicate, because callers look a key up before they append it.
      for (std::uint32_t i = 0; i < all.size(); ++i) index->places.insert(index->places.end(), i);
      it = indexes_.emplace(all.data(), std::move(index)).first;
    }
    const auto& places = it->second->places;
    const auto at = places.find(key);
    return at == places.end() ? nullptr : &all[*at];
  }
  // Every entry joins its table here, so that the table's index (once it has one) stays whole.
  Entry& append(Value& table, Entry e) {
    // Taken before the push, which may move the block and so change the address that the index is
    // filed under.
    const Entry* before = table.entries().data();
    const std::size_t count = table.entries().size();
    Entry& added = Build::push_entry(table, std::move(e));
    // An index is built only for a table of kIndexFrom entries or more, so a smaller one has none
    // to update.
    if (count < kIndexFrom) return added;
    const Entry* now = table.entries().data();
    // Extracting the node allows its key to change while the Index itself stays at its address.
    auto node = indexes_.extract(before);
    if (node.empty()) return added;
    node.key() = now;
    // The base must be set before the insert, which compares keys through it. The new entry's
    // place is the old count: the 17th entry gets place 16.
    node.mapped()->base = now;
    node.mapped()->places.insert(static_cast<std::uint32_t>(count));
    indexes_.insert(std::move(node));
    return added;
  }
  // The result refers into the parent's block and holds until the parent grows again.
  Value& add_table(Value& parent, const KeyPart& k, std::uint8_t flags, Span span) {
    Entry e;
    e.set_key(k.text, k.span);
    e.value.kind = Kind::table;
    Build::set_flags(e.value, flags);
    e.value.set_span(span);
    return append(parent, std::move(e)).value;
  }

  // ---- headers ----
  Result<Value*> header(Value& root, int& depth_out) {
    std::size_t start = p_;
    // The two brackets must touch: `[ [a]]` is read as a plain header and fails at the second
    // bracket as an invalid key.
    bool aot = peek(1) == '[';
    p_ += aot ? 2 : 1;
    skip_ws();
    auto keys = key();
    if (!keys) return std::unexpected(keys.error());
    skip_ws();
    if (peek() != ']' || (aot && peek(1) != ']')) return err(aot ? "expected `]]`" : "expected `]`", p_);
    p_ += aot ? 2 : 1;
    Span hspan{start, p_};
    Value* t = &root;
    int depth = 0;
    // Walks all parts but the last, making missing tables on the way: `[a.b.c]` in an empty
    // document makes `a` and `b` implicit, and `c` is then defined below.
    for (std::size_t i = 0; i + 1 < keys->size(); ++i) {
      const KeyPart& k = (*keys)[i];
      if (++depth > kMaxDepth) return err_span("recursion limit exceeded", k.span);
      Entry* e = find(*t, k.text);
      if (!e) {
        t = &add_table(*t, k, kImplicit, k.span);
        continue;
      }
      Value& v = e->value;
      // A header may pass through a table made in any way except inline, which is closed.
      if (v.kind == Kind::table && !(Build::flags(v) & kInline)) {
        t = &v;
      } else if (v.kind == Kind::array && (Build::flags(v) & kAot)) {
        // An array of tables takes two levels, one for the array and one for its element.
        if (++depth > kMaxDepth) return err_span("recursion limit exceeded", k.span);
        // The path goes on in the newest element, so `[a.b]` after two `[[a]]` headers adds `b` to
        // the second. The array is not empty here, because the header that makes it also pushes
        // its first table.
        t = &v.items().back();
      } else {
        return err_span("duplicate key", k.span);
      }
    }
    const KeyPart& last = keys->back();
    if (++depth > kMaxDepth) return err_span("recursion limit exceeded", last.span);
    Entry* e = find(*t, last.text);
    if (!aot) {
      if (!e) {
        depth_out = depth;
        return &add_table(*t, last, kDefined, hspan);
      }
      Value& v = e->value;
      const std::uint8_t flags = Build::flags(v);
      // A table known only from header paths can still get its own header, once: after `[a.b]`,
      // `[a]` is accepted and a second `[a]` is a duplicate. Tables made by dotted keys cannot be
      // reopened this way.
      if (v.kind == Kind::table && (flags & kImplicit) && !(flags & (kDefined | kDotted | kInline))) {
        Build::set_flags(v, flags | kDefined);
        // The span moves from the key in the longer path to the table's own header.
        v.set_span(hspan);
        depth_out = depth;
        return &v;
      }
      return err_span("duplicate key", last.span);
    }
    // The new element lies one level below its array.
    if (++depth > kMaxDepth) return err_span("recursion limit exceeded", last.span);
    Value* arr;
    if (!e) {
      Entry ne;
      ne.set_key(last.text, last.span);
      ne.value.kind = Kind::array;
      Build::set_flags(ne.value, kAot);
      ne.value.set_span(hspan);
      arr = &append(*t, std::move(ne)).value;
    } else if (e->value.kind == Kind::array && (Build::flags(e->value) & kAot)) {
      arr = &e->value;
    } else {
      // An array written as a value, as in `a = []`, lacks kAot, so `[[a]]` cannot add to it.
      return err_span("duplicate key", last.span);
    }
    Value table;
    table.kind = Kind::table;
    Build::set_flags(table, kDefined);
    table.set_span(hspan);
    depth_out = depth;
    // Each `[[header]]` pushes a fresh table. A later push may move it, but by then `run` takes
    // its new current table from the header that pushed.
    return &Build::push_item(*arr, std::move(table));
  }

  // ---- key/value pairs ----
  Result<void> keyval(Value& table, int depth) {
    auto keys = key();
    if (!keys) return std::unexpected(keys.error());
    skip_ws();
    if (peek() != '=') return err("expected `=`", p_);
    ++p_;
    skip_ws();
    Value* t = &table;
    // Missing tables on a dotted path are made as kDotted, so `a.b = 1` followed by `a.c = 2` puts
    // both in the same `a`.
    for (std::size_t i = 0; i + 1 < keys->size(); ++i) {
      const KeyPart& k = (*keys)[i];
      if (++depth > kMaxDepth) return err_span("recursion limit exceeded", k.span);
      Entry* e = find(*t, k.text);
      if (!e) {
        t = &add_table(*t, k, kDotted, k.span);
        continue;
      }
      Value& v = e->value;
      // Dotted keys cannot add to a table that has its own header or was written inline.
      if (v.kind == Kind::table && !(Build::flags(v) & (kDefined | kInline))) t = &v;
      else return err_span("duplicate key", k.span);
    }
    const KeyPart& last = keys->back();
    // Checked before the value is read, so a repeated key is reported at the key even when its
    // value is also malformed.
    if (find(*t, last.text)) return err_span("duplicate key", last.span);
    // The value is built apart from the tree and adds nothing to it, so `t` still points at the
    // right table for the append.
    auto v = value(depth);
    if (!v) return std::unexpected(v.error());
    append(*t, Entry(last.text, last.span, std::move(*v)));
    return {};
  }

  // ---- values ----
  Result<Value> value(int depth) {
    if (eof()) return err("expected a value", p_);
    std::size_t start = p_;
    char c = s_[p_];
    Value v;
    if (c == '"' || c == '\'') {
      v.kind = Kind::string;
      Result<std::string> r = std::string();
      // Three quotes open a multi-line string. For `""` followed by something else this is false,
      // and the second quote closes an empty string.
      bool multi = peek(1) == c && peek(2) == c;
      p_ += multi ? 3 : 1;
      r = c == '"' ? basic_string_body(multi) : literal_string_body(multi);
      if (!r) return std::unexpected(r.error());
      v.set_text(*r);
    } else if (c == '[') {
      // Arrays and inline tables come back to `value` for their contents, so this limit also
      // bounds the depth of the call stack.
      if (depth + 1 > kMaxDepth) return err("recursion limit exceeded", p_);
      auto r = array(depth + 1);
      if (!r) return r;
      v = std::move(*r);
    } else if (c == '{') {
      if (depth + 1 > kMaxDepth) return err("recursion limit exceeded", p_);
      auto r = inline_table(depth + 1);
      if (!r) return r;
      v = std::move(*r);
    } else if (s_.substr(p_, 4) == "true" && !is_bare(peek(4))) {
      v.kind = Kind::boolean;
      v.boolean = true;
      p_ += 4;
    } else if (s_.substr(p_, 5) == "false" && !is_bare(peek(5))) {
      v.kind = Kind::boolean;
      p_ += 5;
    } else {
      auto r = scalar();
      if (!r) return r;
      v = std::move(*r);
    }
    // Set last, when the cursor stands after the value, so the span covers the value as written
    // with its quotes or brackets.
    v.set_span({start, p_});
    return v;
  }

  // Newlines and comments may stand between elements. After a comma the loop starts again and may
  // meet the closing bracket, so `[1, 2,]` is accepted; `[,]` fails for want of a value.
  Result<Value> array(int depth) {
    Value v;
    v.kind = Kind::array;
    // kInline without kAot closes the array to later headers.
    Build::set_flags(v, kInline | kDefined);
    ++p_;  // '['
    while (true) {
      if (auto r = skip_ws_nl(); !r) return std::unexpected(r.error());
      if (eof()) return err("unterminated array", p_ ? p_ - 1 : 0);
      if (s_[p_] == ']') break;
      auto item = value(depth);
      if (!item) return item;
      Build::push_item(v, std::move(*item));
      if (auto r = skip_ws_nl(); !r) return std::unexpected(r.error());
      if (peek() == ',') { ++p_; continue; }
      if (peek() == ']') break;
      return err("expected `,` or `]`", p_);
    }
    ++p_;  // ']'
    Build::fit(v);  // a value array is whole once closed
    return v;
  }

  // Reads its pairs with `keyval`, so dotted keys and the duplicate check work as they do on
  // document lines. Newlines are refused between pairs, though a nested array or multi-line string
  // may contain them.
  Result<Value> inline_table(int depth) {
    Value v;
    v.kind = Kind::table;
    Build::set_flags(v, kInline | kDefined);
    ++p_;  // '{'
    skip_ws();
    if (peek() == '}') { ++p_; return v; }
    while (true) {
      skip_ws();
      // Reaching '}' here means a comma came before it, so `{a = 1,}` is refused; `{}` has already
      // returned above.
      if (eof() || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '}') return err("expected a key", p_);
      if (auto r = keyval(v, depth); !r) return std::unexpected(r.error());
      skip_ws();
      if (peek() == ',') { ++p_; continue; }
      if (peek() == '}') { ++p_; return v; }
      return err("expected `,` or `}`", p_);
    }
  }

  // ---- strings ----
  // After the opening quote(s); leaves the cursor after the closing one(s).
  Result<std::string> basic_string_body(bool multi) {
    std::string out;
    // The cursor is already past the opening quotes, so `open - 1` in the error below is the last
    // of them.
    std::size_t open = p_;
    if (multi) skip_first_newline();
    while (true) {
      if (eof()) return err("unterminated string", open ? open - 1 : 0);
      // Ordinary bytes are copied as one run, up to a quote, a backslash or a control character.
      std::size_t run = p_;
      while (!eof()) {
        unsigned char c = static_cast<unsigned char>(s_[p_]);
        if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) break;
        ++p_;
      }
      out.append(s_.data() + run, p_ - run);
      // At the end of the text, this goes back to the check at the top of the loop, which reports
      // the unterminated string.
      if (eof()) continue;
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        if (!multi) { ++p_; return out; }
        std::size_t n = 0;
        while (peek(n) == '"') ++n;
        // One or two quotes in a row are content of a multi-line string.
        if (n < 3) { out.append(n, '"'); p_ += n; continue; }
        // Up to two quotes may stand right before the closing three. A run of five adds two to the
        // text; with six the error points at the sixth.
        if (n > 5) return err("invalid string: too many quotes", p_ + 5);
        out.append(n - 3, '"');
        p_ += n;
        return out;
      }
      if (c == '\\') {
        if (auto r = escape(out, multi); !r) return std::unexpected(r.error());
        continue;
      }
      if (c == '\t') { out += '\t'; ++p_; continue; }
      if (multi && (c == '\n' || (c == '\r' && peek(1) == '\n'))) {
        // CRLF is stored as LF, so the text does not depend on the file's line endings.
        out += '\n';
        p_ += c == '\r' ? 2 : 1;
        continue;
      }
      return err(c == '\n' || c == '\r' ? "unterminated string" : "invalid character in string", p_);
    }
  }
  // A newline directly after the opening three quotes is not part of the string; any later one is.
  void skip_first_newline() {
    if (peek() == '\n') ++p_;
    else if (peek() == '\r' && peek(1) == '\n') p_ += 2;
  }
  // Starts on the backslash and must leave the cursor after the whole escape, since the caller
  // goes straight on from there.
  Result<void> escape(std::string& out, bool multi) {
    std::size_t at = p_;
    ++p_;  // '\'
    char c = peek();
    switch (c) {
      case 'b': out += '\b'; ++p_; return {};
      case 't': out += '\t'; ++p_; return {};
      case 'n': out += '\n'; ++p_; return {};
      case 'f': out += '\f'; ++p_; return {};
      case 'r': out += '\r'; ++p_; return {};
      case '"': out += '"'; ++p_; return {};
      case '\\': out += '\\'; ++p_; return {};
      case 'u':
      case 'U': {
        std::size_t n = c == 'u' ? 4 : 8;
        ++p_;
        std::uint32_t cp = 0;
        for (std::size_t i = 0; i < n; ++i) {
          char h = peek();
          if (!is_hex(h)) return err("invalid unicode escape", at, p_ - at + 1);
          // `h | 0x20` lowers a letter, so 'A' becomes 'a' and counts as 10. Eight hex digits fill
          // the 32 bits exactly, so the sum cannot overflow.
          cp = cp * 16 + static_cast<std::uint32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
          ++p_;
        }
        // Surrogates and values beyond Unicode must stop here, because `append_utf8` encodes
        // whatever number it is given.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return err("invalid unicode escape", at, p_ - at);
        text::append_utf8(out, cp);
        return {};
      }
      default:
        break;
    }
    if (multi) {
      // A line-ending backslash: drop the whitespace and newlines that follow.
      std::size_t q = p_;
      while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t')) ++q;
      // Spaces may stand between the backslash and the newline, but the newline must follow: a
      // backslash, a space and `x` are an invalid escape.
      if (q < s_.size() && (s_[q] == '\n' || (s_[q] == '\r' && q + 1 < s_.size() && s_[q + 1] == '\n'))) {
        p_ = q;
        // Further blank lines and indentation go too, so the text resumes at the next visible
        // character.
        while (!eof()) {
          if (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n') ++p_;
          else if (s_[p_] == '\r' && peek(1) == '\n') p_ += 2;
          else break;
        }
        return {};
      }
    }
    return err("invalid escape sequence", at, 2);
  }
  // There are no escapes here: a backslash is copied like any other byte. Runs of quotes follow
  // the same counts as in basic strings.
  Result<std::string> literal_string_body(bool multi) {
    std::size_t open = p_;
    std::string out;
    if (multi) skip_first_newline();
    while (true) {
      if (eof()) return err("unterminated string", open ? open - 1 : 0);
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '\'') {
        if (!multi) { ++p_; return out; }
        std::size_t n = 0;
        while (peek(n) == '\'') ++n;
        if (n < 3) { out.append(n, '\''); p_ += n; continue; }
        if (n > 5) return err("invalid string: too many quotes", p_ + 5);
        out.append(n - 3, '\'');
        p_ += n;
        return out;
      }
      if (multi && (c == '\n' || (c == '\r' && peek(1) == '\n'))) {
        out += '\n';
        p_ += c == '\r' ? 2 : 1;
        continue;
      }
      // Outside multi-line strings a newline lands here and is reported as an unterminated string;
      // tab is the one control character let through.
      if ((c < 0x20 && c != '\t') || c == 0x7F)
        return err(c == '\n' || c == '\r' ? "unterminated string" : "invalid character in string", p_);
      out += static_cast<char>(c);
      ++p_;
    }
  }

  // ---- numbers, booleans and date-times ----
  Result<Value> scalar() {
    std::size_t start = p_;
    // Date-times: 4 digits and '-', or 2 digits and ':'.
    if (is_digit(peek()) && is_digit(peek(1))) {
      // Four digits and '-' settle it: `1234-5` is reported as a bad date-time, not as a bad
      // integer.
      if (is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-') return datetime();
      if (peek(2) == ':') return datetime();
    }
    while (!eof() && (is_bare(s_[p_]) || s_[p_] == '+' || s_[p_] == '.')) ++p_;
    // The token takes in everything that could belong to a number, so `12abc` is refused whole and
    // not read as 12 with a rest.
    std::string_view tok = s_.substr(start, p_ - start);
    if (tok.empty()) return err("expected a value", start);
    Value v;
    if (number(tok, v)) return v;
    return err_span(looks_float(tok) ? "invalid float" : "invalid integer", Span{start, p_});
  }
  // Only picks the wording of the error. Prefixed numbers are ruled out first, since the `e` in
  // `0x1e` is a digit; `i` and `n` stand for inf and nan.
  static bool looks_float(std::string_view t) {
    if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) return false;
    return t.find_first_of(".eEin") != std::string_view::npos;
  }
  // Digits with single underscores between them, checked by `ok`.
  template <class Ok>
  static bool digits(std::string_view t, Ok ok, std::string& out) {
    if (t.empty() || !ok(t.front()) || !ok(t.back())) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '_') {
        if (!ok(t[i + 1])) return false;  // back is a digit, so i + 1 is in range
        continue;
      }
      if (!ok(t[i])) return false;
      // Underscores are left out of the copy: `1_000` gives "1000", while `1__0` and `1_` are
      // refused.
      out += t[i];
    }
    return true;
  }
  // Checks the form and stores cleaned text without converting it, so no size limit on numbers
  // applies here: `+1_000` becomes "1000". On false, `v` may be partly filled and must be dropped.
  static bool number(std::string_view t, Value& v) {
    std::string_view body = t;
    bool neg = false, signed_ = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      neg = body[0] == '-';
      signed_ = true;
      body.remove_prefix(1);
    }
    if (body == "inf" || body == "nan") {
      v.kind = Kind::floating;
      v.set_text(std::string(neg ? "-" : "") + std::string(body));
      return true;
    }
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
      // Only decimal numbers take a sign; `-0x1` is refused.
      if (signed_) return false;
      char r = body[1];
      // The unary plus turns each lambda into a plain function pointer, giving the branches one
      // common type.
      auto ok = r == 'x' ? +[](char c) { return is_hex(c); }
                : r == 'o' ? +[](char c) { return c >= '0' && c <= '7'; }
                           : +[](char c) { return c == '0' || c == '1'; };
      v.kind = Kind::integer;
      // The radix is kept apart from the digits: `0xFF_00` is stored as "FF00" with radix 16.
      v.radix = r == 'x' ? 16 : r == 'o' ? 8 : 2;
      std::string out;
      if (!digits(body.substr(2), ok, out)) return false;
      v.set_text(out);
      return true;
    }
    auto dig = [](char c) { return is_digit(c); };
    std::size_t cut = body.find_first_of(".eE");
    std::string_view ip = body.substr(0, cut);
    std::string int_digits;
    if (!digits(ip, dig, int_digits)) return false;
    // `01` is refused, while `0` and `0.5` pass because their integer part is a single digit.
    if (int_digits.size() > 1 && int_digits[0] == '0') return false;
    if (cut == std::string_view::npos) {
      v.kind = Kind::integer;
      v.set_text(neg ? "-" + int_digits : int_digits);
      return true;
    }
    std::string out = neg ? "-" + int_digits : int_digits;
    std::string_view rest = body.substr(cut);
    if (rest[0] == '.') {
      std::size_t e = rest.find_first_of("eE");
      out += '.';
      // Takes what lies between the dot and the exponent. In `6.02E+23` the rest is ".02E+23" with
      // e at 3, so two characters, "02", are read; the stored text is "6.02e+23". Both `1.` and
      // `1.e3` fail on the empty fraction.
      if (!digits(rest.substr(1, e == std::string_view::npos ? e : e - 1), dig, out)) return false;
      rest = e == std::string_view::npos ? std::string_view() : rest.substr(e);
    }
    if (!rest.empty()) {
      out += 'e';
      rest.remove_prefix(1);
      if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        out += rest[0];
        rest.remove_prefix(1);
      }
      if (!digits(rest, dig, out)) return false;
    }
    v.kind = Kind::floating;
    v.set_text(out);
    return true;
  }

  // On failure the cursor stays at the character that is no digit, so the error span runs up to
  // it.
  bool take_digits(std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!is_digit(peek())) return false;
      out = out * 10 + (s_[p_] - '0');
      ++p_;
    }
    return true;
  }
  bool time_part() {
    int h, m, sec;
    if (!take_digits(2, h) || peek() != ':') return false;
    ++p_;
    if (!take_digits(2, m) || peek() != ':') return false;
    ++p_;
    if (!take_digits(2, sec)) return false;
    // A second of 60 is let through, as leap seconds need.
    if (h > 23 || m > 59 || sec > 60) return false;
    if (peek() == '.') {
      ++p_;
      // A dot must be followed by at least one digit; beyond that the fraction may have any
      // length.
      if (!is_digit(peek())) return false;
      while (is_digit(peek())) ++p_;
    }
    return true;
  }
  // Checks the fields but stores the text as written, with its separator and offset unchanged.
  Result<Value> datetime() {
    std::size_t start = p_;
    // The span is at least one byte long, even if the cursor has not moved.
    auto bad = [&] { return err_span("invalid date-time", Span{start, std::max(p_, start + 1)}); };
    Value v;
    v.kind = Kind::datetime;
    if (peek(2) == ':') {
      if (!time_part()) return bad();
    } else {
      int y, mo, d;
      // The result needs no check, since `scalar` has already seen four digits and '-'.
      take_digits(4, y);
      ++p_;  // '-'
      if (!take_digits(2, mo) || peek() != '-') return bad();
      ++p_;
      if (!take_digits(2, d)) return bad();
      // February has 29 days here, and the leap-year test below takes the last one away in other
      // years: 2000 keeps it, 1900 does not.
      static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
      // The month is tested before it is used as an index into kDays.
      if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return bad();
      char sep = peek();
      // A space counts as the separator only when two digits and a colon follow, so in `1979-05-27
      // # note` the value ends with the date.
      bool has_time = (sep == 'T' || sep == 't') || (sep == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':');
      if (has_time) {
        ++p_;
        if (!time_part()) return bad();
        char z = peek();
        if (z == 'Z' || z == 'z') {
          ++p_;
        } else if (z == '+' || z == '-') {
          ++p_;
          int oh, om;
          if (!take_digits(2, oh) || peek() != ':') return bad();
          ++p_;
          if (!take_digits(2, om) || oh > 23 || om > 59) return bad();
        }
      }
    }
    // Refuses leftovers stuck to the value, such as the `Z` in `07:32:00Z`, because a time without
    // a date takes no offset.
    if (!eof() && (is_bare(s_[p_]) || s_[p_] == ':' || s_[p_] == '.' || s_[p_] == '+')) return bad();
    v.set_text(s_.substr(start, p_ - start));
    return v;
  }

  // Each table sorted by key, and every block at its exact size.
  static void finish(Value& v) {
    Build::fit(v);
    if (v.kind == Kind::table) {
      auto all = v.entries();
      // Duplicates were refused while parsing, so the keys differ and the order is fully
      // determined although std::sort is not stable.
      std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.key() < b.key(); });
      // The recursion goes no deeper than the nesting that kMaxDepth allowed during parsing.
      for (auto& e : all) finish(e.value);
    } else if (v.kind == Kind::array) {
      for (auto& i : v.items()) finish(i);
    }
  }
};

}  // namespace

std::string_view kind_word(Kind k) {
  switch (k) {
    case Kind::string: return "string";
    case Kind::integer: return "integer";
    case Kind::floating: return "float";
    case Kind::boolean: return "boolean";
    case Kind::datetime: return "datetime";
    case Kind::array: return "array";
    case Kind::table: return "table";
  }
  // Reached only if `k` holds none of the values listed above.
  return "value";
}

// Each call has its own Parser, so calls share no state.
Result<Value> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace ovist_protocol::toml
