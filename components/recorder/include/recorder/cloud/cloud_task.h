// The cloud side's one long task, started by the daemon after the orchestrator: the gateway loop.
// It runs until the daemon's stop signal is set (or its writer is gone); the shutdown gives it
// 5 s, then aborts it.
#pragma once

#include <memory>

#include "recorder/cloud/connector/command_door.h"
#include "recorder/cloud/handle.h"
#include "recorder/inbox/handle.h"
#include "runtime/task.h"
#include "runtime/watch.h"

namespace ovist_recorder::cloud {

// Spawns the cloud task on `ex` with the shared cloud state, the orchestrator's request handle,
// the door the cloud's commands go through (as local ones go through theirs) and a watcher of the
// stop signal.
ovist_runtime::JoinHandle<void> start(const ovist_runtime::Executor& ex, std::shared_ptr<CloudHandle> cloud,
                                      orchestrator::OrchestratorHandle orchestrator, connector::CommandDoor door,
                                      ovist_runtime::watch::Receiver<bool> stop);

}  // namespace ovist_recorder::cloud
