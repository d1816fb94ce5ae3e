// The job permits that bound how many clip jobs run at once, in two lanes. Cuts (saved replays,
// quick cuts, range cuts and re-cuts) draw from a lane of their own, so a cut never waits for a
// thumbnail, an export or a session download of earlier clips to finish; every other clip job
// draws from the second lane. Each lane holds as many permits as the daemon configuration gives
// (at least one) and serves its waiters in arrival order. Built with the orchestrator's state;
// the clip job tasks take and return the permits.
#pragma once

#include <cstddef>

#include "runtime/semaphore.h"
#include "runtime/task.h"
#include "orchestrator/clips/jobs.h"

namespace ovist_recorder::orchestrator::clips {

// Any thread. Not movable: the permits it hands out point into it.
class JobPermits {
 public:
  // `count` permits in each lane; 0 counts as 1.
  explicit JobPermits(std::size_t count);
  JobPermits(const JobPermits&) = delete;
  JobPermits& operator=(const JobPermits&) = delete;

  // Waits for a permit of the kind's lane behind that lane's earlier waiters. Cancel-safe.
  ovist_runtime::Task<ovist_runtime::sync::SemaphorePermit> acquire(ClipJobKind kind);
  // Free permits of the kind's lane.
  std::size_t available(ClipJobKind kind) const;

 private:
  ovist_runtime::sync::Semaphore& lane(ClipJobKind kind);
  const ovist_runtime::sync::Semaphore& lane(ClipJobKind kind) const;

  ovist_runtime::sync::Semaphore cuts_;
  ovist_runtime::sync::Semaphore others_;
};

}  // namespace ovist_recorder::orchestrator::clips
