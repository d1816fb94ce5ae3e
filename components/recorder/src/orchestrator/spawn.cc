// Building the orchestrator and starting its task.
#include "recorder/orchestrator/spawn.h"

#include "orchestrator/run.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator {

// Wires the inbox, the state and the run loop together. The state gets a copy of the sender, so tx
// may only be moved into the returned handle after the state is built.
SpawnedOrchestrator spawn(const ovist_runtime::Executor& ex, OrchestratorDeps deps, OrchestratorInputs inputs) {
  auto [tx, rx] = ovist_runtime::mpsc::channel<OrchestratorMessage>(kRequestCapacity);
  auto state = std::make_unique<Orchestrator>(std::move(deps), tx);
  auto task = ovist_runtime::spawn(ex, run(std::move(state), std::move(rx), std::move(inputs)));
  return SpawnedOrchestrator{OrchestratorHandle(std::move(tx)), std::move(task)};
}

}  // namespace ovist_recorder::orchestrator
