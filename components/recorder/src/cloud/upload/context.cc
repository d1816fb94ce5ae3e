/*
 * Gives upload work the cloud object's blocking pool and a way to tell the orchestrator something
 * without failing when the message cannot be delivered.
 */
#include "recorder/cloud/upload/context.h"

namespace ovist_recorder::cloud::upload::worker {

ovist_runtime::BlockingPool& UploadContext::pool() const { return cloud->blocking(); }

ovist_runtime::Task<void> notify_orchestrator(const orchestrator::OrchestratorHandle& orchestrator,
                                              orchestrator::OrchestratorMessage message) {
  auto sent = co_await orchestrator.sender().send(std::move(message));
  (void)sent;
}

}  // namespace ovist_recorder::cloud::upload::worker
