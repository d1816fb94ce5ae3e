#include "protocol/api/frame.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "protocol/api/command_caps.h"
#include "protocol/api/command_texts.h"

namespace ovist_protocol::api {

namespace {

// The members of a frame read only for its `id`: every other member, and every id that is not
// a number, is passed over without being buffered.
struct IdLookup {
  std::optional<std::uint32_t> id;

  int match(std::string_view name) const { return name == "id" ? 0 : -1; }
  // A repeated id is no fault here: the last one given counts.
  bool seen(std::size_t) const { return false; }
  json::Result<void> read(std::size_t, json::TextSource& s) {
    auto n = s.read_number_or_skip();
    if (!n) return std::unexpected(std::move(n.error()));
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    id.reset();
    if (*n && (*n)->cls == json::Number::Class::unsigned_int && (*n)->u <= kMax)
      id = static_cast<std::uint32_t>((*n)->u);
    return {};
  }
  json::Result<void> finish() { return {}; }
  // An array is not an object: it has no id.
  json::Result<void> finish_positional(std::size_t) { return json::fail("not an object"); }
};

// The `id` of a frame that did not read as a ClientMessage, when the text is one JSON object
// whose `id` (the last one given) is a whole number that fits 32 bits.
std::optional<std::uint32_t> readable_id(std::string_view text) {
  json::TextSource s(text);
  IdLookup lookup;
  if (!s.read_struct(json::StructInfo{"ClientMessage", {}, 0}, lookup)) return std::nullopt;
  if (!s.end()) return std::nullopt;
  return lookup.id;
}

ServerMessage bad_request(std::uint32_t id, std::string fault) {
  return ServerMessage::err(id, ApiError{ErrorCode::bad_request, "invalid command: " + fault});
}

}  // namespace

std::optional<ServerMessage> refusal_of(std::string_view text, const ClientMessage& message) {
  if (auto caps = check_caps(text, message); !caps) return bad_request(message.id, std::move(caps.error()));
  if (auto texts = check_path_texts(message.command); !texts) return bad_request(message.id, std::move(texts.error()));
  return std::nullopt;
}

FrameOutcome read_text_frame(std::string_view text) {
  auto message = ClientMessage::deserialize(text);
  if (message) {
    if (auto refused = refusal_of(text, *message)) return std::move(*refused);
    return std::move(*message);
  }
  if (auto id = readable_id(text)) return bad_request(*id, message.error().display());
  return kNotClientMessage;
}

}  // namespace ovist_protocol::api
