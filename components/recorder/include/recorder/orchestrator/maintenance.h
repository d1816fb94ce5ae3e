// The maintenance the run loop's interval tick runs (every `tick` of the configuration, 5 s by
// default, and once at start-up). Orchestrator task only.
#pragma once

#include "recorder/orchestrator/state.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::maintenance {

ovist_runtime::Task<void> tick(Orchestrator& state);

}  // namespace ovist_recorder::orchestrator::maintenance
