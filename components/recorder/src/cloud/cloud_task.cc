// The cloud task. The gateway connection and the upload worker join it as they are built; until
// then it holds the cloud side's handles and waits for the stop signal.
#include "recorder/cloud/cloud_task.h"

namespace ovist_recorder::cloud {
namespace {

ovist_runtime::Task<void> run(std::shared_ptr<CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator,
                              ovist_runtime::watch::Receiver<bool> stop) {
  (void)cloud;
  (void)orchestrator;
  // No co_await inside a condition: GCC 12 then lays the frame out wrongly.
  while (!*stop.borrow()) {
    const auto changed = co_await stop.changed();
    if (!changed) break;
  }
}

}  // namespace

ovist_runtime::JoinHandle<void> start(const ovist_runtime::Executor& ex, std::shared_ptr<CloudHandle> cloud,
                                      orchestrator::OrchestratorHandle orchestrator,
                                      ovist_runtime::watch::Receiver<bool> stop) {
  return ovist_runtime::spawn(ex, run(std::move(cloud), std::move(orchestrator), std::move(stop)));
}

}  // namespace ovist_recorder::cloud
