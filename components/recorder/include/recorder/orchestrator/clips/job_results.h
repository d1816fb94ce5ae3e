// What the orchestrator does with the reports of its clip jobs: job progress (published in 5 %
// steps) and job completion. Orchestrator task only.
#pragma once

#include "recorder/inbox/message.h"
#include "recorder/orchestrator/state.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {

ovist_runtime::Task<void> on_job_progress(OrchestratorServices& services, ClipJobState& clip_jobs,
                                          messages::JobProgress progress);
ovist_runtime::Task<void> on_job_done(Orchestrator& state, messages::JobDone done);

}  // namespace ovist_recorder::orchestrator
