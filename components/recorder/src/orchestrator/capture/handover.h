// Two routines other parts of the orchestrator call when what should be recorded may have
// changed: the gapless hand-over of the running capture (the new one starts before the old one
// stops), and the pause of the between-games buffer for away and never-capture programs.
// Orchestrator task only; failures are logged.
#pragma once

#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::capture {

// Does not publish the status; its callers do.
ovist_runtime::Task<void> hand_over_buffer(Orchestrator& state);
// Publishes the status.
ovist_runtime::Task<void> pause_desktop_buffer(Orchestrator& state);

}  // namespace ovist_recorder::orchestrator::capture
