#include "protocol/api/frame.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace ovist_protocol::api {

namespace {

// The `id` of a frame that did not read as a ClientMessage, when it is an object whose `id`
// (the last one given) is a whole number that fits 32 bits.
std::optional<std::uint32_t> readable_id(std::string_view text) {
  auto value = json::from_json<json::Value>(text);
  if (!value) return std::nullopt;
  const auto* object = value->get<json::Object>();
  if (!object) return std::nullopt;
  const json::Value* id = nullptr;
  for (const auto& [name, member] : *object)
    if (name == "id") id = &member;
  if (!id) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (const auto* u = id->get<std::uint64_t>(); u && *u <= kMax) return static_cast<std::uint32_t>(*u);
  if (const auto* i = id->get<std::int64_t>(); i && *i >= 0 && static_cast<std::uint64_t>(*i) <= kMax)
    return static_cast<std::uint32_t>(*i);
  return std::nullopt;
}

}  // namespace

FrameOutcome read_text_frame(std::string_view text) {
  auto message = ClientMessage::deserialize(text);
  if (message) return std::move(*message);
  if (auto id = readable_id(text))
    return ServerMessage::err(*id, ApiError{ErrorCode::bad_request, "invalid command: " + message.error().display()});
  return kNotClientMessage;
}

}  // namespace ovist_protocol::api
