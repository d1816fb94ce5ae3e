// Clip jobs: spawning and the job task.
#include "recorder/orchestrator/clips/job_task.h"

#include "protocol/quantities.h"
#include "recorder/checksum.h"
#include "recorder/hashing_file_ops.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "recorder/orchestrator/derivative_runs/runs.h"
#include "recorder/orchestrator/status.h"
#include "runtime/log.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace lib = library;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

}  // namespace

void spawn_job(OrchestratorServices& services, ClipJobState& clip_jobs, jobs::Job job, media::JobRequest work,
               ClipJobKind kind, std::optional<JobTarget> target,
               std::vector<ovist_engine::index::SegmentLease> leases) {
  auto held = std::make_shared<JobLeases>(JobLeases{std::move(leases)});
  work.hold = held;
  work.job_id = job.id;
  auto task = ovist_runtime::spawn(
      services.executor,
      run_clip_job(services.backend, clip_jobs.job_permits, services.inbox, services.blocking, std::move(work), kind));
  ClipJobEntry entry{std::move(job), std::move(task), MonoClock::now(), std::nullopt, kind, std::move(target),
                     std::move(held), std::nullopt};
  const auto id = entry.job.id;
  auto [at, inserted] = clip_jobs.jobs.try_emplace(id, std::move(entry));
  if (!inserted) {
    // The old task stops; its leases stay with its work until that has ended.
    at->second.task.abort();
    at->second = std::move(entry);
  }
}

ovist_runtime::Task<void> run_clip_job(std::shared_ptr<media::MediaBackend> backend,
                                       std::shared_ptr<JobPermits> permits,
                                       ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox,
                                       ovist_runtime::BlockingPool* blocking, media::JobRequest work, ClipJobKind kind) {
  auto permit = co_await permits->acquire(kind);
  const auto id = work.job_id;
  OrchestratorMessage started{messages::JobProgress{id, 0.0f}};
  (void)co_await inbox.send(std::move(started));
  // Progress arrives from the backend's threads: a full channel drops the report, the next passes.
  media::ProgressReporter report = [inbox, id](float progress) {
    (void)inbox.try_send(OrchestratorMessage{messages::JobProgress{id, progress}});
  };
  auto outcome = co_await backend->run_job(std::move(work), std::move(report));
  JobCompletion completion{id, std::move(outcome), std::nullopt, std::nullopt};
  if (kind == ClipJobKind::cut && completion.outcome) {
    if (const auto* cut = std::get_if<media::JobOutputs::Cut>(&*completion.outcome)) {
      if (auto written = checksum::HashingFileOps::shared()->take_digest_of(cut->path)) {
        completion.checksum = std::move(*written);  // taken while the backend wrote the file
      } else if (blocking) {
        auto sum = co_await checksum::hash_file(*blocking, cut->path, "cannot checksum a cut");
        if (sum) completion.checksum = std::move(*sum);
        else completion.checksum_error = sum.error().message;
      }
    }
  }
  permit.release();
  OrchestratorMessage done{messages::JobDone{std::move(completion)}};
  (void)co_await inbox.send(std::move(done));
}

}  // namespace ovist_recorder::orchestrator::clips
