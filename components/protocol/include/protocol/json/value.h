// The buffered JSON value: a parsed JSON value held in memory. Objects keep their members in
// written order with repeated names kept, as tagged values need them; numbers keep their class.
#pragma once

#include <algorithm>
#include <cstddef>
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

// What a value buffered from a text may hold in memory: two and a half times the text's size,
// and at least kFloor (so that small texts of dense lists read). Every block the value allocates
// is counted when it is allocated, a list's old block until its elements have moved to the new
// one, so the memory taken stays within the budget whatever the value's shape (an array of
// zeros takes twenty times its text).
class BufferBudget {
 public:
  static constexpr std::size_t kFloor = std::size_t{4} << 20;

  explicit BufferBudget(std::size_t text_size = 0) : limit_(std::max(kFloor, text_size / 2 * 5)) {}

  std::size_t limit() const { return limit_; }
  // Room for one more element of `list`: false, and nothing counted, when its growth would not fit.
  template <class E>
  bool room_for(const std::vector<E>& list) {
    if (list.size() < list.capacity()) return true;
    std::size_t grown = list.size() + std::max<std::size_t>(list.size(), 1);
    if (!take(grown * sizeof(E))) return false;
    if (list.capacity() > 0) used_ -= list.capacity() * sizeof(E) + kBlock;
    return true;
  }
  // Room for a text of `length` bytes kept in a value (a short one lives inside the string).
  bool room_for_text(std::size_t length) { return length <= kShortText || take(length + 1); }

 private:
  // Counts a block of `bytes` and the allocator's own share of it.
  bool take(std::size_t bytes) {
    if (bytes + kBlock > limit_ - used_) return false;
    used_ += bytes + kBlock;
    return true;
  }
  static constexpr std::size_t kBlock = 16;
  static constexpr std::size_t kShortText = 15;
  std::size_t limit_;
  std::size_t used_ = 0;
};

// The description of a value in fault texts: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);

}  // namespace ovist_protocol::json
