// The outcome of a derivative run: its log lines, its `derivativesUpdated` event and upload
// step, the next run, and the settling of a session's uploads.
#include <chrono>

#include "protocol/json.h"
#include "recorder/derivatives/strip_cache.h"
#include "recorder/library/derivative_uploads.h"
#include "runtime/log.h"
#include "orchestrator/derivative_runs/log_target.h"
#include "orchestrator/derivative_runs/runs.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::derivative_runs {
namespace {

namespace jobs = ovist_protocol::jobs;
using ovist_protocol::MediaTime;

std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The engine's failure for a source segment deleted before the job read it.
bool segment_gone(const media::MediaError& e) { return e.kind == media::MediaError::Kind::segment_gone; }

// Queues a session's new strip or peaks reach for upload, waking the worker on a change.
ovist_runtime::Task<void> queue_for_upload(OrchestratorServices& services, const DerivativeFollowUp& follow) {
  std::optional<ovist_protocol::SessionId> session;
  library::LibraryResult<std::int64_t> changed = 0;
  if (const auto* strip = std::get_if<FollowUps::StripSealed>(&follow)) {
    session = strip->session_id;
    std::vector<ovist_protocol::SegmentSeq> seqs{strip->seq};
    changed = co_await library::derivative_uploads::add_strip(services.library, strip->session_id, std::move(seqs));
  } else if (const auto* peaks = std::get_if<FollowUps::PeaksGrew>(&follow)) {
    session = peaks->session_id;
    changed = co_await library::derivative_uploads::set_peaks_made_until(services.library, peaks->session_id, peaks->until);
  }
  if (!session) co_return;
  if (!changed) {
    OVIST_LOG_ERROR(kTarget, "cannot queue derivatives for upload", {"session_id", session->to_string()},
                    {"err", changed.error().message()});
  } else if (*changed > 0 && services.upload_wakeup) {
    services.upload_wakeup->notify_one();
  }
}

}  // namespace

DerivativeFollowUp apply_outcome(OrchestratorServices& services, const jobs::DerivativeOwner& owner,
                                 jobs::DerivativeKind kind, const media::DerivativeOutput& output) {
  namespace out = media;
  using Updated = ovist_protocol::status::DaemonEventKinds::DerivativesUpdated;
  auto announce = [&](std::optional<MediaTime> until) {
    publish_event(services, ovist_protocol::status::DaemonEvent(Updated{owner, kind, until}));
  };
  const auto* session = owner.get<jobs::DerivativeOwner::Session>();
  if (!session) {
    if (const auto* peaks = std::get_if<out::DerivativeOutputs::Peaks>(&output); peaks && peaks->files.empty())
      return std::monostate{};
    announce(std::nullopt);
    return std::monostate{};
  }
  const auto& id = session->session_id;
  if (const auto* strip = std::get_if<out::DerivativeOutputs::SegmentFilmstrip>(&output)) {
    const auto until = services.strips->add_strip(id, strip->level, strip->strip);
    announce(until.value_or(strip->strip.range.end));
    if (strip->level == jobs::FilmstripLevel::strip) return FollowUps::StripSealed{id, strip->strip.seq};
    return std::monostate{};
  }
  if (const auto* peaks = std::get_if<out::DerivativeOutputs::Peaks>(&output)) {
    if (peaks->files.empty()) return std::monostate{};
    const auto& first = peaks->files.front();
    const std::uint64_t pps = first.pixels_per_second == 0 ? 1 : first.pixels_per_second;
    const MediaTime until{static_cast<std::int64_t>(first.length * 1'000'000 / pps)};
    announce(until);
    return FollowUps::PeaksGrew{id, until};
  }
  if (std::holds_alternative<out::DerivativeOutputs::Poster>(output)) {
    announce(std::nullopt);
    return std::monostate{};
  }
  OVIST_LOG_WARN(kTarget, "unexpected derivative outcome", {"owner", owner_text(owner)},
                 {"outcome", media::debug_form(media::JobOutput(output))});
  return std::monostate{};
}

ovist_runtime::Task<void> on_finished(Orchestrator& state, messages::DerivativeDone done) {
  if (dropped_run_ended(state, state, state, state, done.ticket)) co_return;
  auto& running = state.derivatives.running;
  if (!running || running->ticket != done.ticket) co_return;
  RunningDerivative finished = std::move(*running);
  running.reset();
  const auto elapsed = std::chrono::steady_clock::now() - finished.started_at;
  const auto took = elapsed.count() < 0 ? std::int64_t{0} : whole_ms(elapsed);
  const auto& owner = done.owner;
  const auto* session = owner.get<jobs::DerivativeOwner::Session>();
  const auto kind = kind_name(done.kind);

  if (done.outcome) {
    if (session)
      OVIST_LOG_TRACE(kTarget, "session derivative finished",
                      {"session_id", ovist_protocol::json::debug_form(session->session_id)}, {"kind", kind},
                      {"took_ms", took});
    else
      OVIST_LOG_INFO(kTarget, "clip derivative finished",
                     {"clip_id", ovist_protocol::json::debug_form(owner.get<jobs::DerivativeOwner::Clip>()->clip_id)},
                     {"kind", kind}, {"took_ms", took});
  }
  if (!done.outcome) {
    if (segment_gone(done.outcome.error()))
      OVIST_LOG_DEBUG(kTarget, "segment left before its derivatives were made", {"owner", owner_text(owner)});
    else
      OVIST_LOG_WARN(kTarget, "derivative job failed", {"owner", owner_text(owner)}, {"kind", kind},
                     {"took_ms", took}, {"error", done.outcome.error().display()});
  } else if (const auto* output = std::get_if<media::DerivativeOutput>(&*done.outcome)) {
    auto follow = apply_outcome(state, owner, done.kind, *output);
    co_await queue_for_upload(state, follow);
  } else {
    OVIST_LOG_WARN(kTarget, "derivative job returned the wrong output", {"owner", owner_text(owner)},
                   {"other", media::debug_form(*done.outcome)});
  }
  start_derivative(state, state, state);
  if (session) co_await settle_uploads(state, state, state, session->session_id);
}

}  // namespace ovist_recorder::orchestrator::derivative_runs
