// The volumes that running work uses, read from the orchestrator's tables: the volume refresh
// keeps them from being told gone while a capture, a transfer or a job still writes there.
// Orchestrator task only.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>

#include "protocol/id.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::volume_upkeep {

// Adds to `in_use` every volume named by `first`, by the two ends of each running transfer (a
// device location that names a volume), by `second` and by `last`; each volume once.
void collect_in_use(std::set<ovist_protocol::VolumeId>& in_use,
                    std::span<const std::optional<ovist_protocol::VolumeId>> first,
                    const std::map<ovist_protocol::TransferId, RunningTransfer>& transfers,
                    std::span<const std::optional<ovist_protocol::VolumeId>> second,
                    const std::optional<ovist_protocol::VolumeId>& last);

}  // namespace ovist_recorder::orchestrator::volume_upkeep
