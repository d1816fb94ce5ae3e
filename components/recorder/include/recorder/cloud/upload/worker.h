// The upload worker: the one task that moves the queued sessions, segments, derivatives and clips
// to the cloud. Each pass reads the queue, starts what may start (3 at once, 1 while capturing,
// none while capturing and serving a playback), labels the state and publishes the status; it
// then waits for an upload to end, a wake-up, a gateway connection, a link change, a retry time or
// the stop signal. Failures wait 2^attempts seconds (at most 300 s, counted in the queue); an
// unreachable cloud holds everything back 2 s, doubling to 60 s. Runs in the cloud task beside
// the gateway loop, from daemon start to shutdown.
#pragma once

#include <functional>
#include <memory>

#include "protocol/quantities.h"
#include "recorder/cloud/handle.h"
#include "recorder/inbox/handle.h"
#include "runtime/task.h"
#include "runtime/watch.h"

namespace ovist_recorder::cloud::upload::worker {

struct WorkerOptions {
  // The wall clock of retry times and the offline `retryAt`; the system's when empty. The
  // monotonic clock is the cloud handle's.
  std::function<ovist_protocol::UnixMillis()> wall_clock;
};

// The retry delay in seconds after `attempts` recorded attempts: 2^attempts, at most 300.
std::uint64_t retry_delay_seconds(std::uint32_t attempts);

// Returns when the stop signal is set or its writer is gone, or the link's writer is gone; the
// uploads still running are cancelled and their rows stay as they were.
ovist_runtime::Task<void> run(std::shared_ptr<CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator,
                              ovist_runtime::watch::Receiver<bool> shutdown, WorkerOptions options = {});

}  // namespace ovist_recorder::cloud::upload::worker
