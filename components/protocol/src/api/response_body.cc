/*
 * Gives ResponseBody its JSON text forms and its copy, move and comparison operations, and
 * instantiates the codec for them.
 */
#include "protocol/api/response_body.h"

namespace ovist_protocol::api {

std::string ResponseBody::serialize() const { return json::to_json(*this); }

std::string ResponseBody::serialize_pretty() const { return json::to_json_pretty(*this); }

json::Result<ResponseBody> ResponseBody::deserialize(std::string_view text) {
  return json::from_json<ResponseBody>(text);
}

ResponseBody::ResponseBody() = default;
ResponseBody::ResponseBody(const ResponseBody&) = default;
// The noexcept condition has to match the declaration in the class. It matters to containers: a
// vector that grows moves its elements only if the move cannot throw, and otherwise copies them.
ResponseBody::ResponseBody(ResponseBody&&) noexcept(std::is_nothrow_move_constructible_v<Tagged>) = default;
ResponseBody& ResponseBody::operator=(const ResponseBody&) = default;
ResponseBody& ResponseBody::operator=(ResponseBody&&) noexcept(std::is_nothrow_move_assignable_v<Tagged>) = default;
ResponseBody::~ResponseBody() = default;
bool ResponseBody::operator==(const ResponseBody& other) const {
  // Compares as the Tagged base; without the casts this operator would call itself without end.
  return static_cast<const Tagged&>(*this) == static_cast<const Tagged&>(other);
}

}  // namespace ovist_protocol::api

// This record's codec, instantiated here only.
namespace ovist_protocol::json {

template struct TaggedCodec<api::ResponseBody>;

}  // namespace ovist_protocol::json
