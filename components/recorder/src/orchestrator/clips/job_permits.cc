// The two lanes of job permits: cuts, and every other clip job.
#include "orchestrator/clips/job_permits.h"

#include <algorithm>

namespace ovist_recorder::orchestrator::clips {

// Picks one of two independent semaphores by job kind and takes permits from it, so waiting in one
// lane does not hold up the other. A count of 0 becomes 1, since a lane without permits would
// leave its jobs waiting forever.
JobPermits::JobPermits(std::size_t count)
    : cuts_(std::max<std::size_t>(count, 1)), others_(std::max<std::size_t>(count, 1)) {}

ovist_runtime::sync::Semaphore& JobPermits::lane(ClipJobKind kind) {
  return kind == ClipJobKind::cut ? cuts_ : others_;
}

const ovist_runtime::sync::Semaphore& JobPermits::lane(ClipJobKind kind) const {
  return kind == ClipJobKind::cut ? cuts_ : others_;
}

ovist_runtime::Task<ovist_runtime::sync::SemaphorePermit> JobPermits::acquire(ClipJobKind kind) {
  return lane(kind).acquire();
}

std::size_t JobPermits::available(ClipJobKind kind) const { return lane(kind).available_permits(); }

}  // namespace ovist_recorder::orchestrator::clips
