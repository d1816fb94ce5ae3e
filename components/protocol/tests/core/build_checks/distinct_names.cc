// Builds: the shapes of the refused declarations beside it, with distinct JSON names, read,
// written and declared as the library's records are.
#include "protocol/json.h"

namespace json = ovist_protocol::json;

struct Pair {
  int first = 0;
  int second = 0;
  static constexpr std::string_view kJsonName = "Pair";
  static constexpr auto fields() { return json::fields(json::field("n", &Pair::first), json::field("m", &Pair::second)); }
};

struct Typed {
  int kind = 0;
  static constexpr std::string_view kTag = "typed";
  static constexpr auto fields() { return json::fields(json::field("kind", &Typed::kind)); }
};

struct Choice : json::Tagged<json::Unit<"none">, Typed> {
  static constexpr std::string_view kJsonName = "Choice";
  using Tagged::Tagged;
};

extern template struct json::RecordCodec<Pair>;
template struct json::RecordCodec<Pair>;

bool readable(std::string_view text) { return json::from_json<Pair>(text).has_value(); }
std::string written() { return json::to_json(Pair{}) + json::to_json(Choice{Typed{}}); }
