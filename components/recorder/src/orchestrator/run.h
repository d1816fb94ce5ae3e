// The orchestrator task's body and its message handler. The loop waits on the request channel,
// the three inputs and the maintenance tick, polled from a random start, and handles one item
// to its end before it waits again; `Shutdown` drains the work in flight for at most 10 s.
#pragma once

#include <chrono>
#include <memory>

#include "recorder/inbox/inputs.h"
#include "recorder/inbox/message.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator {

// How long the shutdown waits for captures, engines and jobs to finish.
inline constexpr std::chrono::seconds kDrainDeadline{10};

ovist_runtime::Task<void> run(std::unique_ptr<Orchestrator> state,
                              ovist_runtime::mpsc::Receiver<OrchestratorMessage> requests, OrchestratorInputs inputs);

// Handles one message to its end; consumes it. A reply slot left unused is closed on return.
ovist_runtime::Task<void> handle_message(Orchestrator& state, OrchestratorMessage message);

}  // namespace ovist_recorder::orchestrator
