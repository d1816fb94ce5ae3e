// What the recorder's WebSocket session does with one frame from a client: a request to carry
// out, an error reply to send at once, or closing the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "protocol/api/client_message.h"
#include "protocol/api/server_message.h"

namespace ovist_protocol::api {

struct FrameClose {
  std::uint16_t code = 0;
  std::string_view reason;
  bool operator==(const FrameClose&) const = default;
};

inline constexpr FrameClose kNotClientMessage{1007, "messages must be ClientMessage JSON"};
inline constexpr FrameClose kBinaryFrame{1003, "binary messages are not supported"};

// A request, a reply to send for it without running anything, or a close.
using FrameOutcome = std::variant<ClientMessage, ServerMessage, FrameClose>;

// The badRequest reply "invalid command: {fault}" for `message`, read from `text`, when the text
// goes past a cap of command_caps.h or a folder, path or URL text of the command holds a NUL (see
// command_texts.h); none when the command may be carried out. Every reader of commands asks it:
// the recorder's WebSocket (below) and the cloud gateway.
std::optional<ServerMessage> refusal_of(std::string_view text, const ClientMessage& message);

// A text frame: a ClientMessage; the reply of refusal_of when there is one; else, when the text
// is an object with a readable `id`, a badRequest reply "invalid command: {fault}" with the
// reader's fault; else a close with 1007. Reading takes memory within a few times the frame's
// size whatever its shape.
FrameOutcome read_text_frame(std::string_view text);

}  // namespace ovist_protocol::api
