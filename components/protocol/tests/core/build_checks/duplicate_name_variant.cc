// Must not build: a tagged value, only written, one of whose variants has two members of one
// JSON name.
#include "protocol/json.h"

namespace json = ovist_protocol::json;

struct Twice {
  int first = 0;
  int second = 0;
  static constexpr std::string_view kTag = "twice";
  static constexpr auto fields() { return json::fields(json::field("n", &Twice::first), json::field("n", &Twice::second)); }
};

struct Choice : json::Tagged<json::Unit<"none">, Twice> {
  static constexpr std::string_view kJsonName = "Choice";
  using Tagged::Tagged;
};

std::string written() { return json::to_json(Choice{Twice{}}); }
