// Must not build: a tagged value, only written, one of whose variants has a member named as the
// tag member, so that its written form would hold "type" twice.
#include "protocol/json.h"

namespace json = ovist_protocol::json;

struct Typed {
  int type = 0;
  static constexpr std::string_view kTag = "typed";
  static constexpr auto fields() { return json::fields(json::field("type", &Typed::type)); }
};

struct Choice : json::Tagged<json::Unit<"none">, Typed> {
  static constexpr std::string_view kJsonName = "Choice";
  using Tagged::Tagged;
};

std::string written() { return json::to_json(Choice{Typed{}}); }
