// Making room: once a maintenance pass, the clips and ended sessions on this PC's volumes are
// handed to the volume planner, and its actions are carried out: sessions move to another
// volume, clips leave this PC (only this PC's copy when another copy exists elsewhere). At most
// two local moves run at once. Orchestrator task only; moves outlive the round. Never fails:
// every error is logged under ovist_recorder::orchestrator::volumes, a move that cannot start
// at WARN once for its item and reason and at DEBUG on the passes that retry it.
#pragma once

#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::volume_upkeep {

ovist_runtime::Task<void> make_room(Orchestrator& state);

}  // namespace ovist_recorder::orchestrator::volume_upkeep
