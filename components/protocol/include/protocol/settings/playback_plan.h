// How a PC serves a session or clip to another device: the standalone MP4 pieces it sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

struct PlaybackPiece {
  std::uint32_t seq = 0;
  MediaTime start;
  MediaTime end;
  std::uint64_t bytes = 0;
  // SHA-256 of the piece's bytes, hexadecimal.
  std::string sha256;
  // The piece can be fetched through the cloud relay.
  bool relayed = false;

  static constexpr std::string_view kJsonName = "PlaybackPiece";
  static constexpr auto fields() {
    using S = PlaybackPiece;
    return json::fields(json::field("seq", &S::seq), json::field("start", &S::start), json::field("end", &S::end),
                        json::field("bytes", &S::bytes), json::field("sha256", &S::sha256),
                        json::field("relayed", &S::relayed));
  }
  bool operator==(const PlaybackPiece&) const = default;
};

struct PlaybackPlan {
  std::vector<PlaybackPiece> pieces;
  // This PC's answer to the viewer's connection offer, when it takes the direct path.
  std::optional<std::string> answer;

  static constexpr std::string_view kJsonName = "PlaybackPlan";
  static constexpr auto fields() {
    using S = PlaybackPlan;
    return json::fields(json::field("pieces", &S::pieces), json::field("answer", &S::answer).omit_if_none());
  }
  bool operator==(const PlaybackPlan&) const = default;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<settings::PlaybackPiece>;
extern template struct RecordCodec<settings::PlaybackPlan>;
}  // namespace ovist_protocol::json
