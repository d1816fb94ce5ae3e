// Clip jobs: spawning, the job task, and the end of a job.
#include "recorder/orchestrator/clip_jobs.h"

#include "protocol/quantities.h"
#include "recorder/checksum.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "recorder/orchestrator/derivatives.h"
#include "recorder/orchestrator/status.h"
#include "runtime/log.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace lib = ::ovist_recorder::library;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

constexpr std::string_view kTarget = "ovist_recorder::orchestrator::clips";

// The monotonic clock keeps durations right when the wall clock is set.
std::int64_t ms_since(MonoClock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(MonoClock::now() - from).count();
}

std::optional<std::string> clip_of(const ClipJobEntry& entry) {
  // An export never yields a clip id, even if it has a target; the result is used for the log
  // lines alone.
  if (entry.kind == ClipJobKind::export_ || !entry.target) return std::nullopt;
  if (const auto* clip = std::get_if<ovist_protocol::ClipId>(&*entry.target)) return clip->to_string();
  return std::nullopt;
}

}  // namespace

void spawn_job(Orchestrator& state, jobs::Job job, media::JobRequest work, ClipJobKind kind,
               std::optional<JobTarget> target, std::vector<ovist_engine::index::SegmentLease> leases) {
  // The leases are shared between the work and the job entry, so the segments stay held until both
  // have let go. Dropping the entry early therefore does not free segments the work still reads.
  auto held = std::make_shared<JobLeases>(JobLeases{std::move(leases)});
  work.hold = held;
  // The id is copied into the work here because `job` is moved into the entry below.
  work.job_id = job.id;
  auto task = ovist_runtime::spawn(state.executor, run_clip_job(state.backend, state.job_permits, state.inbox,
                                                                state.blocking, std::move(work), kind));
  // The start time begins empty and the queue time is now, which lets finish_job tell waiting from
  // running.
  ClipJobEntry entry{std::move(job), std::move(task), MonoClock::now(), std::nullopt, kind, std::move(target),
                     std::move(held), std::nullopt};
  const auto id = entry.job.id;
  // try_emplace leaves its argument untouched when the key exists, so `entry` is still whole for
  // the assignment below.
  auto [at, inserted] = state.jobs.try_emplace(id, std::move(entry));
  if (!inserted) {
    // The old task stops; its leases stay with its work until that has ended.
    at->second.task.abort();
    at->second = std::move(entry);
  }
}

// Everything the job needs is passed by value and the orchestrator is not touched from here:
// progress and outcome travel back as inbox messages. Those are read by id, since `work` is moved
// away when the backend starts.
ovist_runtime::Task<void> run_clip_job(std::shared_ptr<media::MediaBackend> backend,
                                       std::shared_ptr<ovist_runtime::sync::Semaphore> permits,
                                       ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox,
                                       ovist_runtime::BlockingPool* blocking, media::JobRequest work, ClipJobKind kind) {
  auto permit = co_await permits->acquire();
  const auto id = work.job_id;
  // Sent once a permit is held, so this zero progress marks the end of the wait in the queue. It
  // is awaited, unlike the later reports.
  OrchestratorMessage started{messages::JobProgress{id, 0.0f}};
  (void)co_await inbox.send(std::move(started));
  // Progress arrives from the backend's threads: a full channel drops the report, the next passes.
  media::ProgressReporter report = [inbox, id](float progress) {
    (void)inbox.try_send(OrchestratorMessage{messages::JobProgress{id, progress}});
  };
  auto outcome = co_await backend->run_job(std::move(work), std::move(report));
  JobCompletion completion{id, std::move(outcome), std::nullopt, std::nullopt};
  // Only a successful cut that produced a file is hashed, and only with a blocking pool to do it
  // on. The permit is still held, so hashing counts towards the job limit. A failed hash leaves
  // the outcome itself as it was and travels separately in `checksum_error`.
  if (kind == ClipJobKind::cut && completion.outcome && blocking) {
    if (const auto* file = std::get_if<media::JobOutputs::File>(&*completion.outcome)) {
      auto sum = co_await checksum::hash_file(*blocking, file->path, "cannot checksum a cut");
      if (sum) completion.checksum = std::move(*sum);
      else completion.checksum_error = sum.error().message;
    }
  }
  // Released before the final send, which may wait on a full inbox; the next job need not wait for
  // that.
  permit.release();
  OrchestratorMessage done{messages::JobDone{std::move(completion)}};
  (void)co_await inbox.send(std::move(done));
}

ovist_runtime::Task<void> finish_job(Orchestrator& state, JobCompletion completion) {
  auto found = state.jobs.find(completion.job_id);
  if (found == state.jobs.end()) co_return;
  // The entry leaves the map before the first await, so a second completion for the same id finds
  // nothing and returns. The local copy keeps its share of the leases until this coroutine ends.
  ClipJobEntry entry = std::move(found->second);
  state.jobs.erase(found);
  entry.task = {};

  // Queued at 1000 ms, started at 1500 and handled at 4500 gives 500 waited and 3000 taken. A job
  // that ended without a recorded start reports zero for both.
  const auto waited = entry.started_at ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                             *entry.started_at - entry.queued_at).count()
                                       : std::int64_t{0};
  const auto took = entry.started_at ? ms_since(*entry.started_at) : std::int64_t{0};
  const auto clip = clip_of(entry);
  std::optional<std::string> output;
  std::optional<std::string> error;
  // The backend's error comes first, then a checksum error, which fails the job although its file
  // was written. `output` is set only when neither occurred, and stays empty for an outcome that
  // is not a file.
  if (!completion.outcome) {
    error = completion.outcome.error().display();
  } else if (completion.checksum_error) {
    error = *completion.checksum_error;
  } else if (const auto* file = std::get_if<media::JobOutputs::File>(&*completion.outcome)) {
    output = file->path.string();
  }
  const std::string job_id = entry.job.id.to_string();
  const std::string_view job_kind = job_kind_name(entry.kind);
  if (error) {
    OVIST_LOG_WARN(kTarget, "job failed", {"job_id", job_id}, {"job", job_kind}, {"clip_id", clip.value_or("")},
                   {"waited_ms", waited}, {"took_ms", took}, {"error", *error});
    entry.job.state = jobs::JobState(jobs::JobStateKinds::Failed{*error});
  } else {
    OVIST_LOG_INFO(kTarget, "job finished", {"job_id", job_id}, {"job", job_kind}, {"clip_id", clip.value_or("")},
                   {"waited_ms", waited}, {"took_ms", took});
    entry.job.state = jobs::JobState(jobs::JobStateKinds::Done{output});
  }
  entry.job.updated_at = ovist_protocol::now_ms();
  auto stored = co_await lib::jobs::set_job_state(state.library, entry.job.id, entry.job.state, entry.job.updated_at);
  // A failed write is logged and the event still goes out, so listeners learn the result even when
  // the library did not take it.
  if (!stored)
    OVIST_LOG_ERROR(kTarget, "cannot persist job state", {"job_id", job_id}, {"err", stored.error().message()});
  publish_event(state, DaemonEvent(DaemonEventKinds::JobUpdated{entry.job}));

  // A finished cut's clip gets its derivatives from the new file.
  if (!error && output && entry.kind == ClipJobKind::cut && entry.target) {
    if (const auto* clip_id = std::get_if<ovist_protocol::ClipId>(&*entry.target)) {
      // The row is read again because only the clip's id is at hand. A clip no longer in the
      // library gives an empty row, and then no derivatives are started.
      auto row = co_await lib::clips::get_clip(state.library, *clip_id);
      if (!row)
        OVIST_LOG_ERROR(kTarget, "cannot load clip", {"clip_id", clip_id->to_string()}, {"err", row.error().message()});
      else if (*row)
        derivatives::start_clip_derivatives(state, (*row)->clip, *output);
    }
  }
}

}  // namespace ovist_recorder::orchestrator::clips
