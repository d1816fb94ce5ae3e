// One piece of an export sequence: a span of a session, or a clip (optionally a span of it).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/library/media_range.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

struct ExportPieceKinds {
  // A span of the session's media time.
  struct Session {
    SessionId session_id;
    library::MediaRange range;
    std::optional<std::vector<library::AudioTrackMix>> audio;  // left out when none
    static constexpr std::string_view kTag = "session";
    static constexpr auto fields() {
      using S = Session;
      return json::fields(json::field("sessionId", &S::session_id), json::field("range", &S::range),
                          json::field("audio", &S::audio).omit_if_none());
    }
    bool operator==(const Session&) const = default;
  };
  // A clip; `range` is measured from the clip's start, the whole clip when none (written as null).
  struct Clip {
    ClipId clip_id;
    std::optional<library::MediaRange> range;
    std::optional<std::vector<library::AudioTrackMix>> audio;  // left out when none
    static constexpr std::string_view kTag = "clip";
    static constexpr auto fields() {
      using S = Clip;
      return json::fields(json::field("clipId", &S::clip_id), json::field("range", &S::range),
                          json::field("audio", &S::audio).omit_if_none());
    }
    bool operator==(const Clip&) const = default;
  };
};

struct ExportPiece : ExportPieceKinds, json::Tagged<ExportPieceKinds::Session, ExportPieceKinds::Clip> {
  static constexpr std::string_view kJsonName = "ExportPiece";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::jobs

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<jobs::ExportPiece>;
}  // namespace ovist_protocol::json
