// The cloud task: the gateway loop, for the whole run, until the daemon's stop signal.
#include "recorder/cloud/cloud_task.h"

#include "recorder/cloud/connector/gateway.h"

namespace ovist_recorder::cloud {
namespace {

ovist_runtime::Task<void> run_tasks(std::shared_ptr<CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator,
                                    ovist_runtime::watch::Receiver<bool> stop) {
  co_await connector::run(std::move(cloud), std::move(orchestrator), std::move(stop));
}

}  // namespace

ovist_runtime::JoinHandle<void> start(const ovist_runtime::Executor& ex, std::shared_ptr<CloudHandle> cloud,
                                      orchestrator::OrchestratorHandle orchestrator,
                                      ovist_runtime::watch::Receiver<bool> stop) {
  return ovist_runtime::spawn(ex, run_tasks(std::move(cloud), std::move(orchestrator), std::move(stop)));
}

}  // namespace ovist_recorder::cloud
