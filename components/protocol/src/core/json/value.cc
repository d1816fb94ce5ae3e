// The buffered value's generic form and its descriptions in fault texts.
#include "protocol/json/value.h"

#include <algorithm>

#include "protocol/json/number_format.h"

namespace ovist_protocol::json {

Value to_generic(Value v) {
  if (auto* a = v.get<Array>()) {
    for (Value& e : *a) e = to_generic(std::move(e));
  } else if (auto* o = v.get<Object>()) {
    // Stable sort keeps repeated names in written order; the last of each run wins.
    std::stable_sort(o->begin(), o->end(), [](const Member& x, const Member& y) { return x.first < y.first; });
    Object out;
    out.reserve(o->size());
    for (auto& m : *o) {
      m.second = to_generic(std::move(m.second));
      if (!out.empty() && out.back().first == m.first) out.back().second = std::move(m.second);
      else out.push_back(std::move(m));
    }
    *o = std::move(out);
  }
  return v;
}

std::string describe(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Null>) return "null";
        else if constexpr (std::is_same_v<X, bool>) return x ? "boolean `true`" : "boolean `false`";
        else if constexpr (std::is_same_v<X, std::uint64_t> || std::is_same_v<X, std::int64_t>)
          return describe_integer(x);
        else if constexpr (std::is_same_v<X, double>) return describe_float(x);
        else if constexpr (std::is_same_v<X, std::string>) return describe_string(x);
        else if constexpr (std::is_same_v<X, Array>) return "sequence";
        else return "map";
      },
      v.data);
}

}  // namespace ovist_protocol::json
