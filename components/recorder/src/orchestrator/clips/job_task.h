// A clip job's task (cuts, thumbnails, exports): spawning it into the `jobs` table, and the task
// itself (a job permit, the backend run, a cut's checksum, the reports to the orchestrator), and
// what the orchestrator does with its progress reports.
// Called on the orchestrator task by the job creation steps and the cut queue.
#pragma once

#include <optional>
#include <vector>

#include "engine/index.h"
#include "protocol/jobs/job.h"
#include "recorder/inbox/message.h"
#include "recorder/media/backend.h"
#include "runtime/blocking.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "orchestrator/clips/jobs.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::clips {

// Starts the job's task and records it in `jobs`. An entry already there under the job's id is
// replaced: its task is aborted, and its leases go once its work has ended.
void spawn_job(OrchestratorServices& services, ClipJobState& clip_jobs, ovist_protocol::jobs::Job job,
               media::JobRequest work, ClipJobKind kind, std::optional<JobTarget> target,
               std::vector<ovist_engine::index::SegmentLease> leases);

// The clip job task: waits for a permit of its kind's lane, reports progress 0, runs the job,
// checksums a cut's output and sends `JobDone` (waiting for room); holds the permit until the
// checksum is made.
ovist_runtime::Task<void> run_clip_job(std::shared_ptr<media::MediaBackend> backend,
                                       std::shared_ptr<JobPermits> permits,
                                       ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox,
                                       ovist_runtime::BlockingPool* blocking, media::JobRequest work, ClipJobKind kind);

// A running job's progress report: the first one logs the job's start with its wait, and only
// the first, one of 1.0 or more, or one 5 % past the last is stored and published (`jobUpdated`).
ovist_runtime::Task<void> on_job_progress(OrchestratorServices& services, ClipJobState& clip_jobs,
                                          messages::JobProgress progress);

}  // namespace ovist_recorder::orchestrator::clips
