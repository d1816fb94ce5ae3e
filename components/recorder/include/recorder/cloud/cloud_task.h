// The cloud side's one long task, started by the daemon after the orchestrator: the gateway loop.
// It runs until the daemon's stop signal is set (or its writer is gone); the shutdown gives it
// 5 s, then aborts it.
#pragma once

#include <memory>

#include "recorder/cloud/handle.h"
#include "recorder/orchestrator/handle.h"
#include "runtime/task.h"
#include "runtime/watch.h"

namespace ovist_recorder::commands {
struct Answerers;
}  // namespace ovist_recorder::commands

namespace ovist_recorder::cloud {

// Spawns the cloud task on `ex` with the shared cloud state, the orchestrator's request handle,
// the command routes (remote commands run through them like local ones) and a watcher of the
// stop signal.
ovist_runtime::JoinHandle<void> start(const ovist_runtime::Executor& ex, std::shared_ptr<CloudHandle> cloud,
                                      orchestrator::OrchestratorHandle orchestrator,
                                      std::shared_ptr<const commands::Answerers> commands,
                                      ovist_runtime::watch::Receiver<bool> stop);

}  // namespace ovist_recorder::cloud
