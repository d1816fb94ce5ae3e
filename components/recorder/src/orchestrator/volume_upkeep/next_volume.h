// Recording moves on to the next volume: a capture whose volume is full, retiring or gone is
// stopped and started again on `record_target`. Stage 3 of the maintenance pass. Orchestrator
// task only.
#pragma once

#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::volume_upkeep {

// Only while capturing, with `record_target` and `recording_volume` set and different, and the
// recording volume without room (full to its cap or the reserve, retiring, not connected, not
// configured). The capture of the same kind restarts on the target (WARN "volume full or
// retiring: recording continues on the next volume" {from, to}); a failed restart is logged
// ERROR "cannot continue recording on the next volume" {err}, and a lost replay buffer is
// handed to automatic recording.
ovist_runtime::Task<void> continue_on_next_volume(Orchestrator& state);

}  // namespace ovist_recorder::orchestrator::volume_upkeep
