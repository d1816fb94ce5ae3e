// The bodies a playing PC sends to the cloud: a connection candidate, a failure, its progress.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

struct PlaybackSignal {
  // One local connection candidate of the direct path.
  std::string candidate;
  static constexpr std::string_view kJsonName = "PlaybackSignal";
  static constexpr auto fields() { return json::fields(json::field("candidate", &PlaybackSignal::candidate)); }
  bool operator==(const PlaybackSignal&) const = default;
};

enum class PlaybackFailure { pc_offline, not_on_pc, send_failed, budget };
constexpr auto json_enum_names(PlaybackFailure) {
  return json::EnumNames<4>{"PlaybackFailure", {"pcOffline", "notOnPc", "sendFailed", "budget"}};
}

struct PlaybackFailReport {
  PlaybackFailure reason = PlaybackFailure::send_failed;
  static constexpr std::string_view kJsonName = "PlaybackFailReport";
  static constexpr auto fields() { return json::fields(json::field("reason", &PlaybackFailReport::reason)); }
  bool operator==(const PlaybackFailReport&) const = default;
};

struct PlaybackProgress {
  // Bytes sent over the direct channel.
  std::uint64_t sent_bytes = 0;
  bool finished = false;
  static constexpr std::string_view kJsonName = "PlaybackProgress";
  static constexpr auto fields() {
    using S = PlaybackProgress;
    return json::fields(json::field("sentBytes", &S::sent_bytes), json::field("finished", &S::finished));
  }
  bool operator==(const PlaybackProgress&) const = default;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<settings::PlaybackSignal>;
extern template struct RecordCodec<settings::PlaybackFailReport>;
extern template struct RecordCodec<settings::PlaybackProgress>;
}  // namespace ovist_protocol::json
