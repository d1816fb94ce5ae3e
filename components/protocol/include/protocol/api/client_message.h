// A client's request: an id of its choosing, echoed in the response, and the command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/api/command.h"
#include "protocol/json.h"

namespace ovist_protocol::api {

struct ClientMessage {
  std::uint32_t id = 0;
  Command command;

  static constexpr std::string_view kJsonName = "ClientMessage";
  static constexpr auto fields() {
    return json::fields(json::field("id", &ClientMessage::id), json::field("command", &ClientMessage::command));
  }
  bool operator==(const ClientMessage&) const = default;

  // The compact frame text: `id`, then `command` with its tag first.
  std::string serialize() const;
  // Reads one whole frame text; only whitespace may follow the message.
  static json::Result<ClientMessage> deserialize(std::string_view text);
};

}  // namespace ovist_protocol::api

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<api::ClientMessage>;
}  // namespace ovist_protocol::json
