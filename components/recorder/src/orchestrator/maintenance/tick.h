// The maintenance pass that the run loop runs once at start-up, before the first status, and
// then at every interval tick (every `tick` of the configuration, 5 s by default): the cut watchdog,
// the disk probe with its volume refresh, recording on the next volume, the disk-full guard, the
// purge of deleted clips, session retention, making room, then the status. Orchestrator task
// only; no message is handled while it runs, and no stage is skipped because another failed.
#pragma once

#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::maintenance {

ovist_runtime::Task<void> tick(Orchestrator& state);

}  // namespace ovist_recorder::orchestrator::maintenance
