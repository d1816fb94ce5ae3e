// The cut watchdog, the first step of every maintenance tick: fails the waiting cuts that waited
// longer than their budget and stops the running cuts that take longer than their clip.
#pragma once

#include <chrono>

#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::clips {

// `now` is the tick's one reading of the monotonic clock. Waiting exactly the budget is not yet
// overdue.
ovist_runtime::Task<void> watch_cuts(Orchestrator& o, std::chrono::steady_clock::time_point now);

}  // namespace ovist_recorder::orchestrator::clips
