// The cloud task: the gateway loop and the upload worker side by side, for the whole run, until
// the daemon's stop signal.
#include "recorder/cloud/cloud_task.h"

#include "recorder/cloud/connector/gateway.h"
#include "recorder/cloud/upload/worker.h"

namespace ovist_recorder::cloud {
namespace {

ovist_runtime::Task<void> run_tasks(std::shared_ptr<CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator,
                                    connector::CommandDoor door,
                                    ovist_runtime::watch::Receiver<bool> stop) {
  // Each gateway connection ends the uploads' network wait at once.
  cloud->set_connect_hook([uploads = cloud->uploads()] { uploads->cloud_connected(); });
  const auto ex = co_await ovist_runtime::asio::this_coro::executor;
  // The worker is a task of its own, ended with this one when the shutdown aborts it.
  struct AbortOnExit {
    ovist_runtime::JoinHandle<void> task;
    ~AbortOnExit() { task.abort(); }
  } uploads{ovist_runtime::spawn(ex, upload::worker::run(cloud, orchestrator, stop))};
  co_await connector::run(std::move(cloud), std::move(orchestrator), std::move(door), std::move(stop));
  auto ended = co_await uploads.task.join();
  (void)ended;
}

}  // namespace

ovist_runtime::JoinHandle<void> start(const ovist_runtime::Executor& ex, std::shared_ptr<CloudHandle> cloud,
                                      orchestrator::OrchestratorHandle orchestrator, connector::CommandDoor door,
                                      ovist_runtime::watch::Receiver<bool> stop) {
  return ovist_runtime::spawn(ex, run_tasks(std::move(cloud), std::move(orchestrator), std::move(door), std::move(stop)));
}

}  // namespace ovist_recorder::cloud
