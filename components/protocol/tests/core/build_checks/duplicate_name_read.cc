// Must not build: a record that is only read, with two members of one JSON name.
#include "protocol/json.h"

namespace json = ovist_protocol::json;

struct Twice {
  int first = 0;
  int second = 0;
  static constexpr std::string_view kJsonName = "Twice";
  static constexpr auto fields() { return json::fields(json::field("n", &Twice::first), json::field("n", &Twice::second)); }
};

bool readable(std::string_view text) { return json::from_json<Twice>(text).has_value(); }
