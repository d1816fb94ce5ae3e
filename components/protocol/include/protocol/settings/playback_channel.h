// The text messages of the direct playback channel between a PC and its viewer.
#pragma once

#include <string_view>

#include "protocol/json.h"
#include "protocol/settings/playback_plan.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

// The bytes of `piece` follow in binary messages.
struct PieceMessage {
  PlaybackPiece piece;
  static constexpr std::string_view kTag = "piece";
  static constexpr auto fields() { return json::fields(json::field("piece", &PieceMessage::piece)); }
  bool operator==(const PieceMessage&) const = default;
};

struct PlaybackChannelMessage : json::Tagged<PieceMessage, json::Unit<"end">, json::Unit<"stop">> {
  static constexpr std::string_view kJsonName = "PlaybackChannelMessage";
  using Tagged::Tagged;
  // No piece follows.
  using End = json::Unit<"end">;
  // The sender stops the playback.
  using Stop = json::Unit<"stop">;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<settings::PlaybackChannelMessage>;
}  // namespace ovist_protocol::json
