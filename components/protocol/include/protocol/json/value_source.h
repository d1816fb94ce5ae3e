// Reads values from a buffered JSON value (the members of a tagged value, and everything nested
// in them). Faults carry no position. Reading takes the value over: texts are moved out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/json/error.h"
#include "protocol/json/names.h"
#include "protocol/json/source_common.h"
#include "protocol/json/text_source.h"
#include "protocol/json/value.h"

namespace ovist_protocol::json {

// Wraps a reference to one buffered value and offers typed reads that check which alternative the
// variant holds, returning an invalid-type fault that describes the value when it is another.
// Lists and records are read by recursion: read_seq and read_struct wrap each nested value in a
// child source and pass it to the caller's callback or record reader, and the first failure ends
// the walk. The wrapped value must outlive the source, and since reads may move its contents out,
// it should be read once.
class ValueSource {
 public:
  static constexpr bool kFromText = false;
  explicit ValueSource(Value& v) : v_(v) {}

  Result<bool> read_bool() {
    if (auto* b = v_.get<bool>()) return *b;
    return std::unexpected(fault::invalid_type(describe(v_), "a boolean"));
  }
  template <class I>
  Result<I> read_integer() {
    auto n = number();
    if (!n) return std::unexpected(fault::invalid_type(describe(v_), number_name<I>()));
    return number_to_integer<I>(*n, number_name<I>());
  }
  template <class F>
  Result<F> read_float() {
    auto n = number();
    if (!n) return std::unexpected(fault::invalid_type(describe(v_), number_name<F>()));
    return number_to_float<F>(*n, number_name<F>());
  }
  Result<std::string> read_string(std::string_view expected = "a string") {
    if (auto* s = v_.get<std::string>()) return std::move(*s);
    return std::unexpected(fault::invalid_type(describe(v_), expected));
  }
  // Unlike read_string this leaves the text in place; the view points into the buffered string and
  // holds only while that string is alive and unchanged.
  Result<std::string_view> read_string_view(std::string_view expected) {
    if (auto* s = v_.get<std::string>()) return std::string_view(*s);
    return std::unexpected(fault::invalid_type(describe(v_), expected));
  }
  // A value that is not null yields false, not a fault, so the caller can go on to read it as
  // something else.
  Result<bool> read_null() { return v_.is_null(); }

  template <class F>
  Result<void> read_seq(std::string_view expected, F&& element) {
    auto* a = v_.get<Array>();
    if (!a) return std::unexpected(fault::invalid_type(describe(v_), expected));
    for (Value& e : *a) {
      ValueSource child(e);
      if (auto r = element(child); !r) return r;
    }
    return {};
  }

  template <class Rec>
  Result<void> read_struct(const StructInfo& info, Rec& rec) {
    if (auto* o = v_.get<Object>()) {
      for (auto& [name, value] : *o) {
        int idx = rec.match(name);
        // Unknown names are passed over before the duplicate check, so only a repeated known
        // member is a fault.
        if (idx < 0) continue;
        if (rec.seen(static_cast<std::size_t>(idx))) return std::unexpected(fault::duplicate_field(name));
        ValueSource child(value);
        if (auto r = rec.read(static_cast<std::size_t>(idx), child); !r) return r;
      }
      return rec.finish();
    }
    if (auto* a = v_.get<Array>()) {
      std::size_t i = 0;
      for (; i < info.member_count && i < a->size(); ++i) {
        ValueSource child((*a)[i]);
        if (auto r = rec.read(i, child); !r) return r;
      }
      // Gets the number of members filled, which is below member_count when the array is short.
      // With two members and three elements, both are read, this gets 2, and the length fault
      // below reports 3 against "2 elements in sequence".
      if (auto r = rec.finish_positional(i); !r) return r;
      if (a->size() > info.member_count) {
        std::string n = std::to_string(info.member_count);
        return std::unexpected(fault::invalid_length(
            a->size(), info.member_count == 1 ? "1 element in sequence" : n + " elements in sequence"));
      }
      return {};
    }
    return std::unexpected(fault::invalid_type(describe(v_), info.expected()));
  }

  Result<TagRead> read_tagged(const TagInfo& info);
  Result<std::size_t> read_unit_enum(const NameTable& names);
  Result<Value> read_value() { return std::move(v_); }
  // Nothing to advance past: each child is bound to its own value, not to a position in a text.
  Result<void> skip_value() { return {}; }
  Error invalid_type_here(std::string_view expected) const { return fault::invalid_type(describe(v_), expected); }
  Error locate(Error e) const { return e; }

 private:
  Result<Number> number() const {
    if (auto* u = v_.get<std::uint64_t>()) return Number{Number::Class::unsigned_int, *u, 0, 0};
    if (auto* i = v_.get<std::int64_t>()) return Number{Number::Class::signed_int, 0, *i, 0};
    if (auto* f = v_.get<double>()) return Number{Number::Class::floating, 0, 0, *f};
    // The empty error only signals "not a number"; read_integer and read_float replace it with a
    // fault naming the type they wanted.
    return std::unexpected(Error{});
  }
  Result<std::size_t> read_tag(const TagInfo& info, Value& tag) const;

  Value& v_;
};

}  // namespace ovist_protocol::json
