// Which ended sessions the maintenance pass removes for good, decided without a file or the
// library: those that expired, those trashed longer than the grace, and, oldest first, those on
// a capped volume until its excess over the cap is covered. Footage on a volume that is not
// connected is never removed. Pure; the orchestrator's retention carries the removals out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "protocol/id.h"
#include "protocol/library/storage_volume.h"
#include "protocol/library/volume_status.h"
#include "protocol/quantities.h"
#include "recorder/volumes/planning.h"

namespace ovist_recorder::volumes {

// One ended session of the library.
struct EndedSession {
  SessionId session_id;
  UnixMillis ended_at{};
  // When the user moved it to the trash.
  std::optional<UnixMillis> trashed_at;
  // None: the session counts as the first configured volume whose role is record.
  std::optional<VolumeId> volume_id;
  // Its kept segments.
  std::uint64_t bytes = 0;
};

struct RetentionRules {
  // A session that ended this long ago has expired.
  std::uint32_t keep_sessions_days = 0;
  // A trashed session stays this long.
  std::chrono::milliseconds trash_grace{0};
};

// One session to remove and why: it ended before now − keep_sessions_days, it was trashed before
// now − trash_grace, its volume still held more than its cap when it came up. Only for its cap:
// both flags false.
struct SessionRemoval {
  SessionId session_id;
  bool expired = false;
  bool trashed = false;
  bool over_cap = false;
  bool operator==(const SessionRemoval&) const = default;
};

// The sessions of `ended` to remove, oldest first (by end; sessions that ended together in the
// order given). A capped volume with a connected status starts with its used bytes beyond its
// cap as excess, and every session removed from it, for whatever reason, lowers that by its
// bytes. The sessions in `kept` stay and lower nothing (being moved, still cut from, or refused by
// the library: asked again without one, the sessions after it may go in its place).
std::vector<SessionRemoval> sessions_to_remove(const std::vector<EndedSession>& ended,
                                               const std::vector<pl::StorageVolume>& volumes,
                                               const std::vector<pl::VolumeStatus>& statuses,
                                               const std::set<SessionId>& kept, UnixMillis now,
                                               const RetentionRules& rules);

}  // namespace ovist_recorder::volumes
