#include "protocol/api/client_message.h"

namespace ovist_protocol::api {

std::string ClientMessage::serialize() const { return json::to_json(*this); }

json::Result<ClientMessage> ClientMessage::deserialize(std::string_view text) {
  return json::from_json<ClientMessage>(text);
}

}  // namespace ovist_protocol::api

// This record's codec, instantiated here only.
namespace ovist_protocol::json {

template struct RecordCodec<api::ClientMessage>;

}  // namespace ovist_protocol::json
