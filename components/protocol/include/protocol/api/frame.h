// What the recorder's WebSocket session does with one frame from a client: a request to carry
// out, an error reply to send at once, or closing the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
inline constexpr FrameClose kOverlongFrame{1009, "command is longer than 1048576 bytes"};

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

// The `id` of a frame longer than the command cap, found while its bytes go by (none of them is
// kept): the last `id` member of its outermost object whose value is a whole number that fits 32
// bits, member names read with their escapes decoded, when the frame is one object. Only the frame's strings and brackets are
// followed on the way, so a frame that is no JSON may still give one.
class OverlongId {
 public:
  void feed(std::string_view bytes);
  // Once the frame has ended: none unless it was one whole object.
  std::optional<std::uint32_t> id() const { return state_ == State::done ? id_ : std::nullopt; }

 private:
  enum class State { start, key_wanted, key, key_escape, colon, value, id_digits, other_value, dead, done };
  bool end_number();
  State state_ = State::start;
  std::optional<std::uint32_t> id_;
  std::uint64_t depth_ = 0;    // within a value of the outermost object: how deep
  bool in_string_ = false;     // within a value: in a string
  bool escaped_ = false;       // the byte before was a backslash in a string
  std::string key_;            // the member name so far, decoded; cut short past two bytes
  std::string escape_;         // a \u escape of a member name under way
  std::uint64_t number_ = 0;   // the id's digits so far
  bool number_fits_ = true;
};

// What a text frame longer than the command cap comes to: the badRequest reply "invalid command:
// command is longer than 1048576 bytes" to its id, or without one a close with 1009.
FrameOutcome overlong_frame(std::optional<std::uint32_t> id);

}  // namespace ovist_protocol::api
