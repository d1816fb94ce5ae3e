/*
 * Builds the messages that go to a client and converts them to and from JSON. A reply, ok or err,
 * carries the id of the request it answers, while a pushed event carries none.
 */
#include "protocol/api/server_message.h"

#include <utility>

namespace ovist_protocol::api {

ServerMessage ServerMessage::ok(std::uint32_t id, ResponseBody body) {
  // The body is taken by value and moved inward, so a caller that hands over a temporary pays for
  // no copy.
  return Response{id, ResponseResult{ResponseResult::Ok{std::move(body)}}};
}

ServerMessage ServerMessage::err(std::uint32_t id, ApiError error) {
  return Response{id, ResponseResult{ResponseResult::Err{std::move(error)}}};
}

ServerMessage ServerMessage::pushed(status::DaemonEvent event) { return Event{std::move(event)}; }

std::string ServerMessage::serialize() const { return json::to_json(*this); }

json::Result<ServerMessage> ServerMessage::deserialize(std::string_view text) {
  return json::from_json<ServerMessage>(text);
}

}  // namespace ovist_protocol::api

// This record's codec, instantiated here only.
namespace ovist_protocol::json {

template struct TaggedCodec<api::ResponseResult>;
template struct TaggedCodec<api::ServerMessage>;

}  // namespace ovist_protocol::json
