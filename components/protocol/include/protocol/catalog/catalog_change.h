// One change of the account's catalog: kept in the change log, pushed to the cloud and received
// from the account's feed.
#pragma once

#include <string_view>
#include <vector>

#include "protocol/games/game_event.h"
#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/library/clip.h"
#include "protocol/library/clip_query.h"
#include "protocol/library/mute_range.h"
#include "protocol/library/placement.h"
#include "protocol/library/session.h"

namespace ovist_protocol::catalog {

namespace json = ovist_protocol::json;

// The session or clip whose footage a placement change concerns.
struct ClipEntity {
  ClipId clip_id;
  static constexpr std::string_view kTag = "clip";
  static constexpr auto fields() { return json::fields(json::field("clipId", &ClipEntity::clip_id)); }
  bool operator==(const ClipEntity&) const = default;
};
struct SessionEntity {
  SessionId session_id;
  static constexpr std::string_view kTag = "session";
  static constexpr auto fields() { return json::fields(json::field("sessionId", &SessionEntity::session_id)); }
  bool operator==(const SessionEntity&) const = default;
};
struct CatalogEntity : json::Tagged<ClipEntity, SessionEntity> {
  static constexpr std::string_view kJsonName = "CatalogEntity";
  using Tagged::Tagged;
};

// A session was created or changed; the whole current record.
struct SessionUpserted {
  library::Session session;
  static constexpr std::string_view kTag = "sessionUpserted";
  static constexpr auto fields() { return json::fields(json::field("session", &SessionUpserted::session)); }
  bool operator==(const SessionUpserted&) const = default;
};

struct GameEventsAdded {
  SessionId session_id;
  std::vector<games::GameEvent> events;
  static constexpr std::string_view kTag = "gameEventsAdded";
  static constexpr auto fields() {
    using S = GameEventsAdded;
    return json::fields(json::field("sessionId", &S::session_id), json::field("events", &S::events));
  }
  bool operator==(const GameEventsAdded&) const = default;
};

// A clip was created or its media facts changed; the whole current record.
struct ClipUpserted {
  library::Clip clip;
  static constexpr std::string_view kTag = "clipUpserted";
  static constexpr auto fields() { return json::fields(json::field("clip", &ClipUpserted::clip)); }
  bool operator==(const ClipUpserted&) const = default;
};

// User-editable members of a clip changed; the edit's time is that of the entry carrying it.
struct ClipEdited {
  ClipId clip_id;
  library::ClipEdit edit;
  static constexpr std::string_view kTag = "clipEdited";
  static constexpr auto fields() {
    using S = ClipEdited;
    return json::fields(json::field("clipId", &S::clip_id), json::field("edit", &S::edit));
  }
  bool operator==(const ClipEdited&) const = default;
};

struct ClipPurged {
  ClipId clip_id;
  static constexpr std::string_view kTag = "clipPurged";
  static constexpr auto fields() { return json::fields(json::field("clipId", &ClipPurged::clip_id)); }
  bool operator==(const ClipPurged&) const = default;
};

// The complete current set of one target's mute ranges; empty when none are left.
struct MuteRangesChanged {
  library::MuteTarget target;
  std::vector<library::MuteRange> ranges;
  static constexpr std::string_view kTag = "muteRangesChanged";
  static constexpr auto fields() {
    using S = MuteRangesChanged;
    return json::fields(json::field("target", &S::target), json::field("ranges", &S::ranges));
  }
  bool operator==(const MuteRangesChanged&) const = default;
};

struct PlacementChanged {
  CatalogEntity entity;
  library::MediaPlacement placement;
  static constexpr std::string_view kTag = "placementChanged";
  static constexpr auto fields() {
    using S = PlacementChanged;
    return json::fields(json::field("entity", &S::entity), json::field("placement", &S::placement));
  }
  bool operator==(const PlacementChanged&) const = default;
};

struct PlacementRemoved {
  CatalogEntity entity;
  library::PlacementLocation location;
  static constexpr std::string_view kTag = "placementRemoved";
  static constexpr auto fields() {
    using S = PlacementRemoved;
    return json::fields(json::field("entity", &S::entity), json::field("location", &S::location));
  }
  bool operator==(const PlacementRemoved&) const = default;
};

// Only ever received from the feed.
struct SessionPurged {
  SessionId session_id;
  static constexpr std::string_view kTag = "sessionPurged";
  static constexpr auto fields() { return json::fields(json::field("sessionId", &SessionPurged::session_id)); }
  bool operator==(const SessionPurged&) const = default;
};

struct CatalogChangeKind
    : json::Tagged<SessionUpserted, GameEventsAdded, ClipUpserted, ClipEdited, ClipPurged, MuteRangesChanged,
                   PlacementChanged, PlacementRemoved, SessionPurged> {
  static constexpr std::string_view kJsonName = "CatalogChangeKind";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::catalog

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<catalog::CatalogEntity>;
extern template struct TaggedCodec<catalog::CatalogChangeKind>;
}  // namespace ovist_protocol::json
