// The cut watchdog: overdue waiting cuts and stalled running cuts.
#include "orchestrator/clips/cut_queue_watchdog.h"

#include <algorithm>

#include "protocol/status/daemon_event.h"
#include "recorder/library/jobs.h"
#include "runtime/log.h"
#include "orchestrator/clips/cut_queue.h"
#include "orchestrator/clips/whole_ms.h"
#include "orchestrator/derivative_runs/runs.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace jobs = ovist_protocol::jobs;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

// The watchdog logs under a target of its own, apart from the rest of the cut queue.
constexpr std::string_view kWatchdogTarget = "ovist_recorder::orchestrator::watchdog";
constexpr std::string_view kWaitedTooLong = "the recording stopped before the end of the clip was saved";
constexpr std::string_view kRanTooLong = "saving took longer than the clip itself, so it was stopped";

// A running cut taken out of the job table, held here until its failure is stored.
struct Stalled {
  ClipJobEntry entry;
  ovist_protocol::ClipId clip;
};

}  // namespace

// The one `now` serves both passes: first the cuts still waiting, then those running.
ovist_runtime::Task<void> watch_cuts(Orchestrator& o, std::chrono::steady_clock::time_point now) {
  PendingCuts overdue;
  PendingCuts waiting;
  for (auto& cut : std::exchange(o.pending_cuts, {})) {
    // A cut that has waited exactly its budget is left in the queue.
    if (now - cut.queued_at > cut.budget) overdue.push_back(std::move(cut));
    else waiting.push_back(std::move(cut));
  }
  // Put back before the first suspension, so that cuts queued while failures are stored join
  // these.
  o.pending_cuts = std::move(waiting);
  for (auto& cut : overdue) {
    OVIST_LOG_WARN(kWatchdogTarget, "cut stalled waiting for its range to be recorded", {"clip_id", cut.clip_id.to_string()},
                   {"job_id", cut.job.id.to_string()}, {"waited_ms", whole_ms(now - cut.queued_at)},
                   {"budget_ms", whole_ms(cut.budget)});
    std::string reason(kWaitedTooLong);
    co_await fail_cut(o, o, cut.job, cut.clip_id, std::move(reason));
    cut.lease = ovist_engine::index::SegmentLease(nullptr, 0, {});
  }

  const std::int64_t segment = o.settings.capture.segment.value;
  std::vector<Stalled> stalled;
  // Nothing suspends inside this loop, so the iterators stay valid; storing the failures waits for
  // the loop after it.
  for (auto it = o.jobs.begin(); it != o.jobs.end();) {
    const auto& entry = it->second;
    const auto* spec = entry.job.spec.get<jobs::JobSpecKinds::Cut>();
    // Other kinds of job and cuts that have not started have no limit here.
    if (entry.kind != ClipJobKind::cut || !spec || !entry.started_at) {
      ++it;
      continue;
    }
    // The length asked for plus two segments: a 30 s clip with 4 s segments may run for 38 s.
    const auto limit = std::chrono::microseconds(
        std::max<std::int64_t>(spec->range.end.value - spec->range.start.value + 2 * segment, 0));
    if (!(now - *entry.started_at > limit)) {
      ++it;
      continue;
    }
    // A copy, because `spec` points into the entry that is moved and erased below.
    const auto clip = spec->clip_id;
    OVIST_LOG_WARN(kWatchdogTarget, "cut stalled and was stopped", {"clip_id", clip.to_string()},
                   {"job_id", entry.job.id.to_string()}, {"ran_ms", whole_ms(now - *entry.started_at)},
                   {"budget_ms", whole_ms(limit)});
    Stalled s{std::move(it->second), clip};
    it = o.jobs.erase(it);
    // Stopped before its failure is stored.
    s.entry.task.abort();
    stalled.push_back(std::move(s));
  }
  for (auto& s : stalled) {
    std::string reason(kRanTooLong);
    co_await fail_cut(o, o, s.entry.job, s.clip, std::move(reason));
  }
  // Called only when a running cut was removed; overdue waiting cuts alone do not lead here.
  if (!stalled.empty()) derivative_runs::start_derivative(o, o, o);
}

}  // namespace ovist_recorder::orchestrator::clips
