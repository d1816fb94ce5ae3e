// What the orchestrator does with the reports of its clip jobs and derivative runs: job
// progress (published in 5 % steps), job completion, and derivative results (only the running
// run's). Orchestrator task only.
#pragma once

#include "recorder/orchestrator/message.h"
#include "recorder/orchestrator/state.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {

ovist_runtime::Task<void> on_job_progress(Orchestrator& state, messages::JobProgress progress);
ovist_runtime::Task<void> on_job_done(Orchestrator& state, messages::JobDone done);
ovist_runtime::Task<void> on_derivative_done(Orchestrator& state, messages::DerivativeDone done);

}  // namespace ovist_recorder::orchestrator
