// Job progress and completion, and derivative results.
#include "recorder/orchestrator/clips/job_results.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "protocol/quantities.h"
#include "recorder/library/derivative_uploads.h"
#include "recorder/library/jobs.h"
#include "recorder/orchestrator/clips/completion.h"
#include "recorder/orchestrator/derivatives.h"
#include "recorder/orchestrator/status.h"
#include "runtime/log.h"

namespace ovist_recorder::orchestrator {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace lib = ::ovist_recorder::library;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

constexpr std::string_view kClipsTarget = "ovist_recorder::orchestrator::clips";
constexpr std::string_view kDerivativesTarget = "ovist_recorder::orchestrator::derivatives";

std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Only the first report, a report of 1.0 or more, or one 5 % past the last passes.
bool passes(const std::optional<float>& last, float progress) {
  if (!last || progress >= 1.0f) return true;
  return !(progress - *last < 0.05f);
}

// The engine's text for a source segment deleted before the job read it.
bool segment_gone(const media::MediaError& e) { return e.kind == media::MediaError::Kind::segment_gone; }

// Queues a session's new strip or peaks reach for upload, waking the worker on a change.
ovist_runtime::Task<void> queue_for_upload(Orchestrator& state, const derivatives::DerivativeFollowUp& follow) {
  std::optional<ovist_protocol::SessionId> session;
  lib::LibraryResult<std::int64_t> changed = 0;
  if (const auto* strip = std::get_if<derivatives::FollowUps::StripSealed>(&follow)) {
    session = strip->session_id;
    std::vector<ovist_protocol::SegmentSeq> seqs{strip->seq};
    changed = co_await lib::derivative_uploads::add_strip(state.library, strip->session_id, std::move(seqs));
  } else if (const auto* peaks = std::get_if<derivatives::FollowUps::PeaksGrew>(&follow)) {
    session = peaks->session_id;
    changed = co_await lib::derivative_uploads::set_peaks_made_until(state.library, peaks->session_id, peaks->until);
  }
  if (!session) co_return;
  if (!changed) {
    OVIST_LOG_ERROR(kDerivativesTarget, "cannot queue derivatives for upload", {"session_id", session->to_string()},
                    {"err", changed.error().message()});
  } else if (*changed > 0 && state.upload_wakeup) {
    state.upload_wakeup->notify_one();
  }
}

ovist_runtime::Task<void> settle_uploads(Orchestrator& state, const ovist_protocol::SessionId& session) {
  auto settled = co_await lib::derivative_uploads::settle_derivatives(state.library, session);
  if (!settled)
    OVIST_LOG_WARN(kDerivativesTarget, "cannot settle the session's derivative uploads",
                   {"session_id", session.to_string()}, {"err", settled.error().message()});
}

}  // namespace

ovist_runtime::Task<void> on_job_progress(Orchestrator& state, messages::JobProgress report) {
  // A NaN would be stored as null, which no reader of a job state accepts.
  if (!std::isfinite(report.progress)) report.progress = 0.0f;
  report.progress = std::clamp(report.progress, 0.0f, 1.0f);
  auto found = state.jobs.find(report.job_id);
  if (found == state.jobs.end()) co_return;
  auto& entry = found->second;
  const auto now = std::chrono::steady_clock::now();
  if (!entry.started_at) {
    entry.started_at = now;
    const auto waited = whole_ms(now - entry.queued_at);
    const auto id = entry.job.id.to_string();
    const auto* clip = entry.target ? std::get_if<ovist_protocol::ClipId>(&*entry.target) : nullptr;
    if (entry.kind != ClipJobKind::export_ && clip)
      OVIST_LOG_INFO(kClipsTarget, "job started", {"job_id", id}, {"job", job_kind_name(entry.kind)},
                     {"clip_id", clip->to_string()}, {"waited_ms", waited});
    else
      OVIST_LOG_INFO(kClipsTarget, "job started", {"job_id", id}, {"job", job_kind_name(entry.kind)},
                     {"waited_ms", waited});
  }
  if (!passes(entry.last_progress, report.progress)) co_return;
  entry.last_progress = report.progress;
  entry.job.state = jobs::JobState(jobs::JobStateKinds::Running{report.progress});
  entry.job.updated_at = ovist_protocol::now_ms();
  auto job = entry.job;
  auto stored = co_await lib::jobs::set_job_state(state.library, job.id, job.state, job.updated_at);
  if (!stored)
    OVIST_LOG_ERROR(kClipsTarget, "cannot persist job progress", {"job_id", job.id.to_string()},
                    {"err", stored.error().message()});
  publish_event(state, DaemonEvent(DaemonEventKinds::JobUpdated{std::move(job)}));
}

ovist_runtime::Task<void> on_job_done(Orchestrator& state, messages::JobDone done) {
  co_await clips::finish_job(state, std::move(done.completion));
}

ovist_runtime::Task<void> on_derivative_done(Orchestrator& state, messages::DerivativeDone done) {
  auto& running = state.derivatives.running;
  if (!running || running->ticket != done.ticket) co_return;
  RunningDerivative finished = std::move(*running);
  running.reset();
  const auto elapsed = std::chrono::steady_clock::now() - finished.started_at;
  const auto took = elapsed.count() < 0 ? std::int64_t{0} : whole_ms(elapsed);
  const auto& owner = done.owner;
  const auto* session = owner.get<jobs::DerivativeOwner::Session>();
  const auto kind = derivatives::kind_name(done.kind);

  if (done.outcome) {
    if (session)
      OVIST_LOG_TRACE(kDerivativesTarget, "session derivative finished", {"session_id", session->session_id.to_string()},
                      {"kind", kind}, {"took_ms", took});
    else
      OVIST_LOG_INFO(kDerivativesTarget, "clip derivative finished",
                     {"clip_id", owner.get<jobs::DerivativeOwner::Clip>()->clip_id.to_string()}, {"kind", kind},
                     {"took_ms", took});
  }
  if (!done.outcome) {
    if (segment_gone(done.outcome.error()))
      OVIST_LOG_DEBUG(kDerivativesTarget, "segment left before its derivatives were made",
                      {"owner", derivatives::owner_text(owner)});
    else
      OVIST_LOG_WARN(kDerivativesTarget, "derivative job failed", {"owner", derivatives::owner_text(owner)},
                     {"kind", kind}, {"took_ms", took}, {"error", done.outcome.error().display()});
  } else if (const auto* output = std::get_if<media::DerivativeOutput>(&*done.outcome)) {
    auto follow = derivatives::apply_outcome(state, owner, done.kind, *output);
    co_await queue_for_upload(state, follow);
  } else {
    OVIST_LOG_WARN(kDerivativesTarget, "derivative job returned the wrong output",
                   {"owner", derivatives::owner_text(owner)}, {"other", media::debug_form(*done.outcome)});
  }
  derivatives::start_derivative(state);
  if (session) co_await settle_uploads(state, session->session_id);
}

}  // namespace ovist_recorder::orchestrator
