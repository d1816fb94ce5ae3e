// One clip of the library: a span of a session cut into a file of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/games/game_ref.h"
#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/library/clip_origin.h"
#include "protocol/library/media_range.h"
#include "protocol/library/placement.h"
#include "protocol/library/track.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

struct Clip {
  ClipId id;
  SessionId session_id;
  MediaRange range;
  std::string title;
  std::optional<games::GameRef> game;
  UnixMillis created_at;
  ClipOrigin origin;
  ClipState state;
  std::vector<std::string> tags;
  bool starred = false;
  bool reviewed = false;
  std::optional<UnixMillis> deleted_at;
  std::optional<Bytes> size;
  DeviceId recorded_on;
  std::vector<MediaPlacement> placements;
  // The tracks of the clip's file, copied from its session (or the clip it was cut from) when it
  // was made, so that a reader learns them without the session's row. Empty when not known (a
  // clip from another PC, or from a writer that did not send them): the member is then left out
  // of the written form, and read as empty when absent, so readers and writers without it agree.
  std::vector<TrackInfo> tracks;

  static constexpr std::string_view kJsonName = "Clip";
  static constexpr auto fields() {
    using S = Clip;
    return json::fields(json::field("id", &S::id), json::field("sessionId", &S::session_id),
                        json::field("range", &S::range), json::field("title", &S::title),
                        json::field("game", &S::game), json::field("createdAt", &S::created_at),
                        json::field("origin", &S::origin), json::field("state", &S::state),
                        json::field("tags", &S::tags), json::field("starred", &S::starred),
                        json::field("reviewed", &S::reviewed), json::field("deletedAt", &S::deleted_at),
                        json::field("size", &S::size), json::field("recordedOn", &S::recorded_on),
                        json::field("placements", &S::placements),
                        json::field("tracks", &S::tracks).defaulted().omit_if_empty());
  }
  bool operator==(const Clip&) const = default;
};

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<library::Clip>;
}  // namespace ovist_protocol::json
