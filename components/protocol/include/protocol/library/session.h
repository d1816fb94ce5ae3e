// One recording session: the rolling replay buffer or a full session, with its media edges, its
// tracks, where it writes, its matches and where its footage lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/games/game_ref.h"
#include "protocol/games/match_summary.h"
#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/library/placement.h"
#include "protocol/library/track.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

enum class SessionKind { buffer, full };
constexpr auto json_enum_names(SessionKind) { return json::EnumNames<2>{"SessionKind", {"buffer", "full"}}; }

struct LiveSession {
  MediaTime live_edge;
  MediaTime sealed_until;
  static constexpr std::string_view kTag = "live";
  static constexpr auto fields() {
    using S = LiveSession;
    return json::fields(json::field("liveEdge", &S::live_edge), json::field("sealedUntil", &S::sealed_until));
  }
  bool operator==(const LiveSession&) const = default;
};
struct EndedSession {
  UnixMillis ended_at;
  MediaTime duration;
  static constexpr std::string_view kTag = "ended";
  static constexpr auto fields() {
    using S = EndedSession;
    return json::fields(json::field("endedAt", &S::ended_at), json::field("duration", &S::duration));
  }
  bool operator==(const EndedSession&) const = default;
};

struct SessionState : json::Tagged<LiveSession, EndedSession> {
  static constexpr std::string_view kJsonName = "SessionState";
  using Tagged::Tagged;
};

struct LocalDisk {
  std::string dir;
  static constexpr std::string_view kTag = "localDisk";
  static constexpr auto fields() { return json::fields(json::field("dir", &LocalDisk::dir)); }
  bool operator==(const LocalDisk&) const = default;
};
struct MemoryRing {
  std::int64_t capacity = 0;
  static constexpr std::string_view kTag = "memoryRing";
  static constexpr auto fields() { return json::fields(json::field("capacity", &MemoryRing::capacity)); }
  bool operator==(const MemoryRing&) const = default;
};
struct StorageBoxTarget {
  DeviceId device_id;
  static constexpr std::string_view kTag = "storageBox";
  static constexpr auto fields() { return json::fields(json::field("deviceId", &StorageBoxTarget::device_id)); }
  bool operator==(const StorageBoxTarget&) const = default;
};
using CloudTarget = json::Unit<"cloud">;

struct StorageTarget : json::Tagged<LocalDisk, MemoryRing, StorageBoxTarget, CloudTarget> {
  static constexpr std::string_view kJsonName = "StorageTarget";
  using Tagged::Tagged;
};

struct Session {
  SessionId id;
  DeviceId device_id;
  SessionKind kind = SessionKind::buffer;
  std::optional<games::GameRef> game;
  UnixMillis started_at;
  SessionState state;
  std::vector<TrackInfo> tracks;
  std::vector<StorageTarget> targets;
  std::vector<games::MatchSummary> matches;
  Bytes size;
  std::vector<MediaPlacement> placements;

  static constexpr std::string_view kJsonName = "Session";
  static constexpr auto fields() {
    using S = Session;
    return json::fields(json::field("id", &S::id), json::field("deviceId", &S::device_id),
                        json::field("kind", &S::kind), json::field("game", &S::game),
                        json::field("startedAt", &S::started_at), json::field("state", &S::state),
                        json::field("tracks", &S::tracks), json::field("targets", &S::targets),
                        json::field("matches", &S::matches), json::field("size", &S::size),
                        json::field("placements", &S::placements));
  }
  bool operator==(const Session&) const = default;
};

// What the library keeps of a session beside its record, from which it derives `state`, `size`
// and `placements` each time it reads the session.
struct StoredSessionFacts {
  DeviceId device_id;
  std::optional<VolumeId> volume_id;  // the volume holding the segments, if any
  UnixMillis started_at;
  std::optional<UnixMillis> ended_at;
  MediaTime sealed_edge;
  Bytes kept_bytes;  // the segments not dropped
  // Set when the session streams to the cloud.
  struct CloudStream {
    bool end_accepted = false;
    Bytes acknowledged;
  };
  std::optional<CloudStream> cloud;
};

SessionState derive_state(const StoredSessionFacts& facts);
// At most two: the copy on the recording PC, then the one in the cloud.
std::vector<MediaPlacement> derive_placements(const StoredSessionFacts& facts);

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<library::SessionState>;
extern template struct TaggedCodec<library::StorageTarget>;
extern template struct RecordCodec<library::Session>;
}  // namespace ovist_protocol::json
