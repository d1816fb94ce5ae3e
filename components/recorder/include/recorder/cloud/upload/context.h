// What one upload task is handed besides its unit of work: the client of the link it started
// under, the cloud side's shared state, the orchestrator to report to, and the unit's progress
// counter that the worker reads for its status. Built by the worker for each task.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "protocol/quantities.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/handle.h"
#include "recorder/inbox/handle.h"
#include "runtime/blocking.h"

namespace ovist_recorder::cloud::upload::worker {

struct UploadContext {
  client::CloudClient client;
  std::shared_ptr<CloudHandle> cloud;
  orchestrator::OrchestratorHandle orchestrator;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
  // The wall clock of acknowledgement times.
  std::function<ovist_protocol::UnixMillis()> wall_clock;

  const library::Library& lib() const { return cloud->library(); }
  UploadControl& control() const { return *cloud->uploads(); }
  ovist_runtime::BlockingPool& pool() const;
};

// Sends `message` to the orchestrator, waiting for room; a stopped orchestrator is no fault.
ovist_runtime::Task<void> notify_orchestrator(const orchestrator::OrchestratorHandle& orchestrator,
                                              orchestrator::OrchestratorMessage message);

}  // namespace ovist_recorder::cloud::upload::worker
