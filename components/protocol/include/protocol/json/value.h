// The buffered JSON value: a parsed JSON value held in memory. Objects keep their members in
// written order with repeated names kept, as tagged values need them; numbers keep their class.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ovist_protocol::json {

struct Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

struct Null {
  bool operator==(const Null&) const = default;
};

struct Value {
  std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data;

  Value() = default;
  Value(Null) {}
  Value(bool b) : data(b) {}
  Value(std::uint64_t u) : data(u) {}
  Value(std::int64_t i) : data(i) {}
  Value(double d) : data(d) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(Array a) : data(std::move(a)) {}
  Value(Object o) : data(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<Null>(data); }
  template <class T>
  T* get() { return std::get_if<T>(&data); }
  template <class T>
  const T* get() const { return std::get_if<T>(&data); }

  bool operator==(const Value&) const = default;
};

// The generic form of a value: every object's members ordered by name (byte order), a repeated
// name keeping the value written last. Writing such a value gives members in ascending order.
Value to_generic(Value v);

// The description of a value in fault texts: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);

}  // namespace ovist_protocol::json
