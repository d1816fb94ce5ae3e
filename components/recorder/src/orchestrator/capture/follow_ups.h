// What capture orchestration asks of the clips side when media arrives or a capture ends: the
// cuts that wait for media of a session, and the microphone mute still open on a capture's
// tracks. Orchestrator task only; failures are logged by the routines called.
#pragma once

#include "protocol/id.h"
#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::capture {

// Starts the waiting cuts of `session` whose range is now recorded (all of them once the
// session has no capture any more).
ovist_runtime::Task<void> start_waiting_cuts(Orchestrator& state, ovist_protocol::SessionId session);

// Closes an open microphone mute of a capture that ends, stores its ranges and unmutes the
// tracks that follow it.
ovist_runtime::Task<void> close_mic_mute(OrchestratorServices& services, CaptureState& capture_state,
                                         CaptureRecord& record);

}  // namespace ovist_recorder::orchestrator::capture
