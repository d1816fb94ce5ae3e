// Job progress and completion, and derivative results.
#include "recorder/orchestrator/job_results.h"

namespace ovist_recorder::orchestrator {

// Takes job and derivative messages: progress changes nothing, while completions clear the
// matching entry in the orchestrator's state.
ovist_runtime::Task<void> on_job_progress(Orchestrator& state, messages::JobProgress progress) {
  (void)state;
  (void)progress;
  co_return;
}

ovist_runtime::Task<void> on_job_done(Orchestrator& state, messages::JobDone done) {
  state.jobs.erase(done.completion.job_id);
  co_return;
}

ovist_runtime::Task<void> on_derivative_done(Orchestrator& state, messages::DerivativeDone done) {
  auto& running = state.derivatives.running;
  // A late result must not clear newer work: ticket 7 arriving while 8 runs leaves 8 in place.
  if (!running || running->ticket != done.ticket) co_return;
  running.reset();
  co_return;
}

}  // namespace ovist_recorder::orchestrator
