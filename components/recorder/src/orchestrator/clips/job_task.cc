// Clip jobs: spawning, the job task and its progress reports.
#include "orchestrator/clips/job_task.h"

#include <algorithm>
#include <cmath>

#include "protocol/quantities.h"
#include "recorder/checksum.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "runtime/log.h"
#include "orchestrator/clips/log_target.h"
#include "orchestrator/clips/whole_ms.h"
#include "orchestrator/derivative_runs/runs.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace jobs = ovist_protocol::jobs;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

// Only the first report, a report of 1.0 or more, or one 5 % past the last passes.
bool passes(const std::optional<float>& last, float progress) {
  if (!last || progress >= 1.0f) return true;
  // The difference is taken from the last report that passed, not the last received. After 0.20, a
  // report of 0.23 is dropped and 0.27 passes, while 0.10 is dropped because the difference is
  // negative.
  return !(progress - *last < 0.05f);
}

}  // namespace

void spawn_job(OrchestratorServices& services, ClipJobState& clip_jobs, jobs::Job job, media::JobRequest work,
               ClipJobKind kind, std::optional<JobTarget> target,
               std::vector<ovist_engine::index::SegmentLease> leases) {
  // The work gets its share of the leases before it is moved into the task, and the entry gets the
  // other share below.
  auto held = std::make_shared<JobLeases>(JobLeases{std::move(leases)});
  work.hold = held;
  work.job_id = job.id;
  if (!work.files) work.files = services.files;
  std::optional<std::filesystem::path> output;
  // Must be read before `work` is moved into the task; other kinds leave the entry's output empty.
  if (kind == ClipJobKind::export_) output = work.output;
  auto task = ovist_runtime::spawn(
      services.executor,
      run_clip_job(services.backend, clip_jobs.job_permits, services.inbox, services.blocking, std::move(work), kind));
  ClipJobEntry entry{std::move(job), std::move(task), MonoClock::now(), std::nullopt, kind, std::move(target),
                     std::move(held), std::nullopt};
  entry.output = std::move(output);
  const auto id = entry.job.id;
  // `try_emplace` leaves `entry` unmoved when the id is already present, which is why it can still
  // be assigned over the old entry below.
  auto [at, inserted] = clip_jobs.jobs.try_emplace(id, std::move(entry));
  if (!inserted) {
    // The old task stops; its leases stay with its work until that has ended.
    at->second.task.abort();
    at->second = std::move(entry);
  }
}

// The coroutine takes its arguments by value, so its shares of the backend and the permits live as
// long as it does. `blocking` is a plain pointer: the pool must outlive the task, and null means
// no file is hashed here.
ovist_runtime::Task<void> run_clip_job(std::shared_ptr<media::MediaBackend> backend,
                                       std::shared_ptr<JobPermits> permits,
                                       ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox,
                                       ovist_runtime::BlockingPool* blocking, media::JobRequest work, ClipJobKind kind) {
  // Taken before the first report, so the wait logged at the job's start includes the time spent
  // queueing for the lane.
  auto permit = co_await permits->acquire(kind);
  const auto id = work.job_id;
  // This report waits for room in the channel, unlike the later ones, so a full channel does not
  // lose the message that marks the job as started.
  OrchestratorMessage started{messages::JobProgress{id, 0.0f}};
  (void)co_await inbox.send(std::move(started));
  // Progress arrives from the backend's threads: a full channel drops the report, the next passes.
  media::ProgressReporter report = [inbox, id](float progress) {
    (void)inbox.try_send(OrchestratorMessage{messages::JobProgress{id, progress}});
  };
  // The result is carried as it is, failure included: a failed run skips the checksum and still
  // reaches `JobDone`.
  auto outcome = co_await backend->run_job(std::move(work), std::move(report));
  JobCompletion completion{id, std::move(outcome), std::nullopt, std::nullopt};
  if (kind == ClipJobKind::cut && completion.outcome) {
    if (const auto* cut = std::get_if<media::JobOutputs::Cut>(&*completion.outcome)) {
      if (cut->checksum) {
        completion.checksum = *cut->checksum;  // taken while the backend wrote the file
      } else if (blocking) {
        // Reached only when the backend gave no checksum. Without a pool the completion carries
        // neither a checksum nor an error.
        auto sum = co_await checksum::hash_file(*blocking, cut->path, "cannot checksum a cut");
        if (sum) {
          completion.checksum = std::move(*sum);
        } else {
          // The cut still finishes; its clip is stored without a checksum.
          OVIST_LOG_WARN(kTarget, "cannot checksum a cut", {"job_id", id.to_string()}, {"err", sum.error().message});
          completion.checksum_error = sum.error().message;
        }
      }
    }
  }
  // Released before the final send, which may wait for room in the inbox; the next job of the lane
  // need not wait for that too.
  permit.release();
  OrchestratorMessage done{messages::JobDone{std::move(completion)}};
  (void)co_await inbox.send(std::move(done));
}

ovist_runtime::Task<void> on_job_progress(OrchestratorServices& services, ClipJobState& clip_jobs,
                                          messages::JobProgress report) {
  // A NaN would be stored as null, which no reader of a job state accepts.
  if (!std::isfinite(report.progress)) report.progress = 0.0f;
  // Clamped before the throttle sees it, so 1.2 counts as 1.0 and passes, and the stored state
  // stays within 0 to 1.
  report.progress = std::clamp(report.progress, 0.0f, 1.0f);
  auto found = clip_jobs.jobs.find(report.job_id);
  if (found == clip_jobs.jobs.end()) co_return;
  auto& entry = found->second;
  const auto now = std::chrono::steady_clock::now();
  // Set outside the throttle and only once, by whichever report is handled first, so the start is
  // logged a single time per entry.
  if (!entry.started_at) {
    entry.started_at = now;
    const auto waited = whole_ms(now - entry.queued_at);
    const auto id = entry.job.id.to_string();
    const auto* clip = entry.target ? std::get_if<ovist_protocol::ClipId>(&*entry.target) : nullptr;
    if (entry.kind != ClipJobKind::export_ && clip)
      OVIST_LOG_INFO(kTarget, "job started", {"job_id", id}, {"job", job_kind_name(entry.kind)},
                     {"clip_id", clip->to_string()}, {"waited_ms", waited});
    else
      OVIST_LOG_INFO(kTarget, "job started", {"job_id", id}, {"job", job_kind_name(entry.kind)},
                     {"waited_ms", waited});
  }
  if (!passes(entry.last_progress, report.progress)) co_return;
  entry.last_progress = report.progress;
  entry.job.state = jobs::JobState(jobs::JobStateKinds::Running{report.progress});
  entry.job.updated_at = ovist_protocol::now_ms();
  // Storing suspends this coroutine, and the entry may be replaced or removed meanwhile; from here
  // on only the copy is used.
  auto job = entry.job;
  auto stored = co_await library::jobs::set_job_state(services.library, job.id, job.state, job.updated_at,
                                                      library::Commit::unsynced_figure);
  if (!stored)
    OVIST_LOG_ERROR(kTarget, "cannot persist job progress", {"job_id", job.id.to_string()},
                    {"err", stored.error().message()});
  // Follows the write so that listeners hear of a state after the attempt to store it; a failed
  // write is logged and does not stop the event.
  publish_event(services, DaemonEvent(DaemonEventKinds::JobUpdated{std::move(job)}));
}

}  // namespace ovist_recorder::orchestrator::clips
