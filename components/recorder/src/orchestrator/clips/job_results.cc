// Job progress and completion.
#include "recorder/orchestrator/clips/job_results.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "protocol/quantities.h"
#include "recorder/library/jobs.h"
#include "recorder/orchestrator/clips/completion.h"
#include "recorder/orchestrator/derivative_runs/runs.h"
#include "recorder/orchestrator/status.h"
#include "runtime/log.h"

namespace ovist_recorder::orchestrator {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace lib = library;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

// Carries a job's progress into its table entry, then into the library, then out as a `JobUpdated`
// event, and hands a finished job to `finish_job`. Progress finds its entry by job id in the
// `jobs` table, where the entry also remembers the last value let through, so most of the
// throttling state lives with the job. Completion is awaited in full before derivative work is
// tried again.
constexpr std::string_view kClipsTarget = "ovist_recorder::orchestrator::clips";

std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Only the first report, a report of 1.0 or more, or one 5 % past the last passes.
bool passes(const std::optional<float>& last, float progress) {
  if (!last || progress >= 1.0f) return true;
  // Steps back are held too: after 0.60, a report of 0.30 gives a negative difference and is
  // dropped.
  return !(progress - *last < 0.05f);
}

}  // namespace

ovist_runtime::Task<void> on_job_progress(OrchestratorServices& services, ClipJobState& clip_jobs,
                                          messages::JobProgress report) {
  // A NaN would be stored as null, which no reader of a job state accepts.
  if (!std::isfinite(report.progress)) report.progress = 0.0f;
  report.progress = std::clamp(report.progress, 0.0f, 1.0f);
  auto found = clip_jobs.jobs.find(report.job_id);
  // A report can still be in the inbox when its job has left the table; it is dropped before
  // anything is stored or published.
  if (found == clip_jobs.jobs.end()) co_return;
  auto& entry = found->second;
  const auto now = std::chrono::steady_clock::now();
  if (!entry.started_at) {
    entry.started_at = now;
    const auto waited = whole_ms(now - entry.queued_at);
    const auto id = entry.job.id.to_string();
    const auto* clip = entry.target ? std::get_if<ovist_protocol::ClipId>(&*entry.target) : nullptr;
    if (entry.kind != clips::ClipJobKind::export_ && clip)
      OVIST_LOG_INFO(kClipsTarget, "job started", {"job_id", id}, {"job", clips::job_kind_name(entry.kind)},
                     {"clip_id", clip->to_string()}, {"waited_ms", waited});
    else
      OVIST_LOG_INFO(kClipsTarget, "job started", {"job_id", id}, {"job", clips::job_kind_name(entry.kind)},
                     {"waited_ms", waited});
  }
  if (!passes(entry.last_progress, report.progress)) co_return;
  // Only a report that passed moves the mark, so small steps add up: after 0.50, 0.53 is dropped
  // but 0.56 passes.
  entry.last_progress = report.progress;
  entry.job.state = jobs::JobState(jobs::JobStateKinds::Running{report.progress});
  entry.job.updated_at = ovist_protocol::now_ms();
  // The copy is what gets stored and published, so `entry` is not used after the await, during
  // which the table may change.
  auto job = entry.job;
  auto stored = co_await lib::jobs::set_job_state(services.library, job.id, job.state, job.updated_at);
  if (!stored)
    OVIST_LOG_ERROR(kClipsTarget, "cannot persist job progress", {"job_id", job.id.to_string()},
                    {"err", stored.error().message()});
  // Published even when the write failed, which is only logged, so listeners keep seeing progress.
  publish_event(services, DaemonEvent(DaemonEventKinds::JobUpdated{std::move(job)}));
}

ovist_runtime::Task<void> on_job_done(Orchestrator& state, messages::JobDone done) {
  co_await clips::finish_job(state, std::move(done.completion));
  // Derivative work held back by a cut goes on once the last cut has left the table.
  derivative_runs::start_derivative(state, state, state);
}

}  // namespace ovist_recorder::orchestrator
