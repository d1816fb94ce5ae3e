// Must not build: a record with two members of one JSON name, declared with its codec as the
// library's records are, and used nowhere.
#include "protocol/json.h"

namespace json = ovist_protocol::json;

struct Twice {
  int first = 0;
  int second = 0;
  static constexpr std::string_view kJsonName = "Twice";
  static constexpr auto fields() { return json::fields(json::field("n", &Twice::first), json::field("n", &Twice::second)); }
};

extern template struct json::RecordCodec<Twice>;
