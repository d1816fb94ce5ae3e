// What a playback serves: a clip, or a window of a session.
#pragma once

#include <string_view>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

// Describes what to play as one of two alternatives, a whole clip named by its id or a stretch of
// a session, with PlaybackSource holding either. Each alternative brings its own kTag and
// fields(), and the two tags must stay different so that the JSON form tells them apart.
struct ClipPlayback {
  ClipId clip_id;
  static constexpr std::string_view kTag = "clip";
  static constexpr auto fields() { return json::fields(json::field("clipId", &ClipPlayback::clip_id)); }
  bool operator==(const ClipPlayback&) const = default;
};

struct SessionPlayback {
  SessionId session_id;
  // Both ends are microseconds of media time: a window from 1:30 to 2:00 is 90000000 to 120000000.
  MediaTime from;
  MediaTime to;
  static constexpr std::string_view kTag = "session";
  static constexpr auto fields() {
    using S = SessionPlayback;
    return json::fields(json::field("sessionId", &S::session_id), json::field("from", &S::from),
                        json::field("to", &S::to));
  }
  bool operator==(const SessionPlayback&) const = default;
};

struct PlaybackSource : json::Tagged<ClipPlayback, SessionPlayback> {
  static constexpr std::string_view kJsonName = "PlaybackSource";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<settings::PlaybackSource>;
}  // namespace ovist_protocol::json
