// Starting the orchestrator: the daemon start calls spawn once, inside the runtime, and keeps
// the handle for the API server and the cloud connector and the join handle for shutdown.
#pragma once

#include "recorder/orchestrator/deps.h"
#include "recorder/inbox/handle.h"
#include "recorder/inbox/inputs.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {

struct SpawnedOrchestrator {
  OrchestratorHandle handle;
  ovist_runtime::JoinHandle<void> task;
};

// Builds the state with a new request channel (capacity 1024) and starts the run loop on `ex`.
// The loop first asks the backend for its encoders, adapters and media runtime, then runs its
// start-up steps; requests sent meanwhile wait in the channel.
SpawnedOrchestrator spawn(const ovist_runtime::Executor& ex, OrchestratorDeps deps, OrchestratorInputs inputs);

}  // namespace ovist_recorder::orchestrator
