// The task of one started peer leg: it runs the send or fetch leg of its job, offers the
// orchestrator its progress without waiting, and hands over exactly one `TransferDone` (waiting
// for room; dropped once the orchestrator has stopped). It reads and changes no orchestrator
// state and checks for no cancellation: a leg is stopped by dropping its task.
#pragma once

#include "runtime/blocking.h"
#include "runtime/task.h"
#include "orchestrator/peer/leg_job.h"

namespace ovist_recorder::orchestrator::peer {

// What every leg task shares: the pool of its blocking file work (never null).
struct LegServices {
  ovist_runtime::BlockingPool* blocking = nullptr;
};

ovist_runtime::Task<void> run_leg(LegServices services, LegInput input);

// `run_leg` over these services, as the orchestrator starts legs.
LegTask leg_task(LegServices services);

}  // namespace ovist_recorder::orchestrator::peer
