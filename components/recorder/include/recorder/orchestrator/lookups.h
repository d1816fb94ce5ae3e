// Small read-only lookups over the orchestrator's tables: the volumes that running work uses,
// and the mute-range event that dispatch publishes after a change. Orchestrator task only.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "protocol/id.h"
#include "protocol/library/mute_range.h"
#include "recorder/orchestrator/state.h"

namespace ovist_recorder::orchestrator {

namespace volume_upkeep {

// Adds to `in_use` every volume named by `first`, by the two ends of each running transfer (a
// device location that names a volume), by `second` and by `last`; each volume once.
void collect_in_use(std::set<ovist_protocol::VolumeId>& in_use,
                    std::span<const std::optional<ovist_protocol::VolumeId>> first,
                    const std::map<ovist_protocol::TransferId, RunningTransfer>& transfers,
                    std::span<const std::optional<ovist_protocol::VolumeId>> second,
                    const std::optional<ovist_protocol::VolumeId>& last);

}  // namespace volume_upkeep

// Publishes `muteRangesChanged` {target, ranges} after dispatch changed them.
void publish_mute_ranges(OrchestratorServices& services, ovist_protocol::library::MuteTarget target,
                         std::vector<ovist_protocol::library::MuteRange> ranges);

}  // namespace ovist_recorder::orchestrator
