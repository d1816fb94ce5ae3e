// Muted spans of audio tracks: the range record, what made it, and whose list it belongs to.
#pragma once

#include <string_view>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/library/media_range.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

enum class MuteSource { push_to_talk, hotkey, user };
constexpr auto json_enum_names(MuteSource) {
  return json::EnumNames<3>{"MuteSource", {"pushToTalk", "hotkey", "user"}};
}

// One muted span of one audio track, always on the session clock.
struct MuteRange {
  MuteRangeId id;
  AudioTrackId track_id;
  MediaRange range;
  MuteSource source = MuteSource::user;

  static constexpr std::string_view kJsonName = "MuteRange";
  static constexpr auto fields() {
    using S = MuteRange;
    return json::fields(json::field("id", &S::id), json::field("trackId", &S::track_id),
                        json::field("range", &S::range), json::field("source", &S::source));
  }
  bool operator==(const MuteRange&) const = default;
};

struct SessionMutes {
  SessionId session_id;
  static constexpr std::string_view kTag = "session";
  static constexpr auto fields() { return json::fields(json::field("sessionId", &SessionMutes::session_id)); }
  bool operator==(const SessionMutes&) const = default;
};
struct ClipMutes {
  ClipId clip_id;
  static constexpr std::string_view kTag = "clip";
  static constexpr auto fields() { return json::fields(json::field("clipId", &ClipMutes::clip_id)); }
  bool operator==(const ClipMutes&) const = default;
};

// The owner of a list of mute ranges.
struct MuteTarget : json::Tagged<SessionMutes, ClipMutes> {
  static constexpr std::string_view kJsonName = "MuteTarget";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<library::MuteRange>;
extern template struct TaggedCodec<library::MuteTarget>;
}  // namespace ovist_protocol::json
