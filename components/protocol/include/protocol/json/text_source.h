// Reads values straight from a JSON text in one pass, keeping the place reached for fault
// positions. Records, lists and scalars are read in place; tagged values are buffered into a
// Value until their tag is known. One reading at a time; not shared between threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/json/error.h"
#include "protocol/json/names.h"
#include "protocol/json/source_common.h"
#include "protocol/json/value.h"

namespace ovist_protocol::json {

// The outcome of reading a tagged value's tag: the variant and the other members or elements.
struct TagRead {
  std::size_t index;
  Value rest;  // an Object (object form) or an Array (array form)
};

class TextSource {
 public:
  static constexpr bool kFromText = true;
  explicit TextSource(std::string_view text) : text_(text) {}

  Result<bool> read_bool();
  template <class I>
  Result<I> read_integer() {
    auto n = read_number_for(number_name<I>());
    if (!n) return std::unexpected(std::move(n.error()));
    auto r = number_to_integer<I>(*n, number_name<I>());
    if (!r) return std::unexpected(locate(std::move(r.error())));
    return r;
  }
  template <class F>
  Result<F> read_float() {
    auto n = read_number_for(number_name<F>());
    if (!n) return std::unexpected(std::move(n.error()));
    auto r = number_to_float<F>(*n, number_name<F>());
    if (!r) return std::unexpected(locate(std::move(r.error())));
    return r;
  }
  Result<std::string> read_string(std::string_view expected = "a string");
  // A string as a view into the text or the scratch; valid until the next read.
  Result<std::string_view> read_string_view(std::string_view expected);
  // True (and consumed) when the next value is null.
  Result<bool> read_null();

  // Reads a JSON array, handing each element to `element(TextSource&) -> Result<void>`.
  template <class F>
  Result<void> read_seq(std::string_view expected, F&& element) {
    skip_ws();
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    if (peek() != '[') return std::unexpected(invalid_type_here(expected));
    if (auto d = enter(); !d) return d;
    ++pos_;
    bool first = true;
    for (;;) {
      auto more = has_next_element(first);
      if (!more) return leave_with(std::move(more.error()), ']');
      if (!*more) break;
      if (auto r = element(*this); !r) return leave_with(std::move(r.error()), ']');
    }
    ++pos_;  // ']'
    leave();
    return {};
  }

  // Reads a record in object or array form. `rec` offers match(name) -> int (-1: unknown),
  // seen(i), read(i, source), finish() and finish_positional(count).
  template <class Rec>
  Result<void> read_struct(const StructInfo& info, Rec& rec) {
    skip_ws();
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    char c = peek();
    if (c == '{') {
      if (auto d = enter(); !d) return d;
      ++pos_;
      bool first = true;
      for (;;) {
        auto more = has_next_key(first);
        if (!more) return leave_with(std::move(more.error()), '}');
        if (!*more) break;
        auto key = parse_key();
        if (!key) return leave_with(std::move(key.error()), '}');
        int idx = rec.match(*key);
        if (idx >= 0 && rec.seen(static_cast<std::size_t>(idx)))
          return leave_with(fault::duplicate_field(*key), '}');
        if (auto colon = parse_colon(); !colon) return leave_with(std::move(colon.error()), '}');
        Result<void> r = idx < 0 ? skip_value() : rec.read(static_cast<std::size_t>(idx), *this);
        if (!r) return leave_with(std::move(r.error()), '}');
      }
      ++pos_;  // '}'
      leave();
      if (auto r = rec.finish(); !r) return std::unexpected(locate(std::move(r.error())));
      return {};
    }
    if (c == '[') {
      if (auto d = enter(); !d) return d;
      ++pos_;
      bool first = true;
      std::size_t i = 0;
      for (; i < info.member_count; ++i) {
        auto more = has_next_element(first);
        if (!more) return leave_with(std::move(more.error()), ']');
        if (!*more) break;
        if (auto r = rec.read(i, *this); !r) return leave_with(std::move(r.error()), ']');
      }
      if (i < info.member_count) {
        ++pos_;  // ']'
        leave();
        if (auto r = rec.finish_positional(i); !r) return std::unexpected(locate(std::move(r.error())));
        return {};
      }
      if (auto r = end_seq(); !r) {
        leave();
        return r;
      }
      leave();
      if (auto r = rec.finish_positional(i); !r) return std::unexpected(locate(std::move(r.error())));
      return {};
    }
    return std::unexpected(invalid_type_here(info.expected()));
  }

  // Reads a tagged value's tag (from text: a string) and buffers the rest.
  Result<TagRead> read_tagged(const TagInfo& info);

  // The place reached, to come back to (the tagged values' direct path).
  struct Mark {
    std::size_t pos;
    int depth;
  };
  Mark mark() const { return {pos_, depth_}; }
  void rewind(Mark m) {
    pos_ = m.pos;
    depth_ = m.depth;
  }
  // An object whose first member is the tag, with a known name: consumes `{"tag":"name"` and
  // gives the variant's index; otherwise nothing (the caller rewinds and buffers).
  std::optional<std::size_t> leading_tag(const TagInfo& info);
  // The members after a leading tag, up to and with the closing brace, into `rec`. Any fault
  // (the tag again included) only says that the buffered path must be taken.
  template <class Rec>
  bool read_members_after_tag(const TagInfo& info, Rec& rec) {
    bool first = false;
    for (;;) {
      auto more = has_next_key(first);
      if (!more) return false;
      if (!*more) break;
      auto key = parse_key();
      if (!key || *key == info.tag_member) return false;
      int idx = rec.match(*key);
      if (idx >= 0 && rec.seen(static_cast<std::size_t>(idx))) return false;
      if (!parse_colon()) return false;
      if (!(idx < 0 ? skip_value() : rec.read(static_cast<std::size_t>(idx), *this))) return false;
    }
    ++pos_;  // '}'
    leave();
    return static_cast<bool>(rec.finish());
  }
  // Reads a unit enumeration: a name, or the object form {"name":null}.
  Result<std::size_t> read_unit_enum(const NameTable& names);
  // Buffers the next value whole.
  Result<Value> read_value();
  Result<void> skip_value();
  // The next value when it is a number; any other value is passed over without buffering it.
  Result<std::optional<Number>> read_number_or_skip();
  // The fault for a value of the wrong kind, describing the value found.
  Error invalid_type_here(std::string_view expected);
  // Gives a fault without a position the place reached now.
  Error locate(Error e) const;
  // After the whole value: only whitespace may follow.
  Result<void> end();

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++pos_;
    }
  }
  Error error_at(std::string message, std::size_t consumed) const;
  Error error_here(std::string message) const { return error_at(std::move(message), pos_); }
  Error peek_error(std::string message) const {
    return error_at(std::move(message), pos_ < text_.size() ? pos_ + 1 : pos_);
  }
  Result<void> enter() {
    if (--depth_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
    return {};
  }
  void leave() { ++depth_; }
  // A fault inside a list or object: the closing bracket is taken if it is next, then the fault
  // gets the place reached unless it has one.
  std::unexpected<Error> leave_with(Error e, char close) {
    leave();
    if (!e.has_position()) {
      skip_ws();
      if (!at_end() && peek() == close) ++pos_;
      e = locate(std::move(e));
    }
    return std::unexpected(std::move(e));
  }
  Result<bool> has_next_element(bool& first);
  Result<bool> has_next_key(bool& first);
  Result<void> parse_colon();
  Result<void> end_seq();
  Result<std::string_view> parse_key() { return parse_string_view(); }
  // Parses the string at pos_ (an opening quote); the view points into the text or the scratch.
  Result<std::string_view> parse_string_view();
  Result<void> parse_ident(std::string_view rest);
  Result<Number> parse_number();
  Result<Number> read_number_for(std::string_view expected);
  Result<void> value_inner(Value* out);
  // The fault when a value being buffered runs out of its budget.
  Error over_budget() const { return error_here(fault::too_large_to_buffer(budget_.limit()).message); }
  Result<std::size_t> unit_enum_object(const NameTable& names);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 128;
  std::string scratch_;
  BufferBudget budget_;  // of the value being buffered
};

}  // namespace ovist_protocol::json
