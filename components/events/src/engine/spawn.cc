/*
 * Starts the engine task on the executor and returns the handle that owns its receiver,
 * cancellation source and task. The only sender moves into the task, so the outputs end when run
 * lets go of it.
 */
#include "events/engine/engine.h"

namespace ovist_events::engine {

EngineHandle spawn(const ovist_runtime::Executor& ex, EngineConfig config,
                   std::vector<std::unique_ptr<sources::EventSource>> sources) {
  auto [out, outputs] = ovist_runtime::mpsc::unbounded_channel<EngineOutput>();
  ovist_runtime::CancellationSource cancel;
  auto task = ovist_runtime::spawn(ex, run(std::move(sources), std::move(config), std::move(out), cancel.token()));
  return EngineHandle(std::move(outputs), std::move(cancel), std::move(task));
}

}  // namespace ovist_events::engine
