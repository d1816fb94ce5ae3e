// The buffered value's descriptions in fault texts.
#include "protocol/json/value.h"

#include <algorithm>

#include "protocol/json/number_format.h"

namespace ovist_protocol::json {

// Dispatches on the type held in the variant. Scalars are described with their value, while arrays
// and objects give only their kind, so a fault text doesn't grow with their size.
std::string describe(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        // The final else takes what the tests above leave, so a new alternative without its own
        // branch would be reported as a map.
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
