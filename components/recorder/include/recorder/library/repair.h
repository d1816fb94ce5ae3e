// The start-up repair: work that a stopped recorder left marked as in progress (open sessions,
// clips waiting for their cut, queued or running jobs and transfers, half-copied placements) is
// closed or failed in one transaction, before anything else touches the library. Moves between
// this PC's own volumes and peer transfers already relayed through the cloud go on afterwards,
// so they are left alone. No change row is written here; the report says what changed.
#pragma once

#include <vector>

#include "protocol/id.h"
#include "protocol/library/placement.h"
#include "protocol/quantities.h"
#include "recorder/library/library.h"
#include "runtime/task.h"

namespace ovist_recorder::library {

// The text of every failure the repair writes.
inline constexpr std::string_view kInterruptedByRestart = "interrupted by a daemon restart";

// What the repair changed that the account's catalog knows of, for the change log once it is on;
// the start adds what the replay of the journals changed (journal_replay.h).
struct RepairReport {
  struct RemovedPlacement {
    ovist_protocol::ClipId clip_id;
    ovist_protocol::library::PlacementLocation location;
    bool operator==(const RemovedPlacement&) const = default;
  };
  std::vector<ovist_protocol::SessionId> ended_sessions;
  std::vector<ovist_protocol::ClipId> failed_clips;
  std::vector<RemovedPlacement> removed_placements;
  bool operator==(const RepairReport&) const = default;
};

// `device` is this PC's id, the key of its placements and transfer locations.
ovist_runtime::Task<LibraryResult<RepairReport>> repair_after_restart(Library lib, ovist_protocol::UnixMillis now,
                                                                      ovist_protocol::DeviceId device);

}  // namespace ovist_recorder::library
